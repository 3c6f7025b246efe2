// The `mirrel` command line's arguments as one invocation, and its help text.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mirrel/ipc/protocol.hpp"

namespace mirrel::cli {

/// One parsed command line.
struct Invocation {
  enum class Action {
    Help,       // --help anywhere
    Version,    // --version
    Daemon,     // run the daemon itself
    Request,    // send `command`, print the answer as `subcommand` calls for
    Copy,       // copy `text`, or standard input when there is none
    CopyImage,  // copy the image in `file`
    Watch,      // send `command` (a Subscribe), then print each event
  };
  Action action = Action::Help;
  std::string subcommand;  // as typed, e.g. "clear-history"
  ipc::protocol::Command command = ipc::protocol::Status{};
  std::optional<std::string> text;
  std::string file;
  bool json = false;  // print raw reply lines
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

/// How many entries `history` and `search` ask for when no --limit is given.
inline constexpr std::uint64_t kDefaultListLimit = 20;

/// Parses `args` (program name excluded); the error is a sentence for a person, without the
/// "Error: " prefix or the hint to --help.
std::expected<Invocation, std::string> parse_args(std::span<const std::string> args);

/// The text `mirrel --help` prints.
std::string_view help_text();

}  // namespace mirrel::cli
