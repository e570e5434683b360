#pragma once

#include <cstddef>

namespace zor {

// The first place where the ANeedleSize bytes at ANeedle stand in the
// AHaystackSize bytes at AHaystack, or null. The C library's memmem where it
// has one (a two-way search that does not stop at every match of the
// needle's first byte). Any thread; ANeedleSize may be 0 (returns AHaystack).
[[nodiscard]] const void* FindBytes(const void* AHaystack, size_t AHaystackSize, const void* ANeedle,
                                    size_t ANeedleSize);

}  // namespace zor
