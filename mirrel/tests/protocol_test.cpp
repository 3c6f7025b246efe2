// Exact request texts, and reply and history reading with its error descriptions.
#include "mirrel/ipc/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/base64.hpp"

namespace proto = mirrel::ipc::protocol;
using nlohmann::json;
using proto::Command;
using proto::Response;

namespace {

TEST(WriteCommand, EveryKindHasItsExactCompactText) {
  const std::pair<Command, std::string> cases[] = {
      {proto::Copy{"hi"}, R"({"command":"copy","text":"hi"})"},
      {proto::CopyImage{"iVBOR", "image/png"}, R"({"command":"copy_image","data":"iVBOR","mime_type":"image/png"})"},
      {proto::Paste{}, R"({"command":"paste"})"},
      {proto::History{100}, R"({"command":"history","limit":100})"},
      {proto::Select{42}, R"({"command":"select","id":42})"},
      {proto::Delete{42}, R"({"command":"delete","id":42})"},
      {proto::Clear{}, R"({"command":"clear"})"},
      {proto::ClearHistory{true}, R"({"command":"clear_history","keep_pinned":true})"},
      {proto::ClearHistory{false}, R"({"command":"clear_history","keep_pinned":false})"},
      {proto::Pin{7}, R"({"command":"pin","id":7})"},
      {proto::Unpin{0}, R"({"command":"unpin","id":0})"},
      {proto::ListPinned{}, R"({"command":"list_pinned"})"},
      {proto::Search{"foo", 20}, R"({"command":"search","query":"foo","limit":20})"},
      {proto::Status{}, R"({"command":"status"})"},
      {proto::Reload{}, R"({"command":"reload"})"},
      {proto::Quit{}, R"({"command":"quit"})"},
      {proto::Subscribe{}, R"({"command":"subscribe","events":[]})"},
      {proto::Subscribe{{"copy", "de\"l"}}, R"({"command":"subscribe","events":["copy","de\"l"]})"},
      {proto::Select{18446744073709551615ULL}, R"({"command":"select","id":18446744073709551615})"},
      {proto::Show{12}, R"({"command":"show","id":12})"},
      {proto::Thumbnail{13}, R"({"command":"thumbnail","id":13})"},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(proto::write_command(command), text);
}

TEST(WriteCommand, EscapesExactlyTheJsonSpecialsAndKeepsUtf8) {
  const std::string text = std::string("q\"b\\n\nt\tb\bf\fr\r") + '\x01' + '\x1f' + '\0' + "\x7f" + "é€😀/";
  EXPECT_EQ(proto::write_command(proto::Copy{text}),
            "{\"command\":\"copy\",\"text\":\"q\\\"b\\\\n\\nt\\tb\\bf\\fr\\r\\u0001\\u001f\\u0000\x7f"
            "é€😀/\"}");
}

