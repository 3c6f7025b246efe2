// Entries are made from a fixed word list by a generator seeded with the entry's index, so a
// history of any size is the same on every machine and every run.
#include "history/sample_history.hpp"

#include <array>

namespace history_bench {
namespace {

// Everyday words, a few with letters outside ASCII so that case folding is exercised. None holds
// a rare word or the text found nowhere, and no run of them separated by spaces can form one.
constexpr std::array<std::string_view, 120> words{
    "the",     "meeting",  "agenda",    "for",     "tomorrow", "please", "review",   "attached", "notes",     "and",
    "send",    "comments", "before",    "noon",    "server",   "deploy", "failed",   "with",     "error",     "code",
    "retry",   "after",    "checking",  "logs",    "password", "reset",  "link",     "expires",  "in",        "minutes",
    "invoice", "number",   "total",     "amount",  "due",      "date",   "address",  "street",   "city",      "postal",
    "phone",   "call",     "back",      "later",   "today",    "thanks", "regards",  "function", "return",    "value",
    "const",   "string",   "vector",    "include", "header",   "build",  "release",  "branch",   "merge",     "commit",
    "message", "fixed",    "typo",      "in",      "readme",   "café",   "naïve",    "Straße",   "façade",    "résumé",
    "Ärger",   "Öffnung",  "ΣΟΦΙΑ",     "über",    "coffee",   "tea",    "lunch",    "dinner",   "weekend",   "holiday",
    "flight",  "booking",  "reference", "seat",    "window",   "aisle",  "gate",     "boarding", "recipe",    "butter",
    "flour",   "sugar",    "eggs",      "oven",    "bake",     "twenty", "https://", "example",  "org",       "path",
    "query",   "page",     "section",   "chapter", "quote",    "author", "title",    "year",     "volume",    "issue",
    "table",   "figure",   "draft",     "final",   "version",  "copy",   "paste",    "select",   "clipboard", "history",
};

constexpr std::array<std::string_view, 8> sources{"firefox",     "xterm",       "Alacritty", "code",
                                                  "libreoffice", "thunderbird", "Gedit",     "Evince"};

// splitmix64: a small, well-mixed sequence from any seed.
struct Sequence {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

constexpr std::size_t text_bytes = 80;

}  // namespace

SampleEntry sample_entry(std::uint64_t index, std::uint64_t count) {
  Sequence random{index * 2654435761ULL + 1};
  SampleEntry entry;
  // Every text holds an "e" (so that letter is found everywhere) and ends in its own number (so
  // no two are equal and none is merged with another by deduplication).
  const std::string number = " #" + std::to_string(index);
  entry.text = "see";
  if (index == count / 2) entry.text += " quixotry zephyrine";
  while (entry.text.size() + number.size() < text_bytes - 4) {
    entry.text += ' ';
    entry.text += words[random.next() % words.size()];
  }
  entry.text += number;
  const std::uint64_t source = random.next() % (sources.size() + 1);
  if (source < sources.size()) entry.source = std::string(sources[source]);
  // Pinned: the middle entry of each of `pinned_entries` equal spans, never the known entry.
  const std::uint64_t span = count / pinned_entries;
  entry.pinned = span > 1 && index % span == span / 2 - 1;
  return entry;
}

}  // namespace history_bench
