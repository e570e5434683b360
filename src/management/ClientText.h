#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zor {

// Text a client sent (a path, a method, a user name), fit for one log line:
// at most AMaxBytes of it, every control character (CR, LF, ESC, DEL, ...)
// and the backslash written as \xHH, so that no client can start a line of
// its own in the log or send a terminal its escape sequences.
[[nodiscard]] inline std::string ClientText(std::string_view AText, std::size_t AMaxBytes = 256) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string result;
  const std::string_view shown = AText.substr(0, AMaxBytes);
  result.reserve(shown.size());
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      result += "\\x";
      result += Hex[byte >> 4];
      result += Hex[byte & 0x0F];
    } else {
      result += c;
    }
  }
  if (AText.size() > AMaxBytes) result += "...";
  return result;
}

}  // namespace zor
