// The picker's `thumbnail` requests, sent and read between frames, and the pictures they bring.
#include "row_pictures.hpp"

#include <cairo.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/log.hpp"

namespace mirrel_picker {
namespace {

namespace protocol = mirrel::ipc::protocol;

constexpr std::string_view kLogTarget = "mirrel_picker::pictures";
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// cairo reads the picture through this cursor over its bytes.
struct Cursor {
  std::string_view rest;
};

cairo_status_t read_from(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<Cursor*>(closure);
  if (cursor->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cursor->rest.data(), length);
  cursor->rest.remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::expected<panekit_render::SurfacePtr, std::string> decode_picture(std::string_view png) {
  // The header first: cairo would allocate whatever size a PNG claims before reading its pixels.
  if (png.size() < 24 || !png.starts_with(kPngSignature) || png.substr(12, 4) != "IHDR") {
    return std::unexpected("not a PNG");
  }
  const std::uint32_t width = big_endian(png, 16);
  const std::uint32_t height = big_endian(png, 20);
  if (width == 0 || height == 0 || width > protocol::kThumbnailSide || height > protocol::kThumbnailSide) {
    return std::unexpected(fmt::format("a PNG of {}x{} pixels, larger than a picture is", width, height));
  }
  Cursor cursor{png};
  panekit_render::SurfacePtr surface(cairo_image_surface_create_from_png_stream(read_from, &cursor));
  if (const auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(fmt::format("the PNG does not decode: {}", cairo_status_to_string(status)));
  }
  return surface;
}

mirrel::ipc::client::ClientOptions RowPictures::default_options() {
  mirrel::ipc::client::ClientOptions options;
  options.max_reply_bytes = protocol::kMaxThumbnailReplyBytes;
  return options;
}

RowPictures::RowPictures(std::filesystem::path socket, mirrel::ipc::client::ClientOptions options)
    : socket_(std::move(socket)), options_(options) {}

void RowPictures::want(std::span<const ClipboardItem> rows) {
  // Rows on screen go first, in their order; those asked for before and gone from it wait after them.
  std::size_t front = 0;
  for (const ClipboardItem& item : rows) {
    if (item.content_type != "image" || settled_.contains(item.id)) continue;
    if (in_flight_ && in_flight_->id == item.id) continue;
    std::erase(wanted_, item.id);
    wanted_.insert(wanted_.begin() + static_cast<std::ptrdiff_t>(front++), item.id);
  }
  // Never more asked for than kept.
  const std::size_t room = kMostPictures - std::min(kMostPictures, settled_.size() + (in_flight_ ? 1 : 0));
  if (wanted_.size() > room) wanted_.resize(room);
}

bool RowPictures::pump() {
  bool came = false;
  if (in_flight_) {
    auto done = in_flight_->request.advance();
    if (!done) return false;
    const std::uint64_t id = in_flight_->id;
    in_flight_.reset();
    if (!*done) {
      settle_without(id, done->error().message());
    } else if (auto reply = protocol::read_response(**done); !reply) {
      settle_without(id, fmt::format("JSON error: {}", reply.error().description));
    } else if (!reply->success) {
      settle_without(id, fmt::format("the daemon refused: {}", reply->error.value_or("")));
    } else if (auto picture = protocol::read_thumbnail(reply->data); !picture) {
      settle_without(id, picture.error().description);
    } else if (!*picture) {
      settle_without(id, "the daemon keeps none");
    } else if ((*picture)->id != id) {
      settle_without(id, fmt::format("the daemon sent the picture of entry {}", (*picture)->id));
    } else if (auto surface = decode_picture((*picture)->png); !surface) {
      settle_without(id, surface.error());
    } else {
      settled_.emplace(id, std::move(*surface));
      came = true;
    }
  }
  if (!in_flight_ && !wanted_.empty()) start();
  return came;
}

std::optional<pollfd> RowPictures::waiting() const {
  if (!in_flight_) return std::nullopt;
  return pollfd{in_flight_->request.fd(), in_flight_->request.events(), 0};
}

cairo_surface_t* RowPictures::find(std::uint64_t id) const {
  const auto found = settled_.find(id);
  return found == settled_.end() ? nullptr : found->second.get();
}

void RowPictures::start() {
  const std::uint64_t id = wanted_.front();
  wanted_.pop_front();
  auto request = mirrel::ipc::client::PendingRequest::start(socket_, protocol::Thumbnail{id}, options_);
  if (!request) return settle_without(id, request.error().message());
  in_flight_.emplace(InFlight{std::move(*request), id});
}

void RowPictures::settle_without(std::uint64_t id, std::string_view why) {
  base::log::debug(kLogTarget, "Entry {} is shown without its picture: {}", id, why);
  settled_.emplace(id, nullptr);
}

}  // namespace mirrel_picker
