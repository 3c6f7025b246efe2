// One X client of the clipboard harness: a connection and a window that owns selections the way an
// ordinary application does (real timestamps, TARGETS, INCR for large data) and logs every request
// a clipboard manager makes, and that can also ask for a selection as a requestor.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/monotonic.hpp"
#include "panekit_x11/reply.hpp"

namespace clipboard_bench {

/// The atoms the harness names, interned once per connection.
struct Atoms {
  xcb_atom_t clipboard = 0;
  xcb_atom_t primary = 0;
  xcb_atom_t targets = 0;
  xcb_atom_t timestamp = 0;
  xcb_atom_t multiple = 0;
  xcb_atom_t incr = 0;
  xcb_atom_t atom = 0;
  xcb_atom_t integer = 0;
  xcb_atom_t utf8_string = 0;
  xcb_atom_t text_plain_utf8 = 0;
  xcb_atom_t text_plain = 0;
  xcb_atom_t text = 0;
  xcb_atom_t string = 0;
  xcb_atom_t image_png = 0;
  xcb_atom_t password_hint = 0;  // "x-kde-passwordManagerHint"
  xcb_atom_t transfer = 0;       // where conversions we ask for land on our window
  xcb_atom_t clock = 0;          // touched on our window to learn the server time
};

enum class ContentKind { Text, Png };

/// What the client offers on a selection; `id` tells the contents of one scenario apart.
struct Content {
  std::uint64_t id = 0;
  ContentKind kind = ContentKind::Text;
  std::shared_ptr<const std::string> bytes;
  /// Offer "x-kde-passwordManagerHint" = "secret" beside the text, as password managers do.
  bool password_hint = false;
};

/// One SelectionRequest the client received and how its answer went.
struct RequestRecord {
  std::int64_t at_ns = 0;  // when the request was read
  xcb_atom_t selection = 0;
  xcb_atom_t target = 0;
  std::uint64_t content_id = 0;  // the content current when it was served (0: none)
  bool content_target = false;   // a text target for text, image/png for an image
  bool refused = false;
  bool incr = false;
  bool completed = false;            // the requestor took all of it (or, unseen, the reply went out)
  std::int64_t end_ns = 0;           // when it took the last of it
  std::int64_t longest_wait_ns = 0;  // longest time the requestor left a chunk of ours unread
};

/// A selection read as a requestor.
struct ReadResult {
  xcb_atom_t type = 0;
  std::string data;
};

/// Why a read gave nothing.
enum class ReadFailure { Refused, TimedOut, Broken };

/// Largest property written at once; more is handed over by INCR in chunks of this size. 256 KiB
/// is the largest request a server without BIG-REQUESTS takes, and what toolkits use.
inline constexpr std::size_t incr_chunk_bytes = 256 * 1024;

/// Move-only: the connection closes with the owner.
class SelectionClient {
 public:
  /// Connects to `display` and creates the client's unmapped window.
  static std::expected<SelectionClient, std::string> connect(const std::string& display);

  const Atoms& atoms() const { return atoms_; }
  int fd() const;
  xcb_window_t window() const { return window_; }
  bool broken() const;

  /// A current server timestamp, learnt from the PropertyNotify of an empty append to our window.
  std::optional<xcb_timestamp_t> server_time(std::int64_t deadline_ns);

  /// Takes `selection` with `content` at a fresh server time; returns the monotonic time just
  /// before the request left, or nothing when the server could not be asked.
  std::optional<std::int64_t> own(xcb_atom_t selection, Content content);

  /// Whether we still own `selection` as far as SelectionClear has told us.
  bool owns(xcb_atom_t selection) const { return offers_.contains(selection); }

  /// Leaves by destroying the window; the connection stays open.
  void destroy_window();

  /// Leaves by closing the connection.
  void disconnect();

  /// Reads and handles every event that has arrived, and ends stalled transfers.
  void dispatch();

  /// Asks for `selection` as `target` and reads it, by INCR when the owner hands it so, handling
  /// the events of our own connection and of `others` meanwhile (an owner in this process must
  /// serve while we wait). Bounded by `deadline_ns`.
  std::expected<ReadResult, ReadFailure> read(xcb_atom_t selection, xcb_atom_t target, std::int64_t deadline_ns,
                                              std::span<SelectionClient* const> others = {});

  /// The current owner window of `selection` (one round trip); 0 for none or on failure.
  xcb_window_t owner_of(xcb_atom_t selection);

  /// The name of `atom` (one round trip), for logs.
  std::string atom_name(xcb_atom_t atom);

  const std::vector<RequestRecord>& requests() const { return requests_; }
  /// Whether any INCR or delete watch is still open.
  bool transfers_open() const { return !watches_.empty(); }

 private:
  struct Offer {
    Content content;
    xcb_timestamp_t since = 0;
  };
  // A property we wrote on a requestor's window that we wait to see deleted.
  struct Watch {
    std::size_t record = 0;
    std::shared_ptr<const std::string> bytes;  // INCR only: what remains to send comes from here
    std::size_t offset = 0;
    xcb_atom_t type = 0;
    bool incr = false;
    bool sent_last = false;  // the zero-length chunk that ends an INCR transfer is written
    std::int64_t written_ns = 0;
  };
  using WatchKey = std::pair<xcb_window_t, xcb_atom_t>;

  SelectionClient(xcb_connection_t* conn, xcb_window_t root);
  void handle(const xcb_generic_event_t& event);
  void serve(const xcb_selection_request_event_t& request);
  void on_property_deleted(xcb_window_t window, xcb_atom_t property, std::int64_t now);
  void expire(std::int64_t now);
  std::vector<xcb_atom_t> offered_targets(const Content& content) const;
  bool wait_for(std::int64_t deadline_ns, const std::function<bool()>& done,
                std::span<SelectionClient* const> others = {});

  using ConnectionPtr = std::unique_ptr<xcb_connection_t, base::CDeleter<xcb_disconnect>>;

  ConnectionPtr conn_;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  Atoms atoms_;
  std::map<xcb_atom_t, Offer> offers_;
  std::vector<RequestRecord> requests_;
  std::map<WatchKey, Watch> watches_;
  // Requestor side: what the last SelectionNotify and PropertyNotify on our window said.
  std::optional<xcb_selection_notify_event_t> notify_;
  bool transfer_new_value_ = false;
  std::optional<xcb_timestamp_t> clock_time_;
};

/// Handles the events of every client until `done()` holds or `until_ns` passes; true if done.
bool pump_until(std::span<SelectionClient* const> clients, std::int64_t until_ns, const std::function<bool()>& done);

/// `pump_until` with nothing to wait for: serves requests until `until_ns`.
void pump_for(std::span<SelectionClient* const> clients, std::int64_t until_ns);

}  // namespace clipboard_bench
