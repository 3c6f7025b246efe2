// The rules that keep some selections out of the history: empty, too short or too long texts,
// texts matching an ignore pattern, and selections owned by ignored applications.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/config/types.hpp"
#include "mirrel/error.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/selection/secret_hint.hpp"
#include "mirrel_daemon/selection/wm_class.hpp"

namespace mirrel::daemon {

/// The recording filter of one configuration; move-only, owns its compiled patterns.
class ContentFilter {
 public:
  /// Compiles `filters.ignore_patterns` (PCRE2, UTF mode); `Regex` naming the pattern, the offset
  /// and PCRE2's message when one does not compile.
  static std::expected<ContentFilter, Error> create(const mirrel::config::Config& config);
  ContentFilter(ContentFilter&&) noexcept;
  ContentFilter& operator=(ContentFilter&&) noexcept;
  ~ContentFilter();

  /// Why `text` is not recorded: "empty" (empty or only white space, with behavior.ignore_empty),
  /// "too short" (fewer than behavior.min_length bytes), "too long" (more than
  /// behavior.max_length bytes), "ignore pattern" (a pattern matches anywhere); nothing when it
  /// is recorded. A match that runs into the match, depth or heap limit counts as a match, logged
  /// at WARN (target `mirrel::daemon::filter`) naming the pattern, the first time for each pattern.
  std::optional<std::string_view> reject_text(std::string_view text) const;

  /// Why `content` is not recorded, whichever way it came (a capture, a hand-over, `copy`): the
  /// reasons of `reject_text` for a text; "empty" or "too large" (more than
  /// behavior.max_image_size bytes) for an image; nothing when it is recorded.
  std::optional<std::string_view> reject(const Content& content) const;

  /// True when either WM_CLASS string equals one of `filters.ignore_classes`, ignoring case.
  bool ignores(const WindowClass& owner) const;

 private:
  // The compiled patterns and the state of a match; PCRE2's types stay in the source file.
  struct Patterns;

  ContentFilter();
  bool matches_pattern(std::string_view text) const;

  bool ignore_empty_ = true;
  std::uint64_t min_length_ = 0;
  std::uint64_t max_length_ = 0;
  std::uint64_t max_image_size_ = 0;
  std::unique_ptr<Patterns> patterns_;
  std::vector<std::string> ignored_classes_;  // case-folded
};

}  // namespace mirrel::daemon
