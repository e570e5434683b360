/*
 * Finds the first occurrence of a byte sequence in a buffer with std::string_view::find and
 * returns its address, or null.
 */
#include "platform/ByteSearch.h"

#include <string_view>

namespace zor {

// The C run-time has no memmem.
const void* FindBytes(const void* AHaystack, size_t AHaystackSize, const void* ANeedle, size_t ANeedleSize) {
  const std::string_view haystack(static_cast<const char*>(AHaystack), AHaystackSize);
  const size_t at = haystack.find(std::string_view(static_cast<const char*>(ANeedle), ANeedleSize));
  // An empty needle matches at the start.
  return at == std::string_view::npos ? nullptr : haystack.data() + at;
}

}  // namespace zor
