/*
 * Checks TUtilities against fixed expectations. It covers the date model, where a TDateTime counts
 * days from 1899-12-30 and holds the time of day as a fraction, along with the ISO 8601 and fixed
 * text forms, UTF-16 handling, address and integer parsing, security identifiers, host identity
 * and per-user folders and settings. Small helpers decode a value into fields and compare them, or
 * run a conversion and compare either its fields or its exact EConvertError message. Tests that
 * change process-wide state (TZ, other environment variables, the common data folder) restore it
 * afterwards through TimeZoneTest's TearDown, ScopedEnv's destructor or an explicit reset, so
 * later tests start from the values they found.
 */
#include "support/Utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Environment.h"
#include "platform/HostIdentity.h"
#include "platform/ServicePaths.h"
#include "support/TempDir.h"

namespace zor {
namespace {

struct TFields {
  int Year, Month, Day, Hour, Minute, Second, Ms;
};

// Gathers DecodeDateTime's seven out-parameters into one TFields so tests can compare a whole date
// at once.
TFields Decode(TDateTime AValue) {
  TFields f{};
  TUtilities::DecodeDateTime(AValue, f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.Ms);
  return f;
}

// Compares each field with its own EXPECT_EQ, so a failure names the field that differs and the
// remaining fields are still checked.
void ExpectFields(TDateTime AValue, const TFields& AExpected) {
  const TFields f = Decode(AValue);
  EXPECT_EQ(f.Year, AExpected.Year);
  EXPECT_EQ(f.Month, AExpected.Month);
  EXPECT_EQ(f.Day, AExpected.Day);
  EXPECT_EQ(f.Hour, AExpected.Hour);
  EXPECT_EQ(f.Minute, AExpected.Minute);
  EXPECT_EQ(f.Second, AExpected.Second);
  EXPECT_EQ(f.Ms, AExpected.Ms);
}

// Runs AConvert and checks either the fields or the exact error message.
template <typename TConvert>
void ExpectConversion(TConvert AConvert, const std::string& AInput, const TFields& AExpected,
                      const std::string& AError) {
  // Tags every failure below with the input, because callers pass whole tables through here.
  SCOPED_TRACE(AInput);
  // An empty expected error means the conversion must succeed, and its fields are compared with
  // AExpected.
  if (AError.empty()) {
    ExpectFields(AConvert(AInput), AExpected);
    return;
  }
  // Only EConvertError is caught, so any other exception escapes and fails the test. A call that
  // throws nothing is reported together with the message that was expected.
  try {
    (void)AConvert(AInput);
    ADD_FAILURE() << "no error, expected: " << AError;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.what(), AError);
  }
}

// Serial 0 is 1899-12-30 00:00. 2024-03-05 is 45356 days later, and 18:00 adds 18/24 = 0.75,
// giving 45356.75.
TEST(DateTimeModel, SerialNumbersMatchTheDayCountSince18991230) {
  EXPECT_EQ(TUtilities::EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  EXPECT_EQ(TUtilities::EncodeDateTime(2024, 3, 5, 0, 0, 0, 0), 45356.0);
  EXPECT_EQ(TUtilities::EncodeDateTime(2024, 3, 5, 18, 0, 0, 0), 45356.75);
  EXPECT_EQ(TUtilities::EncodeDateTime(1970, 1, 1, 0, 0, 0, 0), 25569.0);
  // Before day 0 the fraction still adds the time of day.
  EXPECT_EQ(TUtilities::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // -1.25 decodes as day -1 (1899-12-29) plus 0.25 of a day, which is 06:00. It does not decode as
  // floor(-1.25) = -2 plus 0.75, which would be 1899-12-28 18:00.
  ExpectFields(-1.25, {1899, 12, 29, 6, 0, 0, 0});
  // A whole negative value has no fraction, so -2.0 is simply two days before day 0.
  ExpectFields(-2.0, {1899, 12, 28, 0, 0, 0, 0});
  // Milliseconds survive the double round trip at the end of a day.
  ExpectFields(TUtilities::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), {9999, 12, 31, 23, 59, 59, 999});
  // A leap day with a small millisecond count checks that 7 ms is not rounded away on the way into
  // and out of a double.
  ExpectFields(TUtilities::EncodeDateTime(2024, 2, 29, 12, 34, 56, 7), {2024, 2, 29, 12, 34, 56, 7});

  // 1970-01-02 00:00:01.500 is 86400000 + 1000 + 500 = 86401500 ms after the Unix epoch.
  EXPECT_EQ(TUtilities::DateTimeToUnixMs(TUtilities::EncodeDateTime(1970, 1, 2, 0, 0, 1, 500)), 86401500);
  // One millisecond before the epoch lands on the last millisecond of the previous day, so
  // negative Unix times keep the right date.
  ExpectFields(TUtilities::UnixMsToDateTime(-1), {1969, 12, 31, 23, 59, 59, 999});

  // Values outside the model are clamped to its ends, never undefined.
  ExpectFields(1e300, {9999, 12, 31, 23, 59, 59, 999});
  ExpectFields(-1e300, {1, 1, 1, 0, 0, 0, 0});
  // Noon on the first supported day keeps its time, so clamping only affects values past the ends
  // and not every value on day 1.
  ExpectFields(TUtilities::EncodeDateTime(1, 1, 1, 12, 0, 0, 0), {1, 1, 1, 12, 0, 0, 0});
  // NaN decodes as serial 0, which is midnight on 1899-12-30.
  ExpectFields(std::nan(""), {1899, 12, 30, 0, 0, 0, 0});

  // unused is only an out-parameter; the test checks just the returned flag.
  TDateTime unused = 0;
  // The Try form reports 29 February outside a leap year, hour 24 and year 0 by returning false
  // rather than throwing.
  EXPECT_FALSE(TUtilities::TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, unused));
  EXPECT_FALSE(TUtilities::TryEncodeDateTime(2024, 1, 1, 24, 0, 0, 0, unused));
  EXPECT_FALSE(TUtilities::TryEncodeDateTime(0, 1, 1, 0, 0, 0, 0, unused));
}

// One table row. When Error is empty, Expected must match; otherwise Expected is ignored and Error
// is the exact message.
struct TConversionCase {
  const char* Input;
  TFields Expected;
  const char* Error;  // "" when the conversion succeeds
};

// ConvertIso8601StringToDateTime reads up to three characters after the dot as a plain number
// without scaling. So .5 gives 5 ms, .1234 gives 123, and .12x4 gives 0 because "12x" is not a
// number. Out-of-range fields fail with the date or time encoder's own message rather than the ISO
// parser's.
TEST(Iso8601, ConvertIso8601StringToDateTimeReadsTheClockAsWritten) {
  const TConversionCase cases[] = {
      {"2024-03-05T07:08:09.1234567Z", {2024, 3, 5, 7, 8, 9, 123}, ""},
      {"2024-03-05T07:08:09Z", {2024, 3, 5, 7, 8, 9, 0}, ""},
      {"2024-03-05T07:08:09", {2024, 3, 5, 7, 8, 9, 0}, ""},
      // The fraction is not scaled: .5 is 5 milliseconds here.
      {"2024-03-05T07:08:09.5Z", {2024, 3, 5, 7, 8, 9, 5}, ""},
      {"2024-03-05T07:08:09.12Z", {2024, 3, 5, 7, 8, 9, 12}, ""},
      {"2024-03-05T07:08:09.1234Z", {2024, 3, 5, 7, 8, 9, 123}, ""},
      {"2024-03-05T07:08:09.abcZ", {2024, 3, 5, 7, 8, 9, 0}, ""},
      {"2024-03-05T07:08:09.0071234Z", {2024, 3, 5, 7, 8, 9, 7}, ""},
      {"2024-03-05T07:08:09.Z", {2024, 3, 5, 7, 8, 9, 0}, ""},
      {"2024-03-05T07:08:09.12x4Z", {2024, 3, 5, 7, 8, 9, 0}, ""},
      // An offset is ignored.
      {"2024-03-05T07:08:09.123+02:00", {2024, 3, 5, 7, 8, 9, 123}, ""},
      {"2024-03-05 07:08:09Z", {}, "Invalid Iso 8601 DateTime 2024-03-05 07:08:09"},
      {"2024-03-05T07:08:09TZ", {}, "Invalid Iso 8601 DateTime 2024-03-05T07:08:09T"},
      {"2024-AB-05T07:08:09Z", {}, "Invalid Iso 8601 Date Part 2024-AB-05T07:08:09"},
      {"2024-03-05T07:0:09Z", {}, "Invalid Iso 8601 Time Part 2024-03-05T07:0:09"},
      {"2024-13-05T07:08:09Z", {}, "Invalid argument to date encode"},
      {"2024-02-30T07:08:09Z", {}, "Invalid argument to date encode"},
      {"2024-03-05T24:08:09Z", {}, "Invalid argument to time encode"},
      // Text after the seconds is not read.
      {"2024-03-05T07:08:09ZZ", {2024, 3, 5, 7, 8, 9, 0}, ""},
  };
  for (const TConversionCase& c : cases)
    ExpectConversion(TUtilities::ConvertIso8601StringToDateTime, c.Input, c.Expected, c.Error);
}

TEST(Iso8601, ISOTimestampStringToDateTimeScalesTheFraction) {
  const TConversionCase cases[] = {
      {"2024-03-05T07:08:09Z", {2024, 3, 5, 7, 8, 9, 0}, ""},
      {"2024-03-05T07:08:09.5Z", {2024, 3, 5, 7, 8, 9, 500}, ""},
      {"2024-03-05T07:08:09.12Z", {2024, 3, 5, 7, 8, 9, 120}, ""},
      {"2024-03-05T07:08:09.1234Z", {2024, 3, 5, 7, 8, 9, 123}, ""},
      {"2024-03-05T07:08:09.003+02:00", {2024, 3, 5, 7, 8, 9, 3}, ""},
      {"2024-03-05T07:08:09-05:30", {2024, 3, 5, 7, 8, 9, 0}, ""},
      {"2024-03-05T07:08", {}, "'' is not a valid integer value"},
      {"2024-03-05TXX:08:09Z", {}, "'XX' is not a valid integer value"},
  };
  for (const TConversionCase& c : cases)
    ExpectConversion(TUtilities::ISOTimestampStringToDateTime, c.Input, c.Expected, c.Error);
}

// The offset is read from the text after the time, and any fraction before it is skipped. Z means
// zero. A sign covers hours and minutes together, so -05:30 is minus 330 minutes and -00:30 is
// minus 30 minutes. Text with neither Z nor an offset throws EConvertError.
TEST(Iso8601, ISOTimestampStringToOffset) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const struct {
    const char* Input;
    TTimeSpan Expected;
  } cases[] = {
      {"2024-03-05T07:08:09Z", TTimeSpan::zero()},
      {"2024-03-05T07:08:09.123Z", TTimeSpan::zero()},
      {"2024-03-05T07:08:09+02:00", hours(2)},
      {"2024-03-05T07:08:09.123456+02:00", hours(2)},
      {"2024-03-05T07:08:09-05:30", -(hours(5) + minutes(30))},
      {"2024-03-05T07:08:09.1-00:30", -minutes(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    EXPECT_EQ(TUtilities::ISOTimestampStringToOffset(c.Input), c.Expected);
  }
  EXPECT_THROW((void)TUtilities::ISOTimestampStringToOffset("2024-03-05T07:08:09"), EConvertError);
}

// The clock is written as it stands, and the offset only labels it. Milliseconds take three digits
// (12 prints as .012), a zero offset prints Z, and -90 minutes prints -01:30. Year 1 is
// zero-padded to four digits.
TEST(Iso8601, DateTimeToISOTimestampStringLabelsTheValueWithTheOffset) {
  const TDateTime value = TUtilities::EncodeDateTime(2024, 3, 5, 7, 8, 9, 12);
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(value), "2024-03-05T07:08:09.012Z");
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(value, TTimeSpan::zero()), "2024-03-05T07:08:09.012Z");
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(value, std::chrono::hours(2)),
            "2024-03-05T07:08:09.012+02:00");
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(value, -std::chrono::minutes(90)),
            "2024-03-05T07:08:09.012-01:30");
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(value, -std::chrono::minutes(30)),
            "2024-03-05T07:08:09.012-00:30");
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(TUtilities::EncodeDateTime(1, 1, 1, 0, 0, 0, 0)),
            "0001-01-01T00:00:00.000Z");
}

