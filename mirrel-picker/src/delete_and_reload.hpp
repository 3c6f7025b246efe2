// The Delete key's requests, sent and read between frames so that a slow daemon never holds the
// loop (and with it the grabbed keyboard).
#pragma once

#include <poll.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "failure.hpp"
#include "list.hpp"
#include "mirrel/ipc/client.hpp"
#include "mirrel/ipc/pending_request.hpp"

namespace mirrel_picker {

/// `delete` with an entry's id, then `history` to reload the list, one request after the other,
/// each bounded by the client's timeout. Neither the reply nor a failure of the delete matters:
/// the reload shows the outcome. One deletion at a time; the caller keeps later keys until it has
/// ended, so the requests and their effects come in the order of the key presses.
class DeleteAndReload {
 public:
  explicit DeleteAndReload(std::filesystem::path socket, mirrel::ipc::client::ClientOptions options = {})
      : socket_(std::move(socket)), options_(options) {}

  /// Sends `delete` for `id`; only when not `busy`.
  void start(std::uint64_t id);
  /// Whether a deletion or its reload is under way.
  bool busy() const { return step_ != Step::Idle; }
  /// The socket to wait on and for what, while busy.
  std::optional<pollfd> waiting() const;

  struct Done {
    /// The reloaded history; nothing when the reload failed and the list stays as it was.
    std::optional<std::vector<ClipboardItem>> reloaded;
  };
  /// Moves the requests on without blocking; once the reload has ended, its outcome.
  std::optional<Done> pump();

 private:
  enum class Step { Idle, Deleting, Reloading };

  void start_reload();

  std::filesystem::path socket_;
  mirrel::ipc::client::ClientOptions options_;
  Step step_ = Step::Idle;
  std::optional<mirrel::ipc::client::PendingRequest> request_;
};

/// The list a `history` reply gives, as the start-up fetch reads it: a refusal or a reply without
/// data is an empty list, data that is not a list of entries a JSON error.
std::expected<std::vector<ClipboardItem>, AnyError> items_from_history_reply(mirrel::ipc::protocol::HistoryReply reply);

}  // namespace mirrel_picker
