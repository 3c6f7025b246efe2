// `copy` and `copy_image` on the built daemon: the recording rules of a capture, a checked image
// type, and nothing stored by a request that is refused.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "real_daemon.hpp"

namespace mirrel::daemon::testing {
namespace {

using namespace std::chrono_literals;
namespace proto = ipc::protocol;
using namespace std::string_literals;

class CopyRequest : public RealDaemonTest {
 protected:
  proto::Response exchange(const proto::Command& command) {
    auto reply = request(command);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message());
    return reply ? *reply : proto::Response{false, std::nullopt, "no reply"};
  }
  std::vector<proto::EntryInfo> history() {
    const proto::Response reply = exchange(proto::History{0});
    EXPECT_TRUE(reply.success) << reply.error.value_or("");
    auto entries = proto::read_history(reply.data.value_or(nullptr));
    EXPECT_TRUE(entries.has_value());
    return entries ? *entries : std::vector<proto::EntryInfo>{};
  }
  std::string pasted() {
    const proto::Response reply = exchange(proto::Paste{});
    return reply.success && reply.data && reply.data->is_string() ? reply.data->get<std::string>() : "(no text)";
  }
};

const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0"s;
const std::string jpeg = "\xff\xd8\xff\xe0\0\x10JFIF\0"s;

TEST_F(CopyRequest, RecordsThroughTheCaptureFiltersAndStillTakesTheClipboard) {
  write_config("[behavior]\nmin_length = 3\n[filters]\nignore_patterns = [\"^hunter\\\\d+$\"]\n");
  ASSERT_TRUE(start_daemon());
  const struct {
    std::string text;
    bool recorded;
  } cases[] = {{"", false}, {" \n\t", false}, {"ab", false}, {"hunter22", false}, {"kept text", true}};
  std::size_t entries = 0;
  for (const auto& c : cases) {
    const proto::Response reply = exchange(proto::Copy{c.text});
    ASSERT_TRUE(reply.success) << c.text << ": " << reply.error.value_or("");
    EXPECT_EQ(pasted(), c.text) << "the clipboard was not taken";
    if (c.recorded) ++entries;
    EXPECT_EQ(reply.data.value_or(nullptr).is_number(), c.recorded) << c.text;
    const auto listed = history();
    ASSERT_EQ(listed.size(), entries) << c.text;
    for (const auto& entry : listed) EXPECT_EQ(entry.preview, "kept text");
  }
}

TEST_F(CopyRequest, CopyImageRefusesAFalseOrOverlongTypeAndStoresNothing) {
  ASSERT_TRUE(start_daemon());
  const struct {
    std::string type;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"image/png" + std::string(70000, 'x'), png, "image type too long: 70009 bytes (the limit is 127)"},
      {"image/" + std::string(121, 'p'), png, "the data is image/png, not \"image/" + std::string(121, 'p') + "\""},
      {"image/png\n", png, "not a media type: \"image/png\\n\""},
      {"image/png; x=1", png, "not a media type: \"image/png; x=1\""},
      {"image/", png, "not a media type: \"image/\""},
      {"/png", png, "not a media type: \"/png\""},
      {"image/.png", png, "not a media type: \"image/.png\""},
      {"text/png", png, "not an image type: \"text/png\""},
      {"image/gif", png, "the data is image/png, not \"image/gif\""},
      {"image/png", "#!/bin/sh\nrm -rf ~\n", "the data is not a PNG, JPEG, GIF, WebP, BMP or TIFF image"},
  };
  for (const auto& c : cases) {
    const proto::Response reply = exchange(proto::CopyImage{base::base64_encode(c.bytes), c.type});
    EXPECT_FALSE(reply.success) << c.error;
    EXPECT_EQ(reply.error.value_or(""), c.error);
  }
  EXPECT_TRUE(history().empty());

  // A true type in another spelling is kept under its usual name.
  const proto::Response kept = exchange(proto::CopyImage{base::base64_encode(jpeg), "Image/JPG"});
  ASSERT_TRUE(kept.success) << kept.error.value_or("");
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].preview.rfind("image/jpeg, ", 0), 0u) << entries[0].preview;
}

// A database written by an earlier release can hold an entry of any size in any field.
TEST_F(CopyRequest, NoStoredEntryCanMakeTheHistoryFail) {
  ASSERT_TRUE(start_daemon());
  ASSERT_TRUE(exchange(proto::Copy{"an entry"}).success);
  stop_daemon();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Control characters are six bytes each in JSON: 12 MiB of them is past the reply limit.
    const std::string huge(12 << 20, '\x01');
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE entries SET preview = ?1, source = ?1", -1, &update, nullptr), SQLITE_OK);
    sqlite3_bind_text(update, 1, huge.data(), static_cast<int>(huge.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(update);
    sqlite3_close(db);
  }
  ASSERT_TRUE(start_daemon());
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_LE(entries[0].preview.size(), 1024u + 3);
  EXPECT_LE(entries[0].source.value_or("").size(), 1024u + 3);
}

}  // namespace
}  // namespace mirrel::daemon::testing
