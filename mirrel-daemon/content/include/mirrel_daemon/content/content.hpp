// What a selection holds or a history entry keeps: a UTF-8 text or an encoded image.
#pragma once

#include <chrono>
#include <string>

namespace mirrel::daemon {

/// The daemon's one clock for deadlines and timers.
using Clock = std::chrono::steady_clock;

enum class ContentKind { Text, Image };

/// Content of one kind: for text, `bytes` is valid UTF-8 and `mime_type` is
/// "text/plain;charset=utf-8"; for an image, `bytes` is the encoded file and `mime_type` its type
/// (e.g. "image/png").
struct Content {
  ContentKind kind = ContentKind::Text;
  std::string mime_type = "text/plain;charset=utf-8";
  std::string bytes;

  static Content text(std::string utf8) { return {ContentKind::Text, "text/plain;charset=utf-8", std::move(utf8)}; }
  static Content image(std::string mime, std::string data) {
    return {ContentKind::Image, std::move(mime), std::move(data)};
  }

  friend bool operator==(const Content&, const Content&) = default;
};

/// The wire name of a kind: "text" or "image".
inline const char* content_type_name(ContentKind kind) { return kind == ContentKind::Image ? "image" : "text"; }

}  // namespace mirrel::daemon
