// The daemon's search for what the user types, one request at a time, never holding the loop.
#pragma once

#include <poll.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list.hpp"
#include "mirrel/ipc/client.hpp"
#include "mirrel/ipc/pending_request.hpp"

namespace mirrel_picker {

/// Asks the daemon's `search` (at most 100 results) for the latest query. At most one request is
/// under way: a query typed meanwhile waits for it and is sent next, and the reply of a query
/// that is no longer the latest is dropped. Failures are logged (target `mirrel_picker::search`)
/// and leave the caller's list as it is; each request is bounded by its options' timeout.
class HistorySearch {
 public:
  explicit HistorySearch(std::filesystem::path socket, mirrel::ipc::client::ClientOptions options = default_options());

  /// The query changed (or what it matches may have): any reply still to come is stale from
  /// now on. An empty query needs no search.
  void want(std::string_view query);

  /// Starts, advances or ends the request without blocking. The results of the latest query,
  /// once they have come.
  std::optional<std::vector<ClipboardItem>> pump();

  /// The socket to wait on and for what, while a request is under way.
  std::optional<pollfd> waiting() const;

  /// A search reply is a hundred previews: far below the history's cap, and cheap to read between
  /// two frames.
  static mirrel::ipc::client::ClientOptions default_options();

 private:
  struct InFlight {
    mirrel::ipc::client::PendingRequest request;
    std::uint64_t generation;
  };

  void start();
  void report(std::string_view problem);

  std::filesystem::path socket_;
  mirrel::ipc::client::ClientOptions options_;
  // The latest query still waiting for its results, and the count of queries wanted so far.
  std::optional<std::string> wanted_;
  std::uint64_t generation_ = 0;
  std::optional<InFlight> in_flight_;
  // The last problem logged at WARN, so a daemon that keeps failing is not reported per key.
  std::string last_problem_;
};

}  // namespace mirrel_picker