TEST(ReadCommand, ReadsBackEveryWrittenKind) {
  const Command commands[] = {
      proto::Copy{"a \"quoted\"\nline é"},
      proto::CopyImage{"data", "image/png"},
      proto::Paste{},
      proto::History{100},
      proto::Select{18446744073709551615ULL},
      proto::Delete{1},
      proto::Clear{},
      proto::ClearHistory{true},
      proto::Pin{2},
      proto::Unpin{3},
      proto::ListPinned{},
      proto::Search{"x", 5},
      proto::Status{},
      proto::Reload{},
      proto::Quit{},
      proto::Subscribe{{"a", "b"}},
      proto::Show{9},
      proto::Thumbnail{10},
      proto::Copy{std::string("nul\0inside", 10)},
  };
  for (const auto& command : commands) {
    const auto text = proto::write_command(command);
    auto read = proto::read_command(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().description;
    EXPECT_EQ(*read, command) << text;
  }
}

TEST(ReadCommand, TagAnywhereExtrasSkippedAndErrorsNamed) {
  auto moved = proto::read_command(R"({"limit":5,"x":{"y":[1]},"command":"history"})");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, Command(proto::History{5}));

  const std::pair<std::string, std::string> failures[] = {
      {R"({"command":"frobnicate"})",
       "unknown variant `frobnicate`, expected one of `copy`, `copy_image`, `paste`, `history`, `select`, "
       "`delete`, `clear`, `clear_history`, `pin`, `unpin`, `list_pinned`, `search`, `status`, `reload`, "
       "`quit`, `subscribe`, `show`, `thumbnail` at line 1 column 24"},
      {R"({"limit":5})", "missing field `command` at line 1 column 11"},
      {R"({"command":"history"})", "missing field `limit` at line 1 column 21"},
      {R"({"command":"select","id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {R"({"command":"copy","text":"a","text":"b"})", "duplicate field `text` at line 1 column 40"},
      {R"({"command":"copy","command":"copy","text":"a"})", "duplicate field `command` at line 1 column 46"},
      {R"(["history",5])", "invalid type: sequence, expected internally tagged enum Command at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, description] : failures) {
    auto read = proto::read_command(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().description, description) << text;
  }
}

// One reply text and either the response it reads as, or the exact error description.
struct ReplyCase {
  std::string text;
  std::optional<Response> response;
  std::string error;
};

Response ok(std::optional<json> data = std::nullopt, std::optional<std::string> error = std::nullopt) {
  return Response{true, std::move(data), std::move(error)};
}

Response failed(std::optional<std::string> error = std::nullopt) {
  return Response{false, std::nullopt, std::move(error)};
}

std::string nested(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(ReadResponse, FollowsTheRecordRulesToTheLetter) {
  const json entry = json::parse(
      R"({"id":42,"preview":"hello world","content_type":"text/plain","size":11,"timestamp":"2024-05-01 12:00:00","pinned":false,"source":null})");
  // 126 arrays inside the reply object make 127 levels; one more is too deep.
  const std::string deep_ok = "{\"success\":true,\"data\":" + nested(126, '[', ']') + "}";
  const std::string deep_bad = "{\"success\":true,\"data\":" + nested(127, '[', ']') + "}";

  const ReplyCase cases[] = {
      // Accepted forms.
      {R"({"success":true,"data":[{"id":42,"preview":"hello world","content_type":"text/plain","size":11,"timestamp":"2024-05-01 12:00:00","pinned":false,"source":null}],"error":null})",
       ok(json::array({entry})), ""},
      {R"({"success":true})", ok(), ""},
      {R"({"success":true,"data":null,"error":null})", ok(), ""},
      {R"({"error":null,"data":null,"success":false})", failed(), ""},
      {R"({"success":false,"error":"entry not found: 42"})", failed("entry not found: 42"), ""},
      {R"({"success":true,"version":3,"extra":{"a":[1,{"b":null}]}})", ok(), ""},
      {R"({"Success":false,"success":true})", ok(), ""},
      {R"({"succ\u0065ss":true})", ok(), ""},
      {R"([true,null,null])", ok(), ""},
      {R"([false,{"k":1},"why"])", Response{false, json{{"k", 1}}, "why"}, ""},
      {"  \t\r\n{\"success\":true}\r\n  ", ok(), ""},
      {R"({"success":true,"data":0})", ok(json(0u)), ""},
      {R"({"success":true,"data":"x"})", ok(json("x")), ""},
      {R"({"success":true,"data":[]})", ok(json::array()), ""},
      {R"({"success":true,"error":"a\u0000b"})", ok(std::nullopt, std::string("a\0b", 3)), ""},
      {deep_ok, ok(json::parse(nested(126, '[', ']'))), ""},
      // Record errors.
      {"{}", std::nullopt, "missing field `success` at line 1 column 2"},
      {R"({"data":[1]})", std::nullopt, "missing field `success` at line 1 column 12"},
      {R"({"success":"true"})", std::nullopt, "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"success":1})", std::nullopt, "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"success":null})", std::nullopt, "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"success":[true]})", std::nullopt, "invalid type: sequence, expected a boolean at line 1 column 11"},
      {R"({"success":true,"error":5})", std::nullopt,
       "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"success":true,"error":{}})", std::nullopt, "invalid type: map, expected a string at line 1 column 24"},
      {R"({"success":true,"success":false})", std::nullopt, "duplicate field `success` at line 1 column 25"},
      {R"({"success":true,"data":1,"data":2})", std::nullopt, "duplicate field `data` at line 1 column 31"},
      {R"([true,null])", std::nullopt,
       "invalid length 2, expected struct Response with 3 elements at line 1 column 11"},
      {"[]", std::nullopt, "invalid length 0, expected struct Response with 3 elements at line 1 column 2"},
      {R"([true,null,null,1])", std::nullopt, "trailing characters at line 1 column 17"},
      {R"(["yes",null,null])", std::nullopt, "invalid type: string \"yes\", expected a boolean at line 1 column 6"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct Response at line 1 column 4"},
      {"\"ok\"", std::nullopt, "invalid type: string \"ok\", expected struct Response at line 1 column 4"},
      {"null", std::nullopt, "invalid type: null, expected struct Response at line 1 column 4"},
      {R"({"success":1e-7})", std::nullopt,
       "invalid type: floating point `0.0000001`, expected a boolean at line 1 column 15"},
      {R"({"success":2.50E2})", std::nullopt,
       "invalid type: floating point `250.0`, expected a boolean at line 1 column 17"},
      {R"({"success":-0})", std::nullopt,
       "invalid type: floating point `-0.0`, expected a boolean at line 1 column 13"},
      {"-1.5", std::nullopt, "invalid type: floating point `-1.5`, expected struct Response at line 1 column 4"},
      // Grammar errors.
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"   ", std::nullopt, "EOF while parsing a value at line 1 column 3"},
      {R"({"success":true}{"success":true})", std::nullopt, "trailing characters at line 1 column 17"},
      {R"({"success":true} x)", std::nullopt, "trailing characters at line 1 column 18"},
      {std::string("{\"success\":true}\0", 17), std::nullopt, "trailing characters at line 1 column 17"},
      {std::string("{\"success\":true}\0{}", 19), std::nullopt, "trailing characters at line 1 column 17"},
      {std::string("{\"success\":\0true}", 17), std::nullopt, "expected value at line 1 column 12"},
      {R"({"success":tru})", std::nullopt, "expected ident at line 1 column 15"},
      {R"({"success":x})", std::nullopt, "expected value at line 1 column 12"},
      {R"({"success":true)", std::nullopt, "EOF while parsing an object at line 1 column 15"},
      {R"({"success":)", std::nullopt, "EOF while parsing a value at line 1 column 11"},
      {R"({"success":true,"data":[1,)", std::nullopt, "EOF while parsing a value at line 1 column 26"},
      {R"({"success":true,"data":[)", std::nullopt, "EOF while parsing a list at line 1 column 24"},
      {R"({"success":true,"error":"abc)", std::nullopt, "EOF while parsing a string at line 1 column 28"},
      {R"({"success" true})", std::nullopt, "expected `:` at line 1 column 15"},
      {R"({"success":true "data":1})", std::nullopt, "expected `,` or `}` at line 1 column 22"},
      {R"({"success":true,"data":[1 2]})", std::nullopt, "expected `,` or `]` at line 1 column 27"},
      {R"({"success":true,})", std::nullopt, "trailing comma at line 1 column 17"},
      {R"({"success":true,"data":[1,]})", std::nullopt, "trailing comma at line 1 column 27"},
      {R"({success:true})", std::nullopt, "key must be a string at line 1 column 2"},
      {R"({"success":true,"data":01})", std::nullopt, "expected `,` or `}` at line 1 column 25"},
      {R"({"success":true,"data":1.})", std::nullopt, "invalid number at line 1 column 26"},
      {R"({"success":true,"data":1e999})", std::nullopt, "number out of range at line 1 column 28"},
      {"{\"success\":true,\"error\":\"a\nb\"}", std::nullopt,
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"success":true,"error":"\q"})", std::nullopt, "invalid escape at line 1 column 27"},
      {R"({"success":true,"error":"\ud800"})", std::nullopt,
       "lone leading surrogate in hex escape at line 1 column 32"},
      {"{\"success\":\n  true,\n  \"data\": ]}", std::nullopt, "expected value at line 3 column 11"},
      {"\xEF\xBB\xBF{\"success\":true}", std::nullopt, "expected value at line 1 column 1"},
      {deep_bad, std::nullopt, "recursion limit exceeded at line 1 column 150"},
  };
  for (const auto& c : cases) {
    auto read = proto::read_response(c.text);
    if (c.response) {
      ASSERT_TRUE(read.has_value()) << c.text << " -> " << read.error().description;
      EXPECT_EQ(*read, *c.response) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().description, c.error) << c.text;
    }
  }
}

TEST(ReadResponse, HundredThousandLevelsFailWithoutExhaustingTheStack) {
  for (const char* pair : {"[]", "{}"}) {
    std::string text = "{\"success\":true,\"data\":";
    for (int i = 0; i < 100000; ++i) {
      text += pair[0];
      if (pair[0] == '{') text += "\"k\":";
    }
    auto read = proto::read_response(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().description.starts_with("recursion limit exceeded at line 1 column "))
        << read.error().description;
  }
  auto arrays = proto::read_response(std::string(100000, '['));
  ASSERT_FALSE(arrays.has_value());
  EXPECT_EQ(arrays.error().description, "recursion limit exceeded at line 1 column 128");
}

// A value costs a few hundred bytes once read, so a reply under the client's size cap made of
// tiny values would take gigabytes; past half a million values the reader stops.
TEST(ReadResponse, MoreThanHalfAMillionValuesFailBeforeTheyAreAllHeld) {
  const auto reply = [](std::size_t zeros, char open, std::string_view item) {
    std::string text = R"({"success":true,"data":)";
    text += open;
    for (std::size_t i = 0; i < zeros; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    text += open == '[' ? "]}" : "}}";
    return text;
  };
  // The reply object, its `success` and its `data` are three of the 524288.
  EXPECT_TRUE(proto::read_response(reply(524285, '[', "0")).has_value());
  auto over = proto::read_response(reply(524286, '[', "0"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().description, "more than 524288 values at line 1 column 1048596");
  auto members = proto::read_response(reply(600000, '{', R"("":0)"));
  ASSERT_FALSE(members.has_value());
  EXPECT_TRUE(members.error().description.starts_with("more than 524288 values at line 1 column "))
      << members.error().description;
}

TEST(WriteResponse, ReadsBackAsTheSameResponse) {
  const Response responses[] = {
      ok(),
      failed("entry not found: 7"),
      ok(json{{"a", json::array({1, -2, 2.5, "x\n", nullptr, true})}}),
      ok(std::nullopt, "odd \"error\"\t"),
  };
  for (const auto& r : responses) {
    const auto text = proto::write_response(r);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto read = proto::read_response(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, r) << text;
  }
  EXPECT_EQ(proto::write_response(failed("no")), R"({"success":false,"data":null,"error":"no"})");
}

proto::EntryInfo sample_entry(std::uint64_t id, std::optional<std::string> source = "firefox") {
  return proto::EntryInfo{id, "hello world", "text/plain", 11, "2024-05-01 12:00:00", false, std::move(source)};
}

TEST(ReadHistory, ReadsEntriesInOrderAndDropsNothing) {
  const std::vector<proto::EntryInfo> entries = {sample_entry(3), sample_entry(1, std::nullopt), sample_entry(2)};
  auto reply = proto::read_response(proto::write_history_response(entries));
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->data.has_value());
  auto read = proto::read_history(*reply->data);
  ASSERT_TRUE(read.has_value()) << read.error().description;
  EXPECT_EQ(*read, entries);
  EXPECT_EQ(
      proto::write_entry(sample_entry(9, std::nullopt)),
      R"({"id":9,"preview":"hello world","content_type":"text/plain","size":11,"timestamp":"2024-05-01 12:00:00","pinned":false,"source":null})");
}

TEST(ReadHistory, AcceptsEmptyArraysExtrasAndTheArrayForm) {
  EXPECT_EQ(proto::read_history(json::array()).value(), std::vector<proto::EntryInfo>{});
  auto no_source = json::parse(
      R"([{"id":1,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":true,"extra":{"x":[1]}}])");
  auto read = proto::read_history(no_source);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->at(0), (proto::EntryInfo{1, "p", "t", 0, "ts", true, std::nullopt}));
  auto array_form = proto::read_history(json::parse(R"([[5,"p","t",1,"ts",false,"src"]])"));
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->at(0), (proto::EntryInfo{5, "p", "t", 1, "ts", false, "src"}));
}

