// Server's state: the listener, every client connection and the buffer budget; its members are in server.cpp.
#pragma once

#include <unordered_map>
#include <vector>

#include "base/unique_fd.hpp"
#include "mirrel_daemon/socket/server.hpp"
#include "mirrel_daemon/socket/socket_file.hpp"

namespace mirrel::daemon {

namespace proto = ipc::protocol;

// Named, not anonymous: the server's state (external linkage) is made of them.
namespace server_parts {

constexpr std::string_view log_target = "mirrel::daemon::socket";

// One read or write moves at most this much; a client gets a few of them per wake-up, so one
// large request cannot starve the others.
constexpr std::size_t kChunk = 64 * 1024;
constexpr int kChunksPerWakeUp = 16;
// The first bytes of every line may come from the whole budget; beyond them a line draws only on
// the part of the budget left after a reserve, which keeps room for the short requests nearly all
// clients send however many long lines are being read.
constexpr std::size_t kShortLine = 4096;
// Connections taken per wake-up of the listening socket; the rest wait for the next poll.
constexpr int kAcceptsPerWakeUp = 128;
// Out of descriptors or memory, accepting again at once would spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

enum class Phase {
  Reading,     // collecting the request line
  Awaiting,    // the line was handed over; waiting for the daemon's reply
  Replying,    // writing the reply
  Refusing,    // writing "request too long" while discarding the rest of the line
  Subscribed,  // reply written; receiving events until the client closes
};

struct Client {
  ClientId id = 0;
  base::UniqueFd fd;
  Phase phase = Phase::Reading;
  std::string in;   // the request line so far
  std::string out;  // bytes queued for the client, from `sent` on
  std::size_t sent = 0;
  std::optional<Clock::time_point> deadline;
  bool subscriber = false;
  std::vector<std::string> kinds;  // empty: every kind
  bool input_done = false;         // Refusing: the refused line has ended

  std::size_t queued() const;
  bool wants(std::string_view kind) const;
};

// The line that carries `response` to its client.
std::string reply_line(const proto::Response& response);

}  // namespace server_parts

using Pending = std::pair<ClientId, std::expected<proto::Command, proto::ReadError>>;

struct Server::State {
  ServerOptions options;
  RequestHandler* handler = nullptr;
  Listener listener;
  std::unordered_map<int, server_parts::Client> clients;  // by descriptor
  std::unordered_map<ClientId, int> fds;                  // the descriptor of each live client
  ClientId next_id = 1;
  std::size_t held = 0;  // request bytes buffered in every client's `in`
  std::optional<Clock::time_point> accept_retry;
  std::vector<char> scratch = std::vector<char>(server_parts::kChunk);
  std::vector<ClientId> closed;  // dropped while awaiting their reply, not yet told

  server_parts::Client* find(ClientId id);
  void drop(int fd);
  // Told after the clients are handled, so the daemon never re-enters a drop under way.
  void tell_closed();
  void accept_all(Clock::time_point now);
  bool evict_unfinished();
  std::size_t subscribers() const;
  void handle(server_parts::Client& client, short revents, std::vector<Pending>& pending);
  void read_request(server_parts::Client& client, std::vector<Pending>& pending);
  void discard_input(server_parts::Client& client);
  void refuse(server_parts::Client& client);
  bool flush(server_parts::Client& client);
  void answer(ClientId id, std::string line, std::optional<std::vector<std::string>> kinds);
  std::vector<int> held_back() const;
  std::size_t room_for(const server_parts::Client& client) const;
};

}  // namespace mirrel::daemon