// The fixed form is YYYY-MON-DD HH:MM:SS with an upper-case three-letter month and no
// milliseconds, so the 456 ms is dropped. Parsing accepts the month in any case, and an unknown
// month fails in the date encoder.
TEST(FixedForm, ConvertDateTimeToStringAndBack) {
  const TDateTime value = TUtilities::EncodeDateTime(2024, 3, 5, 7, 8, 9, 456);
  EXPECT_EQ(TUtilities::ConvertDateTimeToString(value), "2024-MAR-05 07:08:09");
  EXPECT_EQ(TUtilities::ConvertDateTimeToString(TUtilities::EncodeDateTime(1999, 12, 31, 23, 0, 0, 0)),
            "1999-DEC-31 23:00:00");
  ExpectFields(TUtilities::ConvertDateTimeString("2024-mar-05 07:08:09"), {2024, 3, 5, 7, 8, 9, 0});
  ExpectFields(TUtilities::ConvertDateTimeString("1999-DEC-31 23:00:00"), {1999, 12, 31, 23, 0, 0, 0});
  ExpectConversion(TUtilities::ConvertDateTimeString, "2024-XYZ-05 07:08:09", {}, "Invalid argument to date encode");
}

// IsAlpha counts '-' as a letter, so a dashed host name stays one token, while '_' and '[' do not
// count. ExtractAlphaNumericStr removes the leading run of such characters from its argument and
// returns it. When the first character does not qualify, the token is empty and the string is left
// as it was.
TEST(Text, CharacterClassesAndExtractAlphaNumericStr) {
  EXPECT_TRUE(TUtilities::IsAlpha('-'));
  EXPECT_FALSE(TUtilities::IsAlpha('_'));
  EXPECT_FALSE(TUtilities::IsAlphaNumeric('['));
  const struct {
    const char* Input;
    const char* Token;
    const char* Rest;
  } cases[] = {
      {"host-1 rest", "host-1", " rest"},
      {"[bracket] x", "", "[bracket] x"},
      {"", "", ""},
      {"app42", "app42", ""},
      {"sshd[42]: text", "sshd", "[42]: text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    // A copy is taken because ExtractAlphaNumericStr changes its argument in place, leaving only
    // the rest.
    std::string value = c.Input;
    EXPECT_EQ(TUtilities::ExtractAlphaNumericStr(value), c.Token);
    EXPECT_EQ(value, c.Rest);
  }
  // StreamToString reads from the current position, not from the start. After seekg(4), "skip" is
  // left out and the multibyte remainder comes back byte for byte.
  std::istringstream stream("skip\xC3\xA9t\xC3\xA9");
  stream.seekg(4);
  EXPECT_EQ(TUtilities::StreamToString(stream), "\xC3\xA9t\xC3\xA9");
}

TEST(Text, Utf16RoundTripKeepsSurrogatePairsAndReplacesBadBytes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e-acute, euro, an emoji
  // A code point above U+FFFF becomes two UTF-16 units, a surrogate pair, and converting back
  // restores the original bytes.
  EXPECT_EQ(TUtilities::Utf8ToUtf16(text), (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(TUtilities::Utf16ToUtf8(TUtilities::Utf8ToUtf16(text)), text);
  // An invalid lead byte and a sequence cut off at the end each give one U+FFFD, and decoding
  // resumes at the next byte.
  EXPECT_EQ(TUtilities::Utf8ToUtf16("x\xFFy\xC3"), (std::u16string{u'x', 0xFFFD, u'y', 0xFFFD}));
  // An overlong encoding is not a character.
  EXPECT_EQ(TUtilities::Utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));
  // A lone high surrogate followed by an ordinary unit becomes the UTF-8 replacement character,
  // and the following 'z' is kept.
  EXPECT_EQ(TUtilities::Utf16ToUtf8(std::u16string{0xD800, u'z'}), "\xEF\xBF\xBDz");
}

TEST(Address, ConfigurationServerAddressSplitsIntoBaseAndPort) {
  const struct {
    const char* Input;
    const char* Url;
    int Port;  // -1: the port conversion fails
  } cases[] = {
      {"https://cfg.example:8443", "https://cfg.example", 8443},
      {"cfg.example:8443", "http://cfg.example", 8443},
      {"https://cfg.example", "https://cfg.example", 443},
      {"http://cfg.example", "http://cfg.example", 80},
      {"https://cfg.example/", "https://cfg.example/", 443},
      {"https://cfg.example:8443/", "https://cfg.example", 8443},
      {"cfg.example", "cfg.example", -1},
      {"cfg.example:70000", "http://cfg.example", -1},
      {"https://cfg.example:x", "https://cfg.example", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    EXPECT_EQ(TUtilities::GetURLFromURLString(c.Input), c.Url);
    if (c.Port >= 0) {
      EXPECT_EQ(TUtilities::GetPortFromURLString(c.Input), c.Port);
    } else {
      EXPECT_THROW((void)TUtilities::GetPortFromURLString(c.Input), EConvertError);
    }
  }
}

TEST(Address, DottedQuads) {
  const struct {
    const char* Input;
    bool Valid;
    uint32_t Value;
  } cases[] = {
      {"1.2.3.4", true, 16909060},   {"255.255.255.255", true, 0xFFFFFFFF}, {"0.0.0.0", true, 0},
      {"256.1.1.1", false, 0},       {"1.2.3", false, 0},                   {"1.2.3.4.5", false, 0},
      {"1.2.-3.4", false, 0},        {"1..3.4", false, 0},                  {"a.b.c.d", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    // 0xDEADBEEF is a marker: a failed TryDottedQuadToUInt32 must leave the output exactly as it
    // was.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(TUtilities::TryDottedQuadToUInt32(c.Input, value), c.Valid);
    EXPECT_EQ(value, c.Valid ? c.Value : 0xDEADBEEF);
    if (c.Valid) {
      // The valid inputs here are in canonical form, so formatting the value back must reproduce
      // the input text exactly.
      EXPECT_EQ(TUtilities::UInt32ToDottedQuad(c.Value), c.Input);
    }
  }
  EXPECT_EQ(TUtilities::DottedQuadToUInt32("1.2.3.4"), 16909060u);
  // Blanks are kept and tolerated by the number conversion; only the low byte counts.
  EXPECT_EQ(TUtilities::DottedQuadToUInt32("10. 0.0.257"), 0x0A000001u);
  // A wrong number of parts throws EInvalidArgument with a fixed message. A non-numeric part
  // throws EConvertError from the number conversion, so callers can tell the two cases apart.
  try {
    (void)TUtilities::DottedQuadToUInt32("1.2.3");
    ADD_FAILURE();
  } catch (const EInvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Invalid dotted quad address");
  }
  EXPECT_THROW((void)TUtilities::DottedQuadToUInt32("1.2.x.4"), EConvertError);
  // The expectations assume a little-endian host, where each call reverses the four bytes and
  // undoes the other.
  EXPECT_EQ(TUtilities::HostToNetworkByteOrder(0x01020304), 0x04030201u);
  EXPECT_EQ(TUtilities::NetworkToHostByteOrder(0x04030201), 0x01020304u);
}

// StrToUInt32 accepts leading blanks and a $ hex prefix but not trailing blanks. A number that
// parses as 64 bits but exceeds 32 bits is reported in 64-bit hex, so -1 appears as
// 0xFFFFFFFFFFFFFFFF. Anything wider than 64 bits is not a valid integer at all. StrToUInt32Def
// returns its default, 7 here, for every failing input.
TEST(Integer, StrToUInt32RangeAndDefaults) {
  const struct {
    const char* Input;
    const char* Error;  // "" for success
    uint32_t Value;
  } cases[] = {
      {"0", "", 0},
      {"4294967295", "", 4294967295u},
      {"  42", "", 42},
      {"$FF", "", 255},
      {"4294967296", "\"0x0000000100000000\" is not within range of Cardinal data type", 0},
      {"-1", "\"0xFFFFFFFFFFFFFFFF\" is not within range of Cardinal data type", 0},
      {"a", "'a' is not a valid integer value", 0},
      {"", "'' is not a valid integer value", 0},
      {"12 ", "'12 ' is not a valid integer value", 0},
      {"99999999999999999999", "'99999999999999999999' is not a valid integer value", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    if (*c.Error == '\0') {
      EXPECT_EQ(TUtilities::StrToUInt32(c.Input), c.Value);
      EXPECT_EQ(TUtilities::StrToUInt32Def(c.Input, 7), c.Value);
      continue;
    }
    try {
      (void)TUtilities::StrToUInt32(c.Input);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
    EXPECT_EQ(TUtilities::StrToUInt32Def(c.Input, 7), 7u);
  }
  // INT64_MIN parses even though its magnitude exceeds INT64_MAX. TryStrToInt rejects 2147483648,
  // one past the int32 maximum.
  EXPECT_EQ(TUtilities::StrToInt64("-9223372036854775808"), INT64_MIN);
  int32_t value = 0;
  EXPECT_FALSE(TUtilities::TryStrToInt("2147483648", value));
}

// Each test runs under its own TZ rules and puts the previous ones back.
class TimeZoneTest : public testing::Test {
 protected:
  // Only records the current TZ; each test body sets its own zone through UseZone.
  void SetUp() override {
    const char* previous = std::getenv("TZ");
    FHadZone = previous != nullptr;
    if (FHadZone) FPrevious = previous;
  }
  // Restores or unsets TZ, then calls TimeZoneChanged so TUtilities rereads the rules and the next
  // test does not inherit this test's zone.
  void TearDown() override {
    if (FHadZone)
      SetEnvironmentValue("TZ", FPrevious.c_str());
    else
      SetEnvironmentValue("TZ", nullptr);
    TUtilities::TimeZoneChanged();
  }
  // TimeZoneChanged comes after the variable is set, so the rule it picks up is the new one.
  static void UseZone(const char* ARule) {
    SetEnvironmentValue("TZ", ARule);
    TUtilities::TimeZoneChanged();
  }
  // Seconds are always zero here; the sixth argument is milliseconds.
  static TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMinute, int AMs = 0) {
    return TUtilities::EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, 0, AMs);
  }

 private:
  // Tells an unset TZ apart from an empty one, so TearDown can unset the variable again instead of
  // leaving it empty.
  bool FHadZone = false;
  std::string FPrevious;
};

TEST_F(TimeZoneTest, IndiaHasAHalfHourOffsetAndNoDaylightSaving) {
  // POSIX TZ offsets count westward as positive, so IST-5:30 means local time is UTC plus 5:30.
  UseZone("IST-5:30");
  TDateTime local = 0;
  // 20:00 UTC plus 5:30 is 01:30 on the next day.
  ASSERT_TRUE(TUtilities::TryUTCToLocal(At(2024, 7, 1, 20, 0), local));
  // The value prints with Z only because DateTimeToISOTimestampString labels it with a zero offset
  // by default; the clock shown is local time.
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(local), "2024-07-02T01:30:00.000Z");
  TDateTime utc = 0;
  // The last argument is 5 ms, so local 02:30:00.005 minus 5:30 is 21:00:00.005 on the day before.
  ASSERT_TRUE(TUtilities::TryLocalToUTC(At(2024, 3, 31, 2, 30, 5), utc));
  EXPECT_EQ(TUtilities::DateTimeToISOTimestampString(utc), "2024-03-30T21:00:00.005Z");
  EXPECT_EQ(TUtilities::CurrentUTCOffset(), std::chrono::minutes(330));
  // Now and NowUTC differ by the offset (allowing for the clock moving on).
  const double difference = (TUtilities::Now() - TUtilities::NowUTC()) * 24 * 60;
  // Days times 24 times 60 gives minutes, and the 0.5-minute margin covers the time between the
  // two clock readings.
  EXPECT_NEAR(difference, 330.0, 0.5);
}

TEST_F(TimeZoneTest, FileTimesAreLocalAtTwoSecondResolution) {
  UseZone("IST-5:30");
  test::TempDir dir;
  const std::string file = (dir / "f.txt").string();
  // A missing file reports size -1 and times -1.0 rather than throwing.
  EXPECT_EQ(TUtilities::GetFileSize(file), -1);
  EXPECT_EQ(TUtilities::GetFileCreationTime(file), -1.0);
  EXPECT_EQ(TUtilities::GetFileLastWriteTime(file), -1.0);
  { std::ofstream(file) << ""; }
  EXPECT_EQ(TUtilities::GetFileSize(file), 0);
  { std::ofstream(file) << "12345"; }
  EXPECT_EQ(TUtilities::GetFileSize(file), 5);
  // Both times are read as local, must lie within five seconds (5/86400 of a day) of Now, and must
  // fall on an even second with no milliseconds.
  for (const TDateTime time : {TUtilities::GetFileCreationTime(file), TUtilities::GetFileLastWriteTime(file)}) {
    EXPECT_NEAR(time, TUtilities::Now(), 5.0 / 86400);
    EXPECT_EQ(Decode(time).Second % 2, 0);
    EXPECT_EQ(Decode(time).Ms, 0);
  }
}

TEST(SecurityIdentifier, BinaryAndTextForms) {
  const uint8_t system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // Each binary form is given byte for byte and must print as exactly the expected text.
  EXPECT_EQ(TUtilities::SIDToStr(system), "S-1-5-18");
  const uint8_t wideAuthority[] = {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0};
  EXPECT_EQ(TUtilities::SIDToStr(wideAuthority), "S-1-0x123456789ABC-7");
  const uint8_t noSubAuthority[] = {1, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(TUtilities::SIDToStr(noSubAuthority), "S-1-1");

  const std::vector<std::vector<uint8_t>> invalid = {
      {},
      {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0},           // sub-authority cut short
      {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0},        // revision 2
      {1, 16, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0},       // too many sub-authorities
  };
  // Each malformed buffer must throw EInvalidSID with the same fixed message, never return text.
  for (const auto& sid : invalid) {
    try {
      (void)TUtilities::SIDToStr(sid);
      ADD_FAILURE() << "accepted a SID of " << sid.size() << " bytes";
    } catch (const EInvalidSID& e) {
      EXPECT_STREQ(e.what(), "Invalid Security ID Exception");
    }
  }

  std::vector<uint8_t> binary;
  // The text has five numbers after S-1-5, so the binary is 8 bytes plus 4 for each of them, 28 in
  // all. Printing it back must reproduce the text.
  ASSERT_TRUE(TUtilities::StrToSID("S-1-5-21-3623811015-3361044348-30300820-1013", binary));
  EXPECT_EQ(binary.size(), 8u + 4 * 5);
  EXPECT_EQ(TUtilities::SIDToStr(binary), "S-1-5-21-3623811015-3361044348-30300820-1013");
  // Rejected inputs: empty text, no authority, revision 2, a trailing dash, a non-numeric part, a
  // wrong prefix, and a part equal to 2^32, one past 32 bits.
  for (const char* bad : {"", "S-1", "S-2-5-18", "S-1-5-", "S-1-5-x", "X-1-5-18", "S-1-5-4294967296"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TUtilities::StrToSID(bad, binary));
  }
}

TEST(SecurityIdentifier, WellKnownAccountsResolve) {
  const struct {
    const char* Sid;
    const char* Domain;
    const char* Name;
  } known[] = {
      {"S-1-5-18", "NT AUTHORITY", "SYSTEM"},
      {"S-1-5-19", "NT AUTHORITY", "LOCAL SERVICE"},
      {"S-1-5-20", "NT AUTHORITY", "NETWORK SERVICE"},
      {"S-1-5-32-544", "BUILTIN", "Administrators"},
      {"S-1-1-0", "", "Everyone"},
      {"s-1-5-0x12", "NT AUTHORITY", "SYSTEM"},
  };
  // Lookup accepts a lower-case s and a hex authority, so s-1-5-0x12 names the same account as
  // S-1-5-18. Everyone has an empty domain.
  for (const auto& c : known) {
    SCOPED_TRACE(c.Sid);
    TAccountName account;
    ASSERT_TRUE(TUtilities::LookupAccountBySid(c.Sid, account));
    EXPECT_EQ(account.Domain, c.Domain);
    EXPECT_EQ(account.Name, c.Name);
  }
  // An unknown SID, one with an extra part, an account name given in place of a SID, and empty
  // text all fail and leave the account untouched.
  for (const char* unknown : {"S-1-5-21-1-2-3-500", "S-1-5-18-1", "NT AUTHORITY\\SYSTEM", ""}) {
    SCOPED_TRACE(unknown);
    TAccountName account{"keep", "keep"};
    EXPECT_FALSE(TUtilities::LookupAccountBySid(unknown, account));
    EXPECT_EQ(account.Name, "keep");
  }
}

// The machine name is the short host name without dots, and the FQDN begins with it. GetSID
// returns the user SID and fills the user and domain, which must be the logged-in user and the
// machine name.
TEST(Identity, ProcessAndMachine) {
  const std::string machine = TUtilities::GetLocalMachineName();
  EXPECT_FALSE(machine.empty());
  EXPECT_EQ(machine.find('.'), std::string::npos);
  EXPECT_EQ(TUtilities::GetFQDN().rfind(machine, 0), 0u) << TUtilities::GetFQDN();
  std::string user, domain;
  EXPECT_EQ(TUtilities::GetSID(user, domain), THostIdentity::UserSid());
  EXPECT_EQ(user, TUtilities::GetLoggedInUserName());
  EXPECT_EQ(domain, machine);

  const std::string guid = TUtilities::GetMachineGUID();
  // A machine GUID may be absent. When present it has the 8-4-4-4-12 layout, checked through its
  // length and the dashes at positions 8 and 23.
  if (!guid.empty()) {
    ASSERT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid[8], '-');
    EXPECT_EQ(guid[23], '-');
  }
  EXPECT_EQ(TUtilities::GetFullyQualifiedDomainName("127.0.0.1").empty(), false);
  try {
    (void)TUtilities::GetFullyQualifiedDomainName("not an address");
    ADD_FAILURE();
  } catch (const EOSError& e) {
    // Only the start of the message is checked, because the code after it comes from getnameinfo
    // and varies from system to system.
    EXPECT_EQ(std::string(e.what()).rfind("getnameinfo returned erro code ", 0), 0u) << e.what();
  }
}

TEST(Identity, VersionComesFromThisProgramOnly) {
  int32_t major = -1, minor = -1, release = -1, build = -1;
  // GetVersionInfo on the running test binary must give the build's ZOR_VERSION as
  // major.minor.release, with build 0.
  ASSERT_TRUE(TUtilities::GetVersionInfo(TUtilities::ProgramFileName(), major, minor, release, build));
  EXPECT_EQ(TUtilities::Format("%d.%d.%d", major, minor, release), ZOR_VERSION);
  EXPECT_EQ(build, 0);

  test::TempDir dir;
  const std::string other = (dir / "other").string();
  // The temporary stream is flushed and closed at the end of this statement, before GetVersionInfo
  // opens the file.
  std::ofstream(other) << "not a program";
  for (const std::string& file : {other, (dir / "missing").string()}) {
    major = minor = release = build = -1;
    EXPECT_FALSE(TUtilities::GetVersionInfo(file, major, minor, release, build));
    // A file without version data and a missing file both return false and set all four numbers to
    // zero. The OR catches any value left at -1, because -1 would make the result nonzero.
    EXPECT_EQ(major | minor | release | build, 0);
  }
}

// Runs the body with the given environment variable, then restores it.
class ScopedEnv {
 public:
  // Keeps AName's pointer rather than a copy, so the name must outlive the object; the tests pass
  // string literals.
  ScopedEnv(const char* AName, const std::string& AValue) : FName(AName) {
    const char* previous = std::getenv(AName);
    FHad = previous != nullptr;
    if (FHad) FPrevious = previous;
    SetEnvironmentValue(AName, AValue.c_str());
  }
  // Objects are destroyed in reverse order, so two ScopedEnv for the same variable nest correctly:
  // the inner one restores the outer one's value first, and then the outer one restores the
  // original.
  ~ScopedEnv() {
    if (FHad)
      SetEnvironmentValue(FName, FPrevious.c_str());
    else
      SetEnvironmentValue(FName, nullptr);
  }

 private:
  const char* FName;
  bool FHad = false;
  std::string FPrevious;
};

// SetCommonAppDataDir drops a trailing slash, and an empty path returns to the ServicePaths
// default. Resetting it here keeps the change from reaching later tests.
TEST(Identity, UserFoldersFollowTheEnvironment) {
  EXPECT_EQ(TUtilities::CommonAppDataDir(), ServicePaths().CommonAppDataDir);
  TUtilities::SetCommonAppDataDir("/opt/data/");
  EXPECT_EQ(TUtilities::CommonAppDataDir(), "/opt/data");
  TUtilities::SetCommonAppDataDir("");
  EXPECT_EQ(TUtilities::CommonAppDataDir(), ServicePaths().CommonAppDataDir);
  ScopedEnv home("HOME", "/home/someone");
  // An empty XDG_CONFIG_HOME counts as unset, so AppDataDir falls back to HOME plus /.config.
  ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(TUtilities::MyDocumentsDir(), "/home/someone");
  EXPECT_EQ(TUtilities::AppDataDir(), "/home/someone/.config");
  ScopedEnv data("XDG_DATA_HOME", "/d");
  EXPECT_EQ(TUtilities::AppDataDirNonRoaming(), "/d");
}

// Settings are stored under XDG_CONFIG_HOME, here a fresh TempDir, so nothing exists before the
// first set and missing keys read as empty text or 0. Each form keeps its own keys, so Other/Left
// does not overwrite Main/Left.
TEST(Identity, FormKeysPersistPerForm) {
  test::TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.Path().string());
  EXPECT_EQ(TUtilities::GetFormKey("Main", "Left"), "");
  EXPECT_EQ(TUtilities::GetIntegerFormKey("Main", "Width"), 0);
  EXPECT_TRUE(TUtilities::SetFormKey("Main", "Left", "ten"));
  EXPECT_TRUE(TUtilities::SetIntegerFormKey("Main", "Width", -640));
  EXPECT_TRUE(TUtilities::SetFormKey("Other", "Left", "five"));
  EXPECT_EQ(TUtilities::GetFormKey("Main", "Left"), "ten");
  EXPECT_EQ(TUtilities::GetIntegerFormKey("Main", "Width"), -640);
  EXPECT_EQ(TUtilities::GetFormKey("Other", "Left"), "five");
  // A value of the other kind reads as missing.
  EXPECT_EQ(TUtilities::GetIntegerFormKey("Main", "Left"), 0);
  EXPECT_EQ(TUtilities::GetFormKey("Main", "Width"), "");

  // With XDG_CONFIG_HOME pointing at a regular file, SetFormKey must return false rather than
  // throw. This ScopedEnv is destroyed before config, so the TempDir path is restored first and
  // then the original value.
  ScopedEnv unwritable("XDG_CONFIG_HOME", (dir / "file-not-folder").string());
  std::ofstream((dir / "file-not-folder").string()) << "x";
  EXPECT_FALSE(TUtilities::SetFormKey("Main", "Left", "x"));
}

}  // namespace
}  // namespace zor
