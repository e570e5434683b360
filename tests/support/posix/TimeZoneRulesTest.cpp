// Time zones given as POSIX TZ rules with their daylight saving dates, as
// the C library reads them (the Windows run-time takes a TZ value's offsets
// only, with its own dates for daylight saving, so these stay with POSIX).
#include <gtest/gtest.h>

#include "support/ScopedTimeZone.h"
#include "support/Utilities.h"

namespace zor {
namespace {

TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMinute, int AMs = 0) {
  return TUtilities::EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, 0, AMs);
}

TEST(TimeZoneRulesTest, CentralEuropeWithDaylightSaving) {
  test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    TDateTime Utc;
    TDateTime Local;
  } cases[] = {
      {At(2024, 1, 15, 12, 0, 250), At(2024, 1, 15, 13, 0, 250)},
      {At(2024, 7, 1, 12, 0, 999), At(2024, 7, 1, 14, 0, 999)},
      {At(2024, 3, 31, 0, 59), At(2024, 3, 31, 1, 59)},  // the minute before the change
      {At(2024, 3, 31, 1, 0), At(2024, 3, 31, 3, 0)},    // the change itself
      {At(2024, 12, 31, 23, 30), At(2025, 1, 1, 0, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TUtilities::DateTimeToISOTimestampString(c.Utc));
    TDateTime local = 0;
    ASSERT_TRUE(TUtilities::TryUTCToLocal(c.Utc, local));
    EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(local), TUtilities::DateTimeToISOTimestampString(c.Local));
    TDateTime utc = 0;
    ASSERT_TRUE(TUtilities::TryLocalToUTC(c.Local, utc));
    EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(utc), TUtilities::DateTimeToISOTimestampString(c.Utc));
  }
  // 02:30 on the last Sunday of March does not exist there.
  TDateTime untouched = 123.0;
  EXPECT_FALSE(TUtilities::TryLocalToUTC(At(2024, 3, 31, 2, 30), untouched));
  EXPECT_EQ(untouched, 123.0);
  const auto offset = std::chrono::duration_cast<std::chrono::minutes>(TUtilities::CurrentUTCOffset()).count();
  EXPECT_TRUE(offset == 60 || offset == 120) << offset;
}

// Each thread keeps its last conversion of a second: readings of that second
// keep their own milliseconds, and a new zone is used from the next
// conversion on, in both directions and for a reading that does not exist.
TEST(TimeZoneRulesTest, KeptConversionsFollowTheZone) {
  const struct {
    const char* Zone;
    int Hour, Minute;  // local time of 2024-03-31 01:30 UTC
    bool GapExists;    // whether 02:30 local on that day exists
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 30, false},
      {"IST-5:30", 7, 0, true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 30, false},
  };
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.Zone);
    test::ScopedTimeZone scoped(zone.Zone);
    for (const int ms : {0, 250, 999}) {
      TDateTime local = 0;
      ASSERT_TRUE(TUtilities::TryUTCToLocal(At(2024, 3, 31, 1, 30, ms), local));
      EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(local),
                TUtilities::DateTimeToISOTimestampString(At(2024, 3, 31, zone.Hour, zone.Minute, ms)));
      TDateTime utc = 0;
      ASSERT_TRUE(TUtilities::TryLocalToUTC(local, utc));
      EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(utc),
                TUtilities::DateTimeToISOTimestampString(At(2024, 3, 31, 1, 30, ms)));
      TDateTime gap = 0;
      EXPECT_EQ(TUtilities::TryLocalToUTC(At(2024, 3, 31, 2, 30, ms), gap), zone.GapExists);
    }
  }
}

}  // namespace
}  // namespace zor
