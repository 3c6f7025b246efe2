// The password managers' mark on a secret copy.
#include "mirrel_daemon/selection/secret_hint.hpp"

#include <algorithm>

namespace mirrel::daemon {

bool is_secret_hint(std::string_view hint) {
  // Owners differ in what they put around the word: a final NUL (C strings), a line feed, a
  // carriage return, spaces; and in its case. None of that makes the data less secret.
  constexpr std::string_view around = std::string_view(" \t\n\r\f\v\0", 7);
  const auto first = hint.find_first_not_of(around);
  if (first == std::string_view::npos) return false;
  hint = hint.substr(first, hint.find_last_not_of(around) - first + 1);
  constexpr std::string_view secret = "secret";
  return std::equal(hint.begin(), hint.end(), secret.begin(), secret.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

}  // namespace mirrel::daemon
