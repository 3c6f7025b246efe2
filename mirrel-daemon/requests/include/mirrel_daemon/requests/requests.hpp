// The daemon's requests as one unit: what each request kind does to the history, the clipboard
// and the subscribers, and the reply it gets. It knows no X connection and no socket: it acts
// through the ports below, which the daemon fills with its owner, monitor and server, and tests
// with fakes.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel/ipc/event_kind.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/history/search_reader.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/recording/recording_rules.hpp"
#include "mirrel_daemon/socket/server.hpp"

namespace mirrel::daemon {

/// The clipboard as requests use it: the daemon's selection owner and monitor, or a fake.
class RequestClipboard {
 public:
  virtual ~RequestClipboard() = default;
  /// Makes `content` what CLIPBOARD holds; `done` is called once, later, never from within.
  virtual void take(std::shared_ptr<const Content> content, std::function<void(std::expected<void, Error>)> done) = 0;
  /// Empties CLIPBOARD, whoever holds it.
  virtual std::expected<void, Error> clear() = 0;
  /// The history was cleared: no recorded content is to come back on CLIPBOARD when its owner goes.
  virtual void forget_recorded() = 0;
  /// Reads the text CLIPBOARD holds now; `done` is called once, later, never from within. The
  /// number names the paste for `cancel_paste`.
  virtual std::uint64_t paste(std::function<void(std::expected<std::string, Error>)> done) = 0;
  /// The paste's client is gone: its `done` is never called.
  virtual void cancel_paste(std::uint64_t paste) = 0;
};

/// Events to the subscribers.
class EventPublisher {
 public:
  virtual ~EventPublisher() = default;
  /// Sends `fields` with the kind's `event` member to the subscribers that want the kind.
  virtual void publish(ipc::EventKind kind, nlohmann::json fields) = 0;
};

/// Where replies go: the socket server (see `Server::reply` and its kin), or a fake.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void reply(ClientId client, const ipc::protocol::Response& response) = 0;
  /// A successful reply already written as one compact JSON text.
  virtual void reply_text(ClientId client, std::string response_text) = 0;
  /// Replies, then sends the client the events of `kinds` (empty: all) until it closes.
  virtual void reply_and_subscribe(ClientId client, const ipc::protocol::Response& response,
                                   std::vector<std::string> kinds) = 0;
};

/// What only the daemon as a whole does: its own part of `status`, `reload` and `quit`.
class DaemonControl {
 public:
  virtual ~DaemonControl() = default;
  /// The members of `status` that the history does not know (what is watched, the socket, ...).
  virtual nlohmann::json status() = 0;
  /// Reads the configuration again and applies it, `Requests::set_limits` included.
  virtual std::expected<void, Error> reload() = 0;
  /// Stops the daemon once the replies in flight are written.
  virtual void stop() = 0;
};

/// The purge that a removal leaves (see `Store::purge_slice`), run by the daemon's loop in short
/// slices with other clients served between them, or a fake.
class RemovalPurge {
 public:
  virtual ~RemovalPurge() = default;
  /// Calls `done` once the pending purge is finished, or once waiting longer would let the
  /// client's reply time out (the rest is then finished in the background); from within when
  /// there is nothing left to do after a first slice.
  virtual void when_purged(std::function<void()> done) = 0;
};

/// The bounds a `copy` or `copy_image` is held to.
struct RequestLimits {
  std::uint64_t max_text_bytes = 0;
  std::uint64_t max_image_bytes = 0;
};

/// Everything a request acts through, owned by the daemon; each must outlive the `Requests`.
struct RequestPorts {
  Store& store;
  RecordingRules& rules;
  RequestClipboard& clipboard;
  EventPublisher& events;
  ReplySink& replies;
  DaemonControl& control;
  RemovalPurge& purges;
};

/// Carries out requests and replies to each exactly once (or not at all when its client went).
/// The socket server hands it every request line. Single threaded: every member is called from
/// the daemon's loop.
class Requests final : public RequestHandler {
 public:
  Requests(RequestPorts ports, RequestLimits limits);
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  /// The request line of `client` as the server read it.
  void on_request(ClientId client, std::expected<ipc::protocol::Command, ipc::protocol::ReadError> command) override;
  /// `client` went while its request awaited its reply: its paste or queued search is dropped.
  void on_closed(ClientId client) override;
  /// After a reload.
  void set_limits(RequestLimits limits);

  /// Answers `search` through `reader`, beside the loop, instead of on it.
  void search_beside(std::unique_ptr<SearchReader> reader);
  /// Readable while searches finished beside the loop wait for `answer_searches`; -1 without a reader.
  int searches_fd() const;
  /// Replies to the searches the reader finished.
  void answer_searches();
  /// At the stop: the searches left are interrupted and their clients told so.
  void stop_searches();

 private:
  void copy(ClientId client, Content content);
  void copy_image(ClientId client, const ipc::protocol::CopyImage& request);
  void paste(ClientId client);
  void select(ClientId client, std::uint64_t id);
  void search(ClientId client, const ipc::protocol::Search& request);
  // Entry `id`'s picture, or null when it has none; an error for an unknown id.
  void thumbnail(ClientId client, std::uint64_t id);
  void status(ClientId client);
  void answer_entries(ClientId client, std::expected<std::vector<ipc::protocol::EntryInfo>, Error> entries);
  void reply_error(ClientId client, std::string text);
  void reply_data(ClientId client, nlohmann::json data);

  RequestPorts ports_;
  RequestLimits limits_;
  std::unique_ptr<SearchReader> searches_;              // none: searched on the loop (an in-memory history)
  std::unordered_map<ClientId, std::uint64_t> pastes_;  // the paste each client waits for
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

/// An entry list as reply text: whatever is not UTF-8 is repaired and every field is bounded,
/// so that no stored entry can make the reply unreadable or too long to read.
std::string entries_reply(std::vector<ipc::protocol::EntryInfo> entries);

}  // namespace mirrel::daemon
