// Event kinds and their wire names, both ways.
#include "mirrel/ipc/event_kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mirrel::ipc::EventKind;

TEST(EventKind, EachKindHasItsWireNameAndIsReadBackFromIt) {
  const std::pair<EventKind, std::string_view> cases[] = {
      {EventKind::Added, "added"},   {EventKind::Selected, "selected"}, {EventKind::Deleted, "deleted"},
      {EventKind::Pinned, "pinned"}, {EventKind::Unpinned, "unpinned"}, {EventKind::Cleared, "cleared"},
  };
  ASSERT_EQ(std::size(cases), mirrel::ipc::kEventKinds.size());
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(mirrel::ipc::event_name(kind), name);
    EXPECT_EQ(mirrel::ipc::event_kind(name), kind) << name;
  }
  EXPECT_EQ(mirrel::ipc::event_names(), "added, selected, deleted, pinned, unpinned, cleared");
}

TEST(EventKind, RefusesEveryOtherName) {
  using namespace std::string_literals;
  for (const std::string& name : {""s, "Added"s, "ADDED"s, "add"s, "added "s, " added"s, "addedx"s, "added\0"s,
                                  "copied"s, "cleared,added"s, "all"s}) {
    EXPECT_EQ(mirrel::ipc::event_kind(name), std::nullopt) << name;
  }
}

}  // namespace
