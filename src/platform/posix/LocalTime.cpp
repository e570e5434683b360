/*
 * Wraps C time calls: reloading the zone, a local reading with its UTC offset, and the seconds of
 * a UTC reading.
 */
#include "platform/LocalTime.h"

namespace zor {

void ReloadTimeZone() { tzset(); }

bool LocalTimeAt(int64_t ASeconds, struct tm& AReading, int64_t& AOffsetSeconds) {
  const auto at = static_cast<time_t>(ASeconds);
  if (localtime_r(&at, &AReading) == nullptr) return false;
  AOffsetSeconds = AReading.tm_gmtoff;
  return true;
}

int64_t SecondsOfUtcReading(const struct tm& AReading) {
  // timegm may change its argument; the copy keeps AReading const.
  struct tm copy = AReading;
  return static_cast<int64_t>(timegm(&copy));
}

}  // namespace zor
