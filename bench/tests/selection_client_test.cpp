// The harness's application against itself on a private server: what it offers, how it hands
// large data over by INCR, what its request log says, and how it reads as a requestor.
#include "clipboard/selection_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "clipboard/sample_content.hpp"
#include "test_support/xvfb.hpp"

namespace clipboard_bench {
namespace {

class SelectionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = SelectionClient::connect(test_support::shared_display());
    auto r = SelectionClient::connect(test_support::shared_display());
    ASSERT_TRUE(o) << o.error();
    ASSERT_TRUE(r) << r.error();
    owner_ = std::make_unique<SelectionClient>(std::move(*o));
    requestor_ = std::make_unique<SelectionClient>(std::move(*r));
  }

  // Reads as the requestor while the owner, in this same process, serves.
  std::expected<ReadResult, ReadFailure> read(xcb_atom_t selection, xcb_atom_t target) {
    std::array<SelectionClient*, 1> owner{owner_.get()};
    return requestor_->read(selection, target, now_ns() + ms(10'000), owner);
  }

  // Takes the selection and waits for the server to have done it: a request on another
  // connection is not ordered after ours otherwise.
  ::testing::AssertionResult own(SelectionClient& client, xcb_atom_t selection, Content content) {
    if (!client.own(selection, std::move(content))) return ::testing::AssertionFailure() << "own failed";
    if (client.owner_of(selection) != client.window()) return ::testing::AssertionFailure() << "not the owner";
    return ::testing::AssertionSuccess();
  }

  Content text(std::string value, bool hint = false) {
    return Content{next_id_++, ContentKind::Text, std::make_shared<const std::string>(std::move(value)), hint};
  }

  std::unique_ptr<SelectionClient> owner_;
  std::unique_ptr<SelectionClient> requestor_;
  std::uint64_t next_id_ = 1;
};

struct SizeCase {
  std::size_t size;
  bool incr;
};

class TextSizes : public SelectionClientTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TextSizes, ReadBackWholeByIncrOnlyAboveOneChunkAndLoggedAsCompleted) {
  const Content content = text(filler_text("sized", GetParam().size));
  const xcb_atom_t clipboard = owner_->atoms().clipboard;
  ASSERT_TRUE(own(*owner_, clipboard, content));
  const auto got = read(clipboard, requestor_->atoms().utf8_string);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, requestor_->atoms().utf8_string);
  EXPECT_EQ(got->data, *content.bytes);

  // The zero-length end of an INCR transfer is taken too; its deletion may come a moment later.
  SelectionClient* o = owner_.get();
  pump_until(std::span<SelectionClient* const>(&o, 1), now_ns() + ms(2000), [&] { return !owner_->transfers_open(); });
  ASSERT_EQ(owner_->requests().size(), 1u);
  const RequestRecord& record = owner_->requests()[0];
  EXPECT_TRUE(record.content_target);
  EXPECT_EQ(record.content_id, content.id);
  EXPECT_EQ(record.incr, GetParam().incr);
  EXPECT_TRUE(record.completed);
  EXPECT_GE(record.end_ns, record.at_ns);
  EXPECT_LT(record.longest_wait_ns, ms(1000));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextSizes,
                         ::testing::Values(SizeCase{100, false}, SizeCase{incr_chunk_bytes, false},
                                           SizeCase{incr_chunk_bytes + 1, true},
                                           SizeCase{3 * incr_chunk_bytes + 7, true}));

TEST_F(SelectionClientTest, OffersThePasswordHintOnlyWhenAskedAndServesIt) {
  const xcb_atom_t clipboard = owner_->atoms().clipboard;
  const Atoms& atoms = requestor_->atoms();
  auto targets_of = [&] {
    const auto got = read(clipboard, atoms.targets);
    EXPECT_TRUE(got);
    std::vector<xcb_atom_t> list(got->data.size() / 4);
    std::memcpy(list.data(), got->data.data(), list.size() * 4);
    return list;
  };
  ASSERT_TRUE(own(*owner_, clipboard, text("plain")));
  auto list = targets_of();
  EXPECT_EQ(std::count(list.begin(), list.end(), atoms.password_hint), 0);
  EXPECT_EQ(std::count(list.begin(), list.end(), atoms.utf8_string), 1);

  ASSERT_TRUE(own(*owner_, clipboard, text("hunter2", true)));
  list = targets_of();
  EXPECT_EQ(std::count(list.begin(), list.end(), atoms.password_hint), 1);
  const auto hint = read(clipboard, atoms.password_hint);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->data, "secret");
  // Asking for the hint is not reading the text.
  EXPECT_FALSE(owner_->requests().back().content_target);
}

