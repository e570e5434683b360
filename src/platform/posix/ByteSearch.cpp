/*
 * Finds the first copy of ANeedle in AHaystack with memmem, or gives null when there is none.
 */
#include "platform/ByteSearch.h"

#include <cstring>

namespace zor {

const void* FindBytes(const void* AHaystack, size_t AHaystackSize, const void* ANeedle, size_t ANeedleSize) {
  return memmem(AHaystack, AHaystackSize, ANeedle, ANeedleSize);
}

}  // namespace zor