// The picker reads its history from the reply text itself: entries follow the same record rules
// as the reply, repeats and member order included, which a parsed JSON object has lost.
TEST(ReadHistoryReply, ReadsEntriesFromTheReplyTextByTheRecordRules) {
  const std::string entry = R"({"id":1,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false})";
  auto read = proto::read_history_reply(R"({"error":null,"data":[)" + entry +
                                        R"(,[5,"q","t",1,"ts",true,"src"]],"success":true})");
  ASSERT_TRUE(read.has_value()) << read.error().description;
  EXPECT_TRUE(read->success);
  EXPECT_EQ(read->error, std::nullopt);
  ASSERT_TRUE(read->entries.has_value());
  ASSERT_TRUE(read->entries->has_value()) << read->entries->error().description;
  EXPECT_EQ(**read->entries, (std::vector<proto::EntryInfo>{{1, "p", "t", 0, "ts", false, std::nullopt},
                                                            {5, "q", "t", 1, "ts", true, "src"}}));

  // No data, or a null one, is no list at all; a refusal keeps its error text.
  for (const char* text : {R"({"success":true})", R"({"success":false,"data":null,"error":"busy"})"}) {
    auto none = proto::read_history_reply(text);
    ASSERT_TRUE(none.has_value()) << text;
    EXPECT_FALSE(none->entries.has_value()) << text;
  }
  EXPECT_EQ(proto::read_history_reply(R"({"success":false,"error":"busy"})")->error, "busy");

  const std::pair<std::string, std::string> bad_entries[] = {
      {R"([{"id":1,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false,"id":2}])",
       "duplicate field `id`"},
      {R"([{"size":"x","id":-1,"preview":"p","content_type":"t","timestamp":"ts","pinned":false}])",
       "invalid type: string \"x\", expected u64"},
      {R"([{"id":-1,"size":"x","preview":"p","content_type":"t","timestamp":"ts","pinned":false}])",
       "invalid value: integer `-1`, expected u64"},
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"([[1,"p","t",0,"ts",false,null,1]])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& [data, description] : bad_entries) {
    auto reply = proto::read_history_reply(R"({"success":true,"data":)" + data + "}");
    ASSERT_TRUE(reply.has_value()) << data;
    ASSERT_TRUE(reply->entries.has_value()) << data;
    ASSERT_FALSE(reply->entries->has_value()) << data;
    EXPECT_EQ(reply->entries->error().description, description) << data;
  }

  // The reply itself fails as `read_response` fails, with its position.
  auto broken = proto::read_history_reply(R"({"success":true,"success":false})");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().description, "duplicate field `success` at line 1 column 25");
}

