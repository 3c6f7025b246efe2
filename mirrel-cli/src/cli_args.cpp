// Reading the command line: options anywhere before "--", then the subcommand and its operands.
#include "mirrel_cli/cli_args.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "mirrel/ipc/event_kind.hpp"

namespace mirrel::cli {

namespace proto = ipc::protocol;

namespace {

using Action = Invocation::Action;

// A decimal whole number, nothing else: no sign, no spaces, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "-5" and the like are operands (an entry ID that is wrong), not options.
bool looks_like_option(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

struct Options {
  bool json = false;
  bool help = false;
  bool version = false;
  bool keep_pinned = false;
  std::optional<std::uint64_t> limit;
  std::vector<std::string> operands;
};

std::expected<Options, std::string> split(std::span<const std::string> args) {
  Options o;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || !looks_like_option(arg)) {
      o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version" || arg == "-V") {
      o.version = true;
    } else if (arg == "--keep-pinned") {
      o.keep_pinned = true;
    } else if (arg == "--limit" || arg.starts_with("--limit=")) {
      std::string_view value;
      if (arg == "--limit") {
        if (i + 1 == args.size()) return std::unexpected("`--limit` needs a number");
        value = args[++i];
      } else {
        value = std::string_view(arg).substr(8);
      }
      o.limit = parse_u64(value);
      if (!o.limit) return std::unexpected(fmt::format("`--limit {}`: the limit must be a whole number", value));
    } else {
      return std::unexpected(fmt::format(
          "unknown option `{}` (an operand that begins with - goes after `--`: `mirrel copy -- '{}'`)", arg, arg));
    }
  }
  return o;
}

// The subcommands that take options, and which.
bool takes_limit(std::string_view sub) { return sub == "history" || sub == "search"; }

std::expected<std::uint64_t, std::string> entry_id(std::string_view sub, std::span<const std::string> operands) {
  if (operands.empty()) return std::unexpected(fmt::format("`{}` needs an entry ID", sub));
  if (operands.size() > 1) return std::unexpected(fmt::format("`{}` takes one entry ID, not {}", sub, operands.size()));
  const auto id = parse_u64(operands[0]);
  if (!id) return std::unexpected(fmt::format("`{}` is not an entry ID (a whole number)", operands[0]));
  return *id;
}

std::optional<std::string> no_operands(std::string_view sub, std::span<const std::string> operands) {
  if (operands.empty()) return std::nullopt;
  return fmt::format("unexpected argument `{}` for `{}`", operands[0], sub);
}

}  // namespace

