// A move-only owner for server-side X resources (windows, colormaps, graphics contexts), so the
// classes that hold them need no hand-written moves or destructors.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <utility>

namespace panekit_x11 {

/// Owns the X resource `id` on a shared connection and queues `Free(conn, id)` when released
/// (a request without reply; nothing is flushed, and on a broken connection libxcb drops it).
/// Move-only; an empty owner (made by default or moved from) frees nothing and holds `Id{}`.
template <class Id, auto Free>
class XResource {
 public:
  XResource() = default;
  /// Takes over `id`, keeping the connection open until the resource is freed.
  XResource(std::shared_ptr<xcb_connection_t> conn, Id id) noexcept : conn_(std::move(conn)), id_(id) {}

  XResource(XResource&& other) noexcept : conn_(std::move(other.conn_)), id_(std::exchange(other.id_, Id{})) {}
  XResource& operator=(XResource&& other) noexcept {
    if (this != &other) {
      reset();
      conn_ = std::move(other.conn_);
      id_ = std::exchange(other.id_, Id{});
    }
    return *this;
  }
  XResource(const XResource&) = delete;
  XResource& operator=(const XResource&) = delete;
  ~XResource() { reset(); }

  /// The owned id, `Id{}` when empty.
  const Id& get() const noexcept { return id_; }
  /// Whether a resource is owned.
  explicit operator bool() const noexcept { return conn_ != nullptr; }

  /// Frees the resource now, leaving the owner empty.
  void reset() noexcept {
    if (conn_) Free(conn_.get(), id_);
    conn_.reset();
    id_ = Id{};
  }

 private:
  std::shared_ptr<xcb_connection_t> conn_;  // null when empty
  Id id_{};
};

namespace detail {
// FreeGC's cookie carries nothing worth keeping: the request has no reply.
inline void free_gc(xcb_connection_t* conn, xcb_gcontext_t gc) noexcept { xcb_free_gc(conn, gc); }
}  // namespace detail

/// A graphics context; FreeGC is queued when it is released.
using GraphicsContext = XResource<xcb_gcontext_t, detail::free_gc>;

}  // namespace panekit_x11