TEST(ReadHistory, FailsTheWholeListWithoutPosition) {
  const std::string good = R"({"id":1,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"[" + good + R"(,{"id":2,"preview":"p","content_type":"t","size":0,"pinned":false}])",
       "missing field `timestamp`"},
      {R"([{"id":2,"content_type":"t","timestamp":"ts","pinned":false}])", "missing field `preview`"},
      {R"([{}])", "missing field `id`"},
      {R"([{"id":-1,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false}])",
       "invalid value: integer `-1`, expected u64"},
      {R"([{"id":1.5,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false}])",
       "invalid type: floating point `1.5`, expected u64"},
      {R"([{"id":1e3,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false}])",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"([{"id":18446744073709551616,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false}])",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"([{"id":1,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":"no"}])",
       "invalid type: string \"no\", expected a boolean"},
      {R"([{"id":1,"preview":"p","content_type":"t","size":0,"timestamp":"ts","pinned":false,"source":7}])",
       "invalid type: integer `7`, expected a string"},
      {R"([7])", "invalid type: integer `7`, expected struct EntryInfo"},
      {R"([[1,"p","t",0,"ts",false]])", "invalid length 6, expected struct EntryInfo with 7 elements"},
      {R"([[1,"p","t",0,"ts",false,null,1]])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& [data, description] : cases) {
    auto read = proto::read_history(json::parse(data));
    ASSERT_FALSE(read.has_value()) << data;
    EXPECT_EQ(read.error().description, description) << data;
  }
  // Values built in code may carry signed integers; non-negative ones are valid ids.
  auto built = proto::read_history(json::array(
      {json{{"id", 5}, {"preview", "p"}, {"content_type", "t"}, {"size", 0}, {"timestamp", "ts"}, {"pinned", false}}}));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->at(0).id, 5u);
}

