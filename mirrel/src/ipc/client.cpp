// The request/reply exchange with the daemon, and the subscription that stays open for events.
#include "mirrel/ipc/client.hpp"

#include <utility>

#include "connection.hpp"

namespace mirrel::ipc::client {

namespace {

using detail::Clock;

// One exchange up to the reply line, which is not checked yet; empty when the daemon closed
// without writing one.
std::expected<std::string, Error> exchange(const std::filesystem::path& path, const protocol::Command& command,
                                           const ClientOptions& options) {
  auto socket = detail::connect_to_daemon(path, Clock::now() + options.timeout);
  if (!socket) return std::unexpected(socket.error());
  if (auto error = detail::send_request(socket->get(), command, Clock::now() + options.timeout)) {
    return std::unexpected(*error);
  }
  // Whatever the daemon sends after the line is never used.
  detail::LineReader reader(socket->get(), options.max_reply_bytes, "reply line");
  auto line = reader.next(Clock::now() + options.timeout);
  if (!line) return std::unexpected(line.error());
  return std::move(*line).value_or(std::string());
}

}  // namespace

std::expected<protocol::Response, Error> send_command(const std::filesystem::path& path,
                                                      const protocol::Command& command, const ClientOptions& options) {
  auto line = exchange(path, command, options);
  if (!line) return std::unexpected(line.error());
  return detail::read_reply(*line);
}

std::expected<protocol::Response, Error> send_command_blocking(const std::filesystem::path& path,
                                                               const protocol::Command& command,
                                                               const ClientOptions& options) {
  // The exchange already blocks on poll() on this thread, so there is no loop to set up here.
  return send_command(path, command, options);
}

std::expected<ReplyLine, Error> send_command_line(const std::filesystem::path& path, const protocol::Command& command,
                                                  const ClientOptions& options) {
  auto line = exchange(path, command, options);
  if (!line) return std::unexpected(line.error());
  auto response = detail::read_reply(*line);
  if (!response) return std::unexpected(response.error());
  // Checked as UTF-8 by the read above.
  return ReplyLine{std::move(*response), std::string(*detail::reply_text(*line))};
}

std::expected<protocol::HistoryReply, Error> send_history_blocking(const std::filesystem::path& path,
                                                                   std::uint64_t limit, const ClientOptions& options) {
  auto line = exchange(path, protocol::History{limit}, options);
  if (!line) return std::unexpected(line.error());
  auto text = detail::reply_text(*line);
  if (!text) return std::unexpected(text.error());
  auto reply = protocol::read_history_reply(*text);
  if (!reply) return std::unexpected(detail::json_error(reply.error()));
  return std::move(*reply);
}

struct Subscription::State {
  base::UniqueFd socket;
  detail::LineReader reader;
  protocol::Response reply;
};

Subscription::Subscription(std::unique_ptr<State> state) : state_(std::move(state)) {}
Subscription::Subscription(Subscription&&) noexcept = default;
Subscription& Subscription::operator=(Subscription&&) noexcept = default;
Subscription::~Subscription() = default;

std::expected<Subscription, Error> Subscription::open(const std::filesystem::path& path,
                                                      const protocol::Subscribe& request,
                                                      const SubscribeOptions& options) {
  const auto deadline = Clock::now() + options.timeout;
  auto socket = detail::connect_to_daemon(path, deadline);
  if (!socket) return std::unexpected(socket.error());
  if (auto error = detail::send_request(socket->get(), request, deadline)) return std::unexpected(*error);
  const int fd = socket->get();
  auto state = std::make_unique<State>(
      State{std::move(*socket), detail::LineReader(fd, options.max_line_bytes, "line from the daemon"), {}});
  auto line = state->reader.next(deadline);
  if (!line) return std::unexpected(line.error());
  if (!*line) {
    return std::unexpected(Error::io(ForeignError::invalid_data("the daemon closed the connection without replying")));
  }
  auto reply = detail::read_reply(**line);
  if (!reply) return std::unexpected(reply.error());
  state->reply = std::move(*reply);
  return Subscription(std::move(state));
}

const protocol::Response& Subscription::reply() const { return state_->reply; }

std::expected<std::optional<std::string>, Error> Subscription::next_event() {
  return state_->reader.next(std::nullopt);
}

}  // namespace mirrel::ipc::client
