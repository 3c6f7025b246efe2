// `clear_history` through the daemon's request handler: what it keeps of a history holding a
// pinned entry and unpinned ones.
#include <algorithm>
#include <string>
#include <vector>

#include "real_daemon.hpp"

namespace mirrel::daemon::testing {
namespace {

namespace proto = ipc::protocol;

class ClearHistoryRequest : public RealDaemonTest {
 protected:
  proto::Response exchange(const proto::Command& command) {
    auto reply = request(command);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message());
    return reply ? *reply : proto::Response{false, std::nullopt, "no reply"};
  }
  std::uint64_t copy(const std::string& text) {
    const proto::Response reply = exchange(proto::Copy{text});
    EXPECT_TRUE(reply.success && reply.data && reply.data->is_number()) << text << ": " << reply.error.value_or("");
    return reply.data && reply.data->is_number() ? reply.data->get<std::uint64_t>() : 0;
  }
  std::vector<std::string> previews() {
    const proto::Response reply = exchange(proto::History{0});
    auto entries = proto::read_history(reply.data.value_or(nullptr));
    EXPECT_TRUE(entries.has_value());
    std::vector<std::string> out;
    if (entries) {
      for (const auto& entry : *entries) out.push_back(entry.preview);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ClearHistoryRequest, KeepsThePinnedEntriesOnlyWhenAsked) {
  ASSERT_TRUE(start_daemon());
  const struct {
    bool keep_pinned;
    std::vector<std::string> left;
  } cases[] = {{true, {"pinned text"}}, {false, {}}};
  for (const auto& c : cases) {
    // Each round starts from the same history: the pinned entry (kept or made again) and two more.
    const std::uint64_t pinned = copy("pinned text");
    ASSERT_TRUE(exchange(proto::Pin{pinned}).success);
    copy("first loose text");
    copy("second loose text");
    ASSERT_EQ(previews(), (std::vector<std::string>{"first loose text", "pinned text", "second loose text"}));

    const proto::Response cleared = exchange(proto::ClearHistory{c.keep_pinned});
    ASSERT_TRUE(cleared.success) << cleared.error.value_or("");
    EXPECT_EQ(cleared.data.value_or(nullptr), nlohmann::json(3 - c.left.size())) << "keep_pinned " << c.keep_pinned;
    EXPECT_EQ(previews(), c.left) << "keep_pinned " << c.keep_pinned;
  }
}

}  // namespace
}  // namespace mirrel::daemon::testing