// `show` carries a text as it is and an image's bytes as base64; a reply that is not an entry is
// an error naming what is missing, never an empty entry.
TEST(ShownEntry, ReadsBackWhatWasWrittenAndRefusesWhatIsNotAnEntry) {
  const proto::ShownEntry entries[] = {
      {3, false, "", "line\n\x1b[2J é"},
      {4, true, "image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
      {5, false, "", ""},
  };
  for (const auto& entry : entries) {
    auto read = proto::read_shown_entry(json::parse(proto::shown_entry_to_json(entry).dump()));
    ASSERT_TRUE(read.has_value()) << read.error().description;
    EXPECT_EQ(*read, entry);
  }
  const std::pair<const char*, const char*> bad[] = {
      {R"("text")", "the reply to show holds no entry"},
      {R"({"content_type":"text","text":"a"})", "the entry shown has no id"},
      {R"({"id":1,"text":"a"})", "the entry shown has no content_type"},
      {R"({"id":1,"content_type":"text"})", "the text entry shown has no text"},
      {R"({"id":1,"content_type":"video","text":"a"})", "unknown content_type \"video\""},
      {R"({"id":1,"content_type":"image","data":"AAAA"})", "the image entry shown has no mime_type or data"},
  };
  for (const auto& [data, description] : bad) {
    auto read = proto::read_shown_entry(json::parse(data));
    ASSERT_FALSE(read.has_value()) << data;
    EXPECT_EQ(read.error().description, description) << data;
  }
  auto not_base64 =
      proto::read_shown_entry(json::parse(R"({"id":1,"content_type":"image","mime_type":"image/png","data":"@@"})"));
  ASSERT_FALSE(not_base64.has_value());
  EXPECT_EQ(not_base64.error().description.rfind("the image entry's data is not base64: ", 0), 0u);
}

// A picture travels as base64 and reads back as it was; no picture is null. A reply that is no
// picture, of another type, or longer than a picture may be is refused before anything is drawn.
TEST(EntryThumbnail, ReadsBackWhatWasWrittenAndRefusesWhatIsNoPicture) {
  const std::optional<proto::EntryThumbnail> pictures[] = {
      proto::EntryThumbnail{7, std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
      proto::EntryThumbnail{8, std::string(proto::kMaxThumbnailBytes, 'x')},
      std::nullopt,
  };
  for (const auto& picture : pictures) {
    auto read = proto::read_thumbnail(json::parse(proto::thumbnail_to_json(picture).dump()));
    ASSERT_TRUE(read.has_value()) << read.error().description;
    EXPECT_EQ(*read, picture);
  }
  auto absent = proto::read_thumbnail(std::nullopt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, std::nullopt);

  const std::string too_long = base::base64_encode(std::string(proto::kMaxThumbnailBytes + 1, 'x'));
  const std::pair<std::string, const char*> bad[] = {
      {R"("png")", "the reply to thumbnail holds no picture"},
      {R"({"mime_type":"image/png","data":"AAAA"})", "the picture has no id"},
      {R"({"id":1,"mime_type":"image/jpeg","data":"AAAA"})", "the picture is not image/png"},
      {R"({"id":1,"mime_type":"image/png"})", "the picture has no data"},
      {R"({"id":1,"mime_type":"image/png","data":")" + too_long + "\"}", "the picture is longer than 65536 bytes"},
  };
  for (const auto& [data, description] : bad) {
    auto read = proto::read_thumbnail(json::parse(data));
    ASSERT_FALSE(read.has_value()) << data.substr(0, 80);
    EXPECT_EQ(read.error().description, description) << data.substr(0, 80);
  }
}

}  // namespace