std::expected<Invocation, std::string> parse_args(std::span<const std::string> args) {
  auto options = split(args);
  if (!options) return std::unexpected(options.error());
  Invocation inv;
  inv.json = options->json;
  if (options->help) return inv;  // Action::Help
  if (options->version) {
    inv.action = Action::Version;
    return inv;
  }
  if (options->operands.empty()) return std::unexpected("no command given");
  const std::string sub = options->operands[0];
  const std::span<const std::string> operands = std::span(options->operands).subspan(1);
  inv.subcommand = sub;
  if (options->limit && !takes_limit(sub)) return std::unexpected(fmt::format("`--limit` does not apply to `{}`", sub));
  if (options->keep_pinned && sub != "clear-history") {
    return std::unexpected(fmt::format("`--keep-pinned` does not apply to `{}`", sub));
  }
  const std::uint64_t limit = options->limit.value_or(kDefaultListLimit);

  const auto request = [&](proto::Command command) -> std::expected<Invocation, std::string> {
    if (auto extra = no_operands(sub, operands)) return std::unexpected(*extra);
    inv.action = Action::Request;
    inv.command = std::move(command);
    return inv;
  };
  const auto by_id = [&]<class T>(T command) -> std::expected<Invocation, std::string> {
    auto id = entry_id(sub, operands);
    if (!id) return std::unexpected(id.error());
    command.id = *id;
    inv.action = Action::Request;
    inv.command = command;
    return inv;
  };

  if (sub == "history") return request(proto::History{limit});
  if (sub == "paste") return request(proto::Paste{});
  if (sub == "pinned") return request(proto::ListPinned{});
  if (sub == "clear") return request(proto::Clear{});
  if (sub == "clear-history") return request(proto::ClearHistory{options->keep_pinned});
  if (sub == "status") return request(proto::Status{});
  if (sub == "reload") return request(proto::Reload{});
  if (sub == "quit") return request(proto::Quit{});
  if (sub == "show") return by_id(proto::Show{});
  if (sub == "select") return by_id(proto::Select{});
  if (sub == "delete") return by_id(proto::Delete{});
  if (sub == "pin") return by_id(proto::Pin{});
  if (sub == "unpin") return by_id(proto::Unpin{});
  if (sub == "search") {
    if (operands.empty()) return std::unexpected("`search` needs a QUERY");
    if (operands.size() > 1) return std::unexpected("`search` takes one QUERY; quote a query with spaces");
    inv.action = Action::Request;
    inv.command = proto::Search{operands[0], limit};
    return inv;
  }
  if (sub == "copy") {
    if (operands.size() > 1) return std::unexpected("`copy` takes one TEXT; quote a text with spaces");
    inv.action = Action::Copy;
    if (!operands.empty()) inv.text = operands[0];
    return inv;
  }
  if (sub == "copy-image") {
    if (operands.empty()) return std::unexpected("`copy-image` needs a FILE");
    if (operands.size() > 1) return std::unexpected("`copy-image` takes one FILE");
    inv.action = Action::CopyImage;
    inv.file = operands[0];
    return inv;
  }
  if (sub == "watch") {
    proto::Subscribe subscribe;
    for (const std::string& kind : operands) {
      if (!ipc::event_kind(kind)) {
        return std::unexpected(fmt::format("unknown event `{}` (events: {})", kind, ipc::event_names()));
      }
      subscribe.events.push_back(kind);
    }
    inv.action = Action::Watch;
    inv.command = std::move(subscribe);
    return inv;
  }
  if (sub == "daemon") {
    if (auto extra = no_operands(sub, operands)) return std::unexpected(*extra);
    inv.action = Action::Daemon;
    return inv;
  }
  return std::unexpected(fmt::format("unknown command `{}`", sub));
}

std::string_view help_text() {
  return R"(mirrel: clipboard history for X11

Usage: mirrel COMMAND [ARGUMENTS] [--json]

Commands:
  daemon                     run the clipboard daemon in the foreground
  history [--limit N]        list the newest entries (N defaults to 20; 0 lists all)
  search QUERY [--limit N]   list entries whose text or source contains QUERY (N as for history)
  pinned                     list the pinned entries
  copy [TEXT]                put TEXT, or all of standard input, on the clipboard
  copy-image FILE            put a PNG, JPEG, GIF, WebP, BMP or TIFF image on the clipboard
  paste                      print the clipboard's text (a line feed is added only on a terminal)
  select ID                  put entry ID back on the clipboard
  delete ID                  remove entry ID from the history
  show ID                    print entry ID's whole text, or an image's bytes when piped (a
                             terminal gets its type and size); the clipboard is left alone
  pin ID / unpin ID          keep entry ID when the history is trimmed (clear-history removes it
                             unless --keep-pinned is given) / stop keeping it
  clear                      clear the clipboard (the history stays; no `cleared` event is sent)
  clear-history [--keep-pinned]
                             remove every entry, or every entry that is not pinned
  status                     show the daemon's state as "key: value" lines
  reload                     make the daemon read its configuration file again
  quit                       stop the daemon
  watch [EVENT...]           print events as they happen until the daemon stops; EVENT is one of
                             added, selected, deleted, pinned, unpinned, cleared (default: all)

Options:
  --json                     print the daemon's reply line as it came (for watch: each event line)
  -h, --help                 print this help
  -V, --version              print the version
  --                         treat every later argument as an operand (a TEXT or QUERY starting with -)

Lists show the ID, a * for pinned entries, the type, the time (the daemon's local time, without an
offset), the source window's class and the preview. Standard output carries only what a command
prints; failures are reported on standard error as "Error: ..." with exit status 1, and log
records (MIRREL_LOG) go to standard error too.
)";
}

}  // namespace mirrel::cli