TEST_F(SelectionClientTest, ImageIsServedAsPngAndTextTargetsAreRefused) {
  const xcb_atom_t clipboard = owner_->atoms().clipboard;
  const auto png = std::make_shared<const std::string>(noise_png(200, 200, 3));
  ASSERT_TRUE(own(*owner_, clipboard, Content{next_id_++, ContentKind::Png, png, false}));
  const auto image = read(clipboard, requestor_->atoms().image_png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->data, *png);
  const auto as_text = read(clipboard, requestor_->atoms().utf8_string);
  ASSERT_FALSE(as_text);
  EXPECT_EQ(as_text.error(), ReadFailure::Refused);
  EXPECT_TRUE(owner_->requests().back().refused);
}

TEST_F(SelectionClientTest, OwnershipTakenByAnotherClientEndsOursAndItsContentIsServed) {
  const xcb_atom_t primary = owner_->atoms().primary;
  ASSERT_TRUE(own(*owner_, primary, text("first")));
  ASSERT_TRUE(own(*requestor_, primary, text("second")));
  SelectionClient* o = owner_.get();
  EXPECT_TRUE(pump_until(std::span<SelectionClient* const>(&o, 1), now_ns() + ms(5000),
                         [&] { return !owner_->owns(primary); }));
  EXPECT_EQ(requestor_->owner_of(primary), requestor_->window());
  // A client reading a selection it owns itself serves its own request.
  const auto got = requestor_->read(primary, requestor_->atoms().utf8_string, now_ns() + ms(5000));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "second");
}

TEST_F(SelectionClientTest, ReadWithoutOwnerIsRefusedAtOnce) {
  const xcb_atom_t primary = owner_->atoms().primary;
  ASSERT_TRUE(own(*owner_, primary, text("soon gone")));
  owner_->destroy_window();
  // A round trip on the owner's connection: the destruction is done before the requestor asks.
  EXPECT_EQ(owner_->owner_of(primary), xcb_window_t{XCB_NONE});
  const auto got = requestor_->read(primary, requestor_->atoms().utf8_string, now_ns() + ms(5000));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ReadFailure::Refused);
}

TEST_F(SelectionClientTest, RequestorThatNeverTakesAnIncrChunkIsLoggedAsKeepingTheOwnerWaiting) {
  const xcb_atom_t clipboard = owner_->atoms().clipboard;
  const Content content = text(filler_text("stalled", 2 * incr_chunk_bytes));
  ASSERT_TRUE(own(*owner_, clipboard, content));
  // A requestor that asks and then never deletes the INCR property, so no chunk ever follows.
  const Atoms& atoms = requestor_->atoms();
  xcb_connection_t* stalled = xcb_connect(test_support::shared_display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(stalled), 0);
  const xcb_window_t window = xcb_generate_id(stalled);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(stalled)).data;
  xcb_create_window(stalled, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(stalled, window, clipboard, atoms.utf8_string, atoms.transfer, XCB_CURRENT_TIME);
  xcb_flush(stalled);

  SelectionClient* o = owner_.get();
  // The owner gives a stalled chunk up after 5 s; a little more covers the server round trips.
  EXPECT_TRUE(pump_until(std::span<SelectionClient* const>(&o, 1), now_ns() + ms(8000),
                         [&] { return !owner_->requests().empty() && !owner_->transfers_open(); }));
  xcb_disconnect(stalled);
  ASSERT_EQ(owner_->requests().size(), 1u);
  const RequestRecord& record = owner_->requests()[0];
  EXPECT_TRUE(record.incr);
  EXPECT_FALSE(record.completed);
  EXPECT_GT(record.longest_wait_ns, ms(1000));
}

}  // namespace
}  // namespace clipboard_bench
