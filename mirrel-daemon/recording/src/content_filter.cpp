// The recording filter: limits on text length, PCRE2 ignore patterns, ignored owner classes.
#include "mirrel_daemon/recording/content_filter.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/c_owner.hpp"
#include "base/fold_case.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon::filter";

// Bounds on one match, so a pattern that backtracks catastrophically (e.g. `(a+)+$` against
// "aaa...b") gives up instead of holding the daemon's only thread. The match limit counts calls
// of PCRE2's internal match function; the depth limit bounds its backtracking memory.
constexpr std::uint32_t kMatchLimit = 100000;
constexpr std::uint32_t kDepthLimit = 1000;

// A match that ran out of its bounds proved nothing either way; the text it was written to keep
// out must not slip through because the pattern is slow on it.
bool hit_a_limit(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_NOMEMORY;
}

std::string pcre2_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
  if (length < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

}  // namespace

struct ContentFilter::Patterns {
  using CodePtr = std::unique_ptr<pcre2_code, base::CDeleter<pcre2_code_free>>;
  using MatchDataPtr = std::unique_ptr<pcre2_match_data, base::CDeleter<pcre2_match_data_free>>;
  using MatchContextPtr = std::unique_ptr<pcre2_match_context, base::CDeleter<pcre2_match_context_free>>;

  struct Pattern {
    CodePtr code;
    std::string source;           // as configured, for the log
    mutable bool warned = false;  // a limit hit was logged at WARN already
  };

  std::vector<Pattern> list;
  MatchContextPtr match_context;
  MatchDataPtr match_data;  // reused by every match: the daemon has one thread
};

ContentFilter::ContentFilter() : patterns_(std::make_unique<Patterns>()) {}
ContentFilter::ContentFilter(ContentFilter&&) noexcept = default;
ContentFilter& ContentFilter::operator=(ContentFilter&&) noexcept = default;
ContentFilter::~ContentFilter() = default;

std::expected<ContentFilter, Error> ContentFilter::create(const mirrel::config::Config& config) {
  ContentFilter filter;
  Patterns& patterns = *filter.patterns_;
  filter.ignore_empty_ = config.behavior.ignore_empty;
  filter.min_length_ = config.behavior.min_length;
  filter.max_length_ = config.behavior.max_length;
  filter.max_image_size_ = config.behavior.max_image_size;

  for (const std::string& pattern : config.filters.ignore_patterns) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_NEVER_BACKSLASH_C: \C could split a UTF-8 character and leave the matcher mid-sequence.
    Patterns::CodePtr compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                             PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C, &code, &offset, nullptr));
    if (!compiled) {
      return std::unexpected(Error::regex(
          ForeignError{"Regex",
                       fmt::format("ignore pattern {:?} at offset {}: {}", pattern, offset, pcre2_message(code)),
                       std::nullopt,
                       {}}));
    }
    patterns.list.push_back(Patterns::Pattern{std::move(compiled), pattern});
  }

  patterns.match_context.reset(pcre2_match_context_create(nullptr));
  patterns.match_data.reset(pcre2_match_data_create(1, nullptr));
  if (!patterns.match_context || !patterns.match_data) {
    return std::unexpected(Error::regex(ForeignError{"Regex", "out of memory for the match state", std::nullopt, {}}));
  }
  pcre2_set_match_limit(patterns.match_context.get(), kMatchLimit);
  pcre2_set_depth_limit(patterns.match_context.get(), kDepthLimit);

  // An empty name would match every window whose WM_CLASS lacks one of its two strings.
  for (const std::string& name : config.filters.ignore_classes) {
    if (!name.empty()) filter.ignored_classes_.push_back(base::fold_case(name));
  }
  return filter;
}

std::optional<std::string_view> ContentFilter::reject_text(std::string_view text) const {
  if (ignore_empty_ && is_blank(text)) return "empty";
  if (text.size() < min_length_) return "too short";
  if (text.size() > max_length_) return "too long";
  if (matches_pattern(text)) return "ignore pattern";
  return std::nullopt;
}

std::optional<std::string_view> ContentFilter::reject(const Content& content) const {
  if (content.kind == ContentKind::Text) return reject_text(content.bytes);
  if (content.bytes.empty()) return "empty";
  if (content.bytes.size() > max_image_size_) return "too large";
  return std::nullopt;
}

bool ContentFilter::matches_pattern(std::string_view text) const {
  for (const Patterns::Pattern& pattern : patterns_->list) {
    // A null subject is refused even at length zero by this PCRE2.
    const char* subject = text.data() != nullptr ? text.data() : "";
    const int rc = pcre2_match(pattern.code.get(), reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0,
                               patterns_->match_data.get(), patterns_->match_context.get());
    if (rc >= 0) return true;
    if (hit_a_limit(rc)) {
      // The pattern, never the text. Once per pattern and configuration at WARN: a program copying
      // such texts over and over must not flood the log.
      const std::string message = fmt::format("ignore pattern {:?} hit a matching limit ({}); the text is not recorded",
                                              pattern.source, pcre2_message(rc));
      if (pattern.warned) {
        base::log::debug(log_target, "{}", message);
      } else {
        base::log::warn(log_target, "{}", message);
        pattern.warned = true;
      }
      return true;
    }
    // Otherwise no match, or malformed UTF-8 in the subject (captured texts are repaired first).
  }
  return false;
}

bool ContentFilter::ignores(const WindowClass& owner) const {
  if (ignored_classes_.empty()) return false;
  const std::string instance = base::fold_case(owner.instance);
  const std::string class_name = base::fold_case(owner.class_name);
  return std::any_of(ignored_classes_.begin(), ignored_classes_.end(),
                     [&](const std::string& ignored) { return ignored == instance || ignored == class_name; });
}

}  // namespace mirrel::daemon
