// Running one `mirrel` command: parse, reach the daemon, print its answer or the failure.
#include "mirrel_cli/cli.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <istream>
#include <ostream>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "mirrel/image_type.hpp"
#include "mirrel/ipc/client.hpp"
#include "mirrel/version.hpp"
#include "mirrel_cli/cli_args.hpp"
#include "mirrel_cli/cli_format.hpp"
#include "mirrel_cli/cli_input.hpp"

namespace mirrel::cli {

namespace proto = ipc::protocol;

namespace {

using Action = Invocation::Action;

Error json_error(std::string description) { return Error::json(ForeignError{"Json", std::move(description), {}, {}}); }

int report(std::ostream& err, const Error& error) {
  err << failure_report(error) << std::flush;
  return 1;
}

// Reaching the daemon failed: say where it was looked for and how to start it.
int report(std::ostream& err, const Error& error, const CliEnvironment& env) {
  if (error.kind() != ErrorKind::DaemonNotRunning) return report(err, error);
  err << fmt::format(
             "Error: daemon not running: nothing answers at {}\n\n"
             "Start it with `systemctl --user start mirrel` or `mirrel daemon &` in the graphical session.\n",
             fit(env.config.socket_path().string(), std::string::npos))
      << std::flush;
  return 1;
}

int refused(std::ostream& err, const proto::Response& response) {
  err << "Error: " << fit(response.error.value_or("the daemon refused the request"), std::string::npos) << '\n'
      << std::flush;
  return 1;
}

int written(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return 0;
  err << "Error: standard output could not be written\n" << std::flush;
  return 1;
}

// `paste` answers with the clipboard's text: the daemon converts the selection to text only.
std::expected<std::string, Error> pasted(const nlohmann::json& data, bool terminal) {
  if (data.is_null()) return std::string();
  if (!data.is_string()) return std::unexpected(json_error("the reply to paste holds no text"));
  return paste_output(data.get<std::string>(), terminal);
}

// `show` prints the entry's text as `paste` would, or an image's bytes; a terminal is told the
// image's type and size instead of receiving its bytes.
std::expected<std::string, Error> shown(const nlohmann::json& data, bool terminal) {
  auto entry = proto::read_shown_entry(data);
  if (!entry) return std::unexpected(json_error(entry.error().description));
  if (!entry->image) return paste_output(std::move(entry->bytes), terminal);
  if (!terminal) return std::move(entry->bytes);
  return fmt::format("{} image, {} bytes (pipe it to a file or a program to get them)\n",
                     fit(entry->mime_type, std::string::npos), entry->bytes.size());
}

// The answer to a successful request, as the subcommand shows it to a person.
std::expected<std::string, Error> answer_text(const Invocation& inv, const proto::Response& response,
                                              const CliEnvironment& env) {
  const nlohmann::json data = response.data.value_or(nullptr);
  const bool list = inv.subcommand == "history" || inv.subcommand == "pinned" || inv.subcommand == "search";
  if (list) {
    auto entries = proto::read_history(data);
    if (!entries) return std::unexpected(json_error(entries.error().description));
    if (entries->empty()) {
      if (inv.subcommand == "search") return std::string("No matches.\n");
      return std::string(inv.subcommand == "pinned" ? "No pinned entries.\n" : "No entries.\n");
    }
    return format_entries(*entries, env.stdout_is_terminal ? env.terminal_width : std::nullopt);
  }
  if (inv.subcommand == "paste") return pasted(data, env.stdout_is_terminal);
  if (inv.subcommand == "show") return shown(data, env.stdout_is_terminal);
  return format_fields(data);
}

int exchange(const Invocation& inv, const proto::Command& command, const CliEnvironment& env, std::ostream& out,
             std::ostream& err) {
  ipc::client::ClientOptions options;
  // The daemon bounds one entry's reply to 96 MiB; room to spare.
  if (std::holds_alternative<proto::Show>(command)) options.max_reply_bytes = 192 * 1024 * 1024;
  if (inv.json) {
    // The line as the daemon wrote it: its members in the daemon's order, not re-serialized.
    auto reply = ipc::client::send_command_line(env.config.socket_path(), command, options);
    if (!reply) return report(err, reply.error(), env);
    out << reply->line << '\n';
    const int status = written(out, err);
    return reply->response.success ? status : 1;
  }
  auto response = ipc::client::send_command_blocking(env.config.socket_path(), command, options);
  if (!response) return report(err, response.error(), env);
  if (!response->success) return refused(err, *response);
  auto text = answer_text(inv, *response, env);
  if (!text) return report(err, text.error());
  out << *text;
  return written(out, err);
}

int copy_text(const Invocation& inv, std::istream& in, const CliEnvironment& env, std::ostream& out,
              std::ostream& err) {
  const std::uint64_t max = env.config.behavior.max_length;
  std::string text;
  if (inv.text) {
    if (inv.text->size() > max) {
      return report(err, Error::other(fmt::format(
                             "the text is larger than behavior.max_length ({} bytes); raise behavior.max_length "
                             "in the configuration file to copy it",
                             max)));
    }
    text = *inv.text;
  } else {
    auto read = read_stream(in, max, "behavior.max_length");
    if (!read) return report(err, read.error());
    text = std::move(*read);
  }
  // As for a copy made in any program: bytes that are not UTF-8 become U+FFFD.
  if (!is_utf8(text)) text = base::utf8::decode_lossy(text);
  return exchange(inv, proto::Copy{std::move(text)}, env, out, err);
}

int copy_image(const Invocation& inv, const CliEnvironment& env, std::ostream& out, std::ostream& err) {
  auto bytes = read_file(inv.file, env.config.behavior.max_image_size, "behavior.max_image_size");
  if (!bytes) return report(err, bytes.error());
  const auto mime = mirrel::image_mime_type(*bytes);
  if (!mime) {
    return report(err, Error::other(fmt::format("{} is not a PNG, JPEG, GIF, WebP, BMP or TIFF image", inv.file)));
  }
  return exchange(inv, proto::CopyImage{base::base64_encode(*bytes), std::string(*mime)}, env, out, err);
}

// The reply first (a refusal ends the command), then events until the daemon closes.
int watch(const Invocation& inv, const CliEnvironment& env, std::ostream& out, std::ostream& err) {
  auto subscription =
      ipc::client::Subscription::open(env.config.socket_path(), std::get<proto::Subscribe>(inv.command));
  if (!subscription) return report(err, subscription.error(), env);
  if (!subscription->reply().success) return refused(err, subscription->reply());
  for (;;) {
    auto line = subscription->next_event();
    if (!line) return report(err, line.error());
    if (!*line) return written(out, err);
    out << (inv.json ? **line : format_event(**line)) << '\n' << std::flush;
    if (!out) return written(out, err);
  }
}

}  // namespace

CliEnvironment process_environment() {
  CliEnvironment env;
  env.config = config::Config::load_default();
  env.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  winsize size{};
  if (env.stdout_is_terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    env.terminal_width = size.ws_col;
  }
  return env;
}

int run_cli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
            const std::function<int()>& run_daemon) {
  return run_cli(args, in, out, err, run_daemon, process_environment);
}

int run_cli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
            const std::function<int()>& run_daemon, const std::function<CliEnvironment()>& environment) {
  auto inv = parse_args(args);
  if (!inv) {
    err << usage_report(inv.error()) << std::flush;
    return 1;
  }
  switch (inv->action) {
    case Action::Help: out << help_text(); return written(out, err);
    case Action::Version: out << "mirrel " << version() << '\n'; return written(out, err);
    case Action::Daemon: return run_daemon();
    case Action::Request: return exchange(*inv, inv->command, environment(), out, err);
    case Action::Copy: return copy_text(*inv, in, environment(), out, err);
    case Action::CopyImage: return copy_image(*inv, environment(), out, err);
    case Action::Watch: return watch(*inv, environment(), out, err);
  }
  return 1;
}

}  // namespace mirrel::cli
