// The sample history of the growth benchmark: texts of about 80 bytes drawn from a fixed word
// list, a few entries pinned, and one known entry holding words found nowhere else, so that each
// search kind has a known answer at every size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace history_bench {

/// One entry to record, oldest first.
struct SampleEntry {
  std::string text;
  std::optional<std::string> source;  // the window class it came from
  bool pinned = false;
};

/// Entries pinned in every history, spread evenly over its age.
inline constexpr std::uint64_t pinned_entries = 10;

/// The search kinds the benchmark times, with the number of matches each has in a history of
/// `count` entries where that number is known.
struct SearchKind {
  std::string_view name;  // how the table names it
  std::string_view query;
};
inline constexpr SearchKind rare_word{"a rare word (1 entry)", "quixotry"};
inline constexpr SearchKind letter_everywhere{"a letter found everywhere", "e"};
inline constexpr SearchKind two_letters{"two letters", "th"};
inline constexpr SearchKind found_nowhere{"a text found nowhere", "kumquat marmalade"};

/// Entry `index` (0 is the oldest) of a history of `count` entries. The same arguments always
/// give the same entry; no two entries of one history are equal.
SampleEntry sample_entry(std::uint64_t index, std::uint64_t count);

}  // namespace history_bench
