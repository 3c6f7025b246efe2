// Base64 with the standard alphabet and padding, as images travel in requests and replies.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace base {

/// The standard-alphabet encoding of `bytes`, padded with '=' to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

/// Decodes padded standard-alphabet base64 with no white space; the error text says what is
/// wrong and where, e.g. "invalid base64 character '*' at offset 5".
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace base
