// The socket server: accepting, reading one request line, writing replies and events, all by
// readiness on the daemon's poll loop, with every client bounded in time and memory.
#include "mirrel_daemon/socket/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "base/unique_fd.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"
#include "mirrel_daemon/socket/socket_file.hpp"
#include "server_state.hpp"

namespace mirrel::daemon {

using namespace server_parts;

std::size_t Client::queued() const { return out.size() - sent; }

bool Client::wants(std::string_view kind) const {
  return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string server_parts::reply_line(const proto::Response& response) { return proto::write_response(response) + '\n'; }

Client* Server::State::find(ClientId id) {
  const auto it = fds.find(id);
  return it == fds.end() ? nullptr : &clients.at(it->second);
}

void Server::State::drop(int fd) {
  const auto it = clients.find(fd);
  if (it == clients.end()) return;
  held -= it->second.in.size();
  if (it->second.phase == Phase::Awaiting) closed.push_back(it->second.id);
  fds.erase(it->second.id);
  clients.erase(it);
}

void Server::State::tell_closed() {
  for (const ClientId id : std::exchange(closed, {})) {
    if (handler) handler->on_closed(id);
  }
}

void Server::State::accept_all(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerWakeUp; ++i) {
    base::UniqueFd fd(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      base::log::warn(log_target, "accepting a connection failed: {}", std::strerror(errno));
      accept_retry = now + kAcceptRetry;
      return;
    }
    // The socket file is 0600, but a descriptor can be passed on; only our own user may talk to us.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) continue;
    // A full house gives up its oldest connection that has not sent a whole request yet: idle
    // connections then never keep a real client out for longer than it takes to open new ones.
    if (clients.size() >= options.max_clients && !evict_unfinished()) continue;  // closed unanswered
    const int key = fd.get();
    Client client;
    client.id = next_id++;
    client.fd = std::move(fd);
    client.deadline = now + options.client_timeout;
    fds.emplace(client.id, key);
    clients.emplace(key, std::move(client));
  }
}

bool Server::State::evict_unfinished() {
  const Client* oldest = nullptr;
  for (const auto& [fd, client] : clients) {
    if (client.phase == Phase::Reading && (oldest == nullptr || client.id < oldest->id)) oldest = &client;
  }
  if (oldest == nullptr) return false;
  base::log::debug(log_target, "client {} dropped: every slot is taken and it has sent no request", oldest->id);
  drop(oldest->fd.get());
  return true;
}

std::size_t Server::State::subscribers() const {
  return static_cast<std::size_t>(
      std::count_if(clients.begin(), clients.end(), [](const auto& entry) { return entry.second.subscriber; }));
}

void Server::State::handle(Client& client, short revents, std::vector<Pending>& pending) {
  const int fd = client.fd.get();
  const bool broken = (revents & (POLLERR | POLLNVAL)) != 0;
  switch (client.phase) {
    case Phase::Reading:
      // POLLIN comes with POLLHUP while bytes are left; POLLHUP alone means they are gone too.
      if (revents & POLLIN) {
        read_request(client, pending);
      } else if (broken || (revents & POLLHUP)) {
        drop(fd);
      }
      return;
    case Phase::Awaiting:
      // Nobody is left to read the reply.
      if (broken || (revents & POLLHUP)) drop(fd);
      return;
    case Phase::Replying:
    case Phase::Refusing:
    case Phase::Subscribed:
      if (broken || (revents & POLLHUP)) {
        drop(fd);
        return;
      }
      if (revents & POLLIN) {
        discard_input(client);
        if (!clients.contains(fd)) return;
      }
      if ((revents & POLLOUT) && !flush(client)) drop(fd);
      if (clients.contains(fd) && client.phase == Phase::Refusing && client.queued() == 0 && client.input_done) {
        drop(fd);
      }
      return;
  }
}

void Server::State::read_request(Client& client, std::vector<Pending>& pending) {
  const int fd = client.fd.get();
  const std::size_t limit = options.max_request_bytes;
  bool complete = false;
  for (int i = 0; i < kChunksPerWakeUp && !complete; ++i) {
    // One byte past the limit is enough to tell an over-long line; the budget caps all clients.
    const std::size_t room_line = limit + 1 - client.in.size();
    const std::size_t want = std::min({kChunk, room_line, room_for(client)});
    if (want == 0) return;  // over budget: the bytes wait in the socket until others finish
    // Peek first so that nothing after the line feed is taken off the socket.
    const ssize_t n = ::recv(fd, scratch.data(), want, MSG_PEEK);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) drop(fd);
      return;
    }
    if (n == 0) {
      // The client shut down its writing side: what it sent is its line, if it sent anything.
      if (client.in.empty()) {
        drop(fd);
        return;
      }
      complete = true;
      break;
    }
    const std::string_view peeked(scratch.data(), static_cast<std::size_t>(n));
    const std::size_t newline = peeked.find('\n');
    const std::size_t line_part = newline == std::string_view::npos ? peeked.size() : newline;
    if (client.in.size() + line_part > limit) {
      refuse(client);
      return;
    }
    const std::size_t take = newline == std::string_view::npos ? peeked.size() : newline + 1;
    client.in.append(peeked.substr(0, line_part));
    held += line_part;
    const ssize_t consumed = ::recv(fd, scratch.data(), take, 0);
    if (consumed != static_cast<ssize_t>(take)) {
      drop(fd);
      return;
    }
    complete = newline != std::string_view::npos;
  }
  if (!complete) return;
  std::string line = std::exchange(client.in, {});
  held -= line.size();
  client.phase = Phase::Awaiting;
  pending.emplace_back(client.id, proto::read_command(line));
}

