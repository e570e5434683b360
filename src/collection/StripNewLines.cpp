#include "collection/StripNewLines.h"

#include <algorithm>
#include <cstring>

namespace zor {

bool StripNewLines(std::string& AText) {
  // Most events hold no line break: two quick scans, nothing copied. Else the
  // text is compacted in place from the first break on.
  const size_t size = AText.size();
  const char* const data = AText.data();
  const void* const lf = std::memchr(data, '\n', size);
  const void* const cr = std::memchr(data, '\r', size);
  if (lf == nullptr && cr == nullptr) return false;
  size_t from = size;
  if (lf != nullptr) from = static_cast<size_t>(static_cast<const char*>(lf) - data);
  if (cr != nullptr) from = std::min(from, static_cast<size_t>(static_cast<const char*>(cr) - data));
  size_t to = from;
  for (size_t i = from; i < size; ++i) {
    const char c = AText[i];
    if (c == '\r' && i + 1 < size && AText[i + 1] == '\n') {
      AText[to++] = ' ';
      ++i;
    } else if (c != '\r' && c != '\n') {
      AText[to++] = c;
    }
  }
  AText.resize(to);
  return true;
}

}  // namespace zor
