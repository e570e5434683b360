#pragma once

#include <cstdint>
#include <ctime>

namespace zor {

// The system's time zone, through the C library. Any thread.

// Reads the time zone again (a changed system setting or TZ).
void ReloadTimeZone();

// The local reading of UTC second ASeconds (since 1970) in AReading, and the
// zone's offset from UTC at that instant in AOffsetSeconds (east positive).
// False when the C library cannot convert it.
[[nodiscard]] bool LocalTimeAt(int64_t ASeconds, struct tm& AReading, int64_t& AOffsetSeconds);

// The second (since 1970) that AReading names when taken as UTC; its
// tm_wday and tm_yday are not read.
[[nodiscard]] int64_t SecondsOfUtcReading(const struct tm& AReading);

}  // namespace zor