void Server::State::discard_input(Client& client) {
  const int fd = client.fd.get();
  for (int i = 0; i < kChunksPerWakeUp; ++i) {
    const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) drop(fd);
      return;
    }
    if (n == 0) {
      // A subscriber that closed is gone; a refused client has finished sending.
      if (client.phase == Phase::Refusing) {
        client.input_done = true;
      } else {
        drop(fd);
      }
      return;
    }
    if (client.phase == Phase::Refusing && std::memchr(scratch.data(), '\n', static_cast<std::size_t>(n)) != nullptr) {
      client.input_done = true;
      return;
    }
  }
}

void Server::State::refuse(Client& client) {
  held -= client.in.size();
  std::string().swap(client.in);
  client.phase = Phase::Refusing;
  client.out = reply_line(proto::Response{false, std::nullopt, "request too long"});
  client.sent = 0;
  // The client is most likely still writing the rest of its line; the rest is read and thrown
  // away (not kept) so that it can finish writing and then read the refusal.
  if (!flush(client)) drop(client.fd.get());
}

bool Server::State::flush(Client& client) {
  while (client.queued() > 0) {
    const std::size_t size = std::min(client.queued(), kChunk * kChunksPerWakeUp);
    // MSG_NOSIGNAL: a client that has gone is EPIPE here, not a SIGPIPE ending the daemon.
    const ssize_t n = ::send(client.fd.get(), client.out.data() + client.sent, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      client.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  if (client.queued() > 0) {
    // Keep the queue from growing at the front while a slow subscriber catches up.
    if (client.sent >= kChunk && client.sent * 2 >= client.out.size()) {
      client.out.erase(0, client.sent);
      client.sent = 0;
    }
    return true;
  }
  client.out.clear();
  client.sent = 0;
  if (client.out.capacity() > kChunk) std::string().swap(client.out);
  if (client.phase == Phase::Replying) {
    if (!client.subscriber) return false;  // answered: the connection's work is done
    client.phase = Phase::Subscribed;
    client.deadline.reset();
  }
  return true;
}

void Server::State::answer(ClientId id, std::string line, std::optional<std::vector<std::string>> kinds) {
  Client* client = find(id);
  if (client == nullptr || client->phase != Phase::Awaiting) {
    base::log::debug(log_target, "reply for client {} dropped: it is gone or already answered", id);
    return;
  }
  if (kinds && subscribers() >= options.max_subscribers) {
    base::log::debug(log_target, "client {} refused: {} subscribers already", id, options.max_subscribers);
    line = reply_line(proto::Response{false, std::nullopt, "too many subscribers"});
    kinds.reset();
  }
  client->phase = Phase::Replying;
  client->out = std::move(line);
  client->sent = 0;
  if (kinds) {
    client->subscriber = true;
    client->kinds = std::move(*kinds);
  }
  if (!flush(*client)) drop(client->fd.get());
}

// Past half the budget the clients holding the most are no longer read until the total drops,
// so the rest of the budget stays for ordinary short requests; the budget itself is never
// exceeded (see read_request).
std::vector<int> Server::State::held_back() const {
  if (held * 2 < options.max_buffered_bytes) return {};
  std::vector<std::pair<std::size_t, int>> holders;
  for (const auto& [fd, client] : clients) {
    if (client.phase == Phase::Reading && !client.in.empty()) holders.emplace_back(client.in.size(), fd);
  }
  std::sort(holders.begin(), holders.end(), std::greater<>());
  std::vector<int> paused;
  std::size_t rest = held;
  for (const auto& [size, fd] : holders) {
    if (rest * 4 <= options.max_buffered_bytes) break;
    paused.push_back(fd);
    rest -= size;
  }
  std::sort(paused.begin(), paused.end());
  return paused;
}

// What `client` may add to its line now. Checked on every read, not only between polls: within
// one wake-up a few clients sending long lines could otherwise spend the whole budget, and no
// other client would be read until their timeouts.
std::size_t Server::State::room_for(const Client& client) const {
  const std::size_t budget = options.max_buffered_bytes;
  const std::size_t free = budget - std::min(held, budget);
  if (client.in.size() < kShortLine) return std::min(free, kShortLine - client.in.size());
  // The reserve never keeps one line of the longest allowed length from fitting.
  const std::size_t reserve = std::min(budget / 4, budget - (options.max_request_bytes + 1));
  const std::size_t shared = budget - reserve;
  return held < shared ? std::min(free, shared - held) : 0;
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::expected<Server, Error> Server::create(ServerOptions options, RequestHandler* handler) {
  options.max_buffered_bytes = std::max(options.max_buffered_bytes, options.max_request_bytes + 1);
  auto listener = listen_at(options.path);
  if (!listener) return std::unexpected(listener.error());
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->handler = handler;
  state->listener = std::move(*listener);
  return Server(std::move(state));
}

void Server::reply(ClientId client, const proto::Response& response) {
  state_->answer(client, reply_line(response), std::nullopt);
}

void Server::reply_text(ClientId client, std::string response_text) {
  response_text += '\n';
  state_->answer(client, std::move(response_text), std::nullopt);
}

void Server::reply_and_subscribe(ClientId client, const proto::Response& response, std::vector<std::string> kinds) {
  state_->answer(client, reply_line(response), std::move(kinds));
}

void Server::publish(std::string_view kind, std::string_view line) {
  std::vector<int> gone;
  for (auto& [fd, client] : state_->clients) {
    if (!client.subscriber || !client.wants(kind)) continue;
    if (client.queued() + line.size() + 1 > state_->options.max_subscriber_queue_bytes) {
      base::log::debug(log_target, "subscriber {} dropped: it fell {} bytes behind", client.id, client.queued());
      gone.push_back(fd);
      continue;
    }
    const bool was_idle = client.queued() == 0;
    client.out.append(line);
    client.out += '\n';
    // A subscriber still being sent its reply is flushed by the loop; an idle one is written at
    // once, which usually empties the queue without another trip through poll.
    if (was_idle && client.phase == Phase::Subscribed && !state_->flush(client)) gone.push_back(fd);
  }
  for (const int fd : gone) state_->drop(fd);
  // Each queue is small, but many subscribers that never read could still add up.
  std::vector<std::pair<std::size_t, int>> queues;
  std::size_t total = 0;
  for (const auto& [fd, client] : state_->clients) {
    if (!client.subscriber) continue;
    total += client.queued();
    queues.emplace_back(client.queued(), fd);
  }
  if (total <= state_->options.max_queued_event_bytes) return;
  std::sort(queues.begin(), queues.end(), std::greater<>());
  for (const auto& [queued, fd] : queues) {
    if (total <= state_->options.max_queued_event_bytes) break;
    base::log::debug(log_target, "subscriber {} dropped: subscribers hold {} event bytes", state_->clients.at(fd).id,
                     total);
    total -= queued;
    state_->drop(fd);
  }
}

std::vector<pollfd> Server::poll_fds() const {
  const State& s = *state_;
  std::vector<pollfd> out;
  out.reserve(s.clients.size() + 1);
  out.push_back({s.listener.fd.get(), static_cast<short>(s.accept_retry ? 0 : POLLIN), 0});
  const std::vector<int> paused = s.held_back();
  for (const auto& [fd, client] : s.clients) {
    short events = 0;
    switch (client.phase) {
      case Phase::Reading:
        // A client with no room could read nothing, and its readable socket would wake poll at once.
        if (s.room_for(client) > 0 && !std::binary_search(paused.begin(), paused.end(), fd)) events = POLLIN;
        break;
      case Phase::Awaiting: break;
      case Phase::Replying: events = POLLOUT; break;
      case Phase::Refusing:
        if (!client.input_done) events |= POLLIN;
        if (client.queued() > 0) events |= POLLOUT;
        break;
      case Phase::Subscribed:
        events = POLLIN;
        if (client.queued() > 0) events |= POLLOUT;
        break;
    }
    out.push_back({fd, events, 0});
  }
  return out;
}

void Server::on_ready(std::span<const pollfd> ready) {
  State& s = *state_;
  std::vector<Pending> pending;
  bool listener_ready = false;
  // Clients first, the listener last: a descriptor closed here and handed out again by accept
  // must not be mistaken for a later entry of `ready`.
  for (const pollfd& p : ready) {
    if (p.revents == 0) continue;
    if (p.fd == s.listener.fd.get()) {
      listener_ready = true;
      continue;
    }
    const auto it = s.clients.find(p.fd);
    if (it != s.clients.end()) s.handle(it->second, p.revents, pending);
  }
  if (listener_ready) s.accept_all(Clock::now());
  s.tell_closed();
  // Handed over last, as the handler may answer (or publish) at once.
  for (auto& [id, request] : pending) {
    if (s.handler) s.handler->on_request(id, std::move(request));
  }
}

void Server::set_handler(RequestHandler* handler) { state_->handler = handler; }

std::optional<Clock::time_point> Server::next_deadline() const {
  std::optional<Clock::time_point> earliest = state_->accept_retry;
  for (const auto& [fd, client] : state_->clients) {
    if (client.deadline && (!earliest || *client.deadline < *earliest)) earliest = client.deadline;
  }
  return earliest;
}

void Server::on_deadline(Clock::time_point now) {
  State& s = *state_;
  if (s.accept_retry && *s.accept_retry <= now) s.accept_retry.reset();
  std::vector<int> expired;
  for (const auto& [fd, client] : s.clients) {
    if (client.deadline && *client.deadline <= now) expired.push_back(fd);
  }
  for (const int fd : expired) {
    base::log::debug(log_target, "client {} dropped: no complete exchange within {} ms", s.clients.at(fd).id,
                     s.options.client_timeout.count());
    s.drop(fd);
  }
  s.tell_closed();
}

std::size_t Server::client_count() const { return state_->clients.size(); }

bool Server::has_pending_replies() const {
  for (const auto& [fd, client] : state_->clients) {
    if (client.phase == Phase::Awaiting || client.phase == Phase::Replying || client.phase == Phase::Refusing) {
      return true;
    }
  }
  return false;
}

void Server::set_budgets(ServerBudgets budgets) {
  state_->options.max_request_bytes = budgets.max_request_bytes;
  state_->options.max_buffered_bytes = std::max(budgets.max_buffered_bytes, budgets.max_request_bytes + 1);
}

const std::filesystem::path& Server::path() const { return state_->options.path; }

}  // namespace mirrel::daemon
