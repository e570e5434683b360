#include "platform/LocalTime.h"

namespace zor {

void ReloadTimeZone() { _tzset(); }

// The C run-time has no tm_gmtoff: the offset is the local reading taken as
// UTC, less the instant itself.
bool LocalTimeAt(int64_t ASeconds, struct tm& AReading, int64_t& AOffsetSeconds) {
  const __time64_t at = ASeconds;
  if (_localtime64_s(&AReading, &at) != 0) return false;
  struct tm copy = AReading;
  const __time64_t asUtc = _mkgmtime64(&copy);
  if (asUtc == -1) return false;
  AOffsetSeconds = static_cast<int64_t>(asUtc - at);
  return true;
}

int64_t SecondsOfUtcReading(const struct tm& AReading) {
  struct tm copy = AReading;
  return static_cast<int64_t>(_mkgmtime64(&copy));
}

}  // namespace zor
