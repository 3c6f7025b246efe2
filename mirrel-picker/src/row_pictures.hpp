// The small pictures of the image rows on screen, asked of the daemon between frames so that a
// slow daemon never holds the loop, and kept decoded for the popup's life.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "list.hpp"
#include "mirrel/ipc/client.hpp"
#include "mirrel/ipc/pending_request.hpp"
#include "panekit_render/surface.hpp"

namespace mirrel_picker {

/// The most entries whose picture is asked for in one popup, pictures and refusals together:
/// far beyond the rows a user scrolls through, and at most 4 MiB of pixels.
inline constexpr std::size_t kMostPictures = 256;

/// The picture in `png`, decoded with cairo once its header shows a PNG of at most
/// `kThumbnailSide` pixels a side; why not otherwise.
std::expected<panekit_render::SurfacePtr, std::string> decode_picture(std::string_view png);

/// Asks the daemon's `thumbnail` for the image rows it is shown, one request at a time, each
/// bounded by its options' timeout and reply size. Every entry is asked once: one whose picture
/// does not come (none kept, a failure, a reply that does not decode) keeps a text-only row, with
/// a DEBUG record (target `mirrel_picker::pictures`).
class RowPictures {
 public:
  explicit RowPictures(std::filesystem::path socket, mirrel::ipc::client::ClientOptions options = default_options());

  /// The rows on screen: their images not asked for yet are asked next, top row first, ahead of
  /// rows that have left the screen.
  void want(std::span<const ClipboardItem> rows);
  /// Starts, advances or ends the request without blocking; true when a picture came.
  bool pump();
  /// The socket to wait on and for what, while a request is under way.
  std::optional<pollfd> waiting() const;
  /// The picture of entry `id`, owned here; null when there is none (yet).
  cairo_surface_t* find(std::uint64_t id) const;

  /// A picture is at most 64 KiB, and its reply that as base64 with a few members.
  static mirrel::ipc::client::ClientOptions default_options();

 private:
  struct InFlight {
    mirrel::ipc::client::PendingRequest request;
    std::uint64_t id;
  };

  void start();
  // `id` gets no picture, for `why`.
  void settle_without(std::uint64_t id, std::string_view why);

  std::filesystem::path socket_;
  mirrel::ipc::client::ClientOptions options_;
  std::deque<std::uint64_t> wanted_;
  std::optional<InFlight> in_flight_;
  // Every entry asked for: its picture, or null once it is known to have none.
  std::unordered_map<std::uint64_t, panekit_render::SurfacePtr> settled_;
};

}  // namespace mirrel_picker
