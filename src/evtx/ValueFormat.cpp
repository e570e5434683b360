#include "evtx/ValueFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "evtx/ByteCursor.h"
#include "support/CivilDate.h"

namespace zor {

namespace {

// Escape class of each ASCII character, one table per context: 0 means copy
// the character; otherwise the index into Escapes.
struct TEscapeTables {
  std::array<uint8_t, 128> Text{};
  std::array<uint8_t, 128> Attribute{};
  constexpr TEscapeTables() {
    Text['&'] = Attribute['&'] = 1;
    Text['<'] = Attribute['<'] = 2;
    Text['>'] = Attribute['>'] = 3;
    Attribute['\''] = 4;
    Attribute['"'] = 5;
  }
};
constexpr TEscapeTables EscapeTables;
constexpr std::string_view Escapes[] = {"", "&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
constexpr size_t MaxEscape = 6;

// Windows-1252 code points of bytes 0x80-0x9F (the rest of the page is Latin-1).
constexpr uint16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline const std::array<uint8_t, 128>& TableFor(TXmlContext AContext) {
  return AContext == TXmlContext::xcAttribute ? EscapeTables.Attribute : EscapeTables.Text;
}

inline char* PutAscii(char* p, unsigned c, const std::array<uint8_t, 128>& ATable) {
  const uint8_t e = ATable[c];
  if (!e) {
    *p++ = static_cast<char>(c);
    return p;
  }
  const std::string_view s = Escapes[e];
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

inline char* PutCodePoint(char* p, uint32_t c) {
  if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// Plain UTF-16 units are ASCII, not NUL and none of the characters any
// context escapes; each is written as the one byte it holds, wherever it
// stands. When the sixteen (PlainBlock) or eight (PlainHalf) units at AData
// are all plain, these write them to AOut and return true; otherwise they
// write nothing and return false.
#if defined(__SSE2__)
// Byte lanes of ABytes that are NUL or a character some context escapes.
inline int SpecialBytes(__m128i ABytes) {
  // Spelled out: a loop over the characters is not unrolled into constants.
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(ABytes, _mm_setzero_si128()), _mm_cmpeq_epi8(ABytes, _mm_set1_epi8('&'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(ABytes, _mm_set1_epi8('<')), _mm_cmpeq_epi8(ABytes, _mm_set1_epi8('>'))),
                   _mm_or_si128(_mm_cmpeq_epi8(ABytes, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(ABytes, _mm_set1_epi8('"')))));
  return _mm_movemask_epi8(special);
}

// Whether every unit of AUnits is below 0x80.
inline bool AllAscii(__m128i AUnits) {
  const __m128i wide = _mm_and_si128(AUnits, _mm_set1_epi16(static_cast<short>(0xFF80)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) == 0xFFFF;
}

inline bool PlainBlock(const uint8_t* AData, char* AOut) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + 16));
  if (!AllAscii(_mm_or_si128(low, high))) return false;
  const __m128i bytes = _mm_packus_epi16(low, high);
  if (SpecialBytes(bytes) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut), bytes);
  return true;
}

inline bool PlainHalf(const uint8_t* AData, char* AOut) {
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData));
  if (!AllAscii(units)) return false;
  const __m128i bytes = _mm_packus_epi16(units, units);
  if ((SpecialBytes(bytes) & 0xFF) != 0) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(AOut), bytes);
  return true;
}
#endif

template <bool Escape>
void Utf16ToUtf8(TOutBuffer& AOut, const uint8_t* AData, size_t AUnits, const std::array<uint8_t, 128>& ATable) {
  // A stored string usually ends with its NUL, where the text stops anyway.
  if (AUnits > 0 && LoadU16(AData + 2 * (AUnits - 1)) == 0) --AUnits;
  char* p = AOut.Reserve(AUnits * MaxEscape);
  size_t i = 0;
  while (i < AUnits) {
    // Most text is plain ASCII: sixteen units a step while it lasts, then
    // eight, the last eight overlapping units already written (plain units
    // are written one byte each, so they are written again as they were).
    // A block that holds anything else goes one unit at a time.
    const size_t left = AUnits - i;
#if defined(__SSE2__)
    if (left >= 16) {
      if (PlainBlock(AData + 2 * i, p)) {
        p += 16;
        i += 16;
        continue;
      }
    } else if (AUnits >= 8) {
      const size_t from = left >= 8 ? i : AUnits - 8;
      if (PlainHalf(AData + 2 * from, p - (i - from))) {
        p += from + 8 - i;
        i = from + 8;
        continue;
      }
    }
#endif
    for (const size_t stop = i + std::min<size_t>(left, left >= 16 ? 16 : 8); i < stop; ++i) {
      const uint32_t u = LoadU16(AData + 2 * i);
      if (u < 0x80) {
        if (u == 0) {
          AOut.Commit(p);
          return;
        }
        if constexpr (Escape) {
          p = PutAscii(p, u, ATable);
        } else {
          *p++ = static_cast<char>(u);
        }
      } else if (u < 0xD800 || u > 0xDFFF) {
        p = PutCodePoint(p, u);
      } else if (u < 0xDC00 && i + 1 < AUnits) {
        const uint32_t low = LoadU16(AData + 2 * (i + 1));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          p = PutCodePoint(p, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++i;
        } else {
          p = PutCodePoint(p, 0xFFFD);
        }
      } else {
        p = PutCodePoint(p, 0xFFFD);
      }
    }
  }
  AOut.Commit(p);
}

constexpr char HexLower[] = "0123456789abcdef";
constexpr char HexUpper[] = "0123456789ABCDEF";

// The writers of each type are kept out of line: AppendScalar, which picks
// one per value, then saves no registers and jumps straight to it.
[[gnu::noinline]] void AppendHexBytes(TOutBuffer& AOut, const uint8_t* AData, size_t ASize) {
  char* p = AOut.Reserve(ASize * 2);
  for (size_t i = 0; i < ASize; ++i) {
    *p++ = HexUpper[AData[i] >> 4];
    *p++ = HexUpper[AData[i] & 0xF];
  }
  AOut.Commit(p);
}

template <typename T>
[[gnu::noinline]] void AppendNumber(TOutBuffer& AOut, T AValue) {
  char* p = AOut.Reserve(32);
  AOut.Commit(std::to_chars(p, p + 32, AValue).ptr);
}

[[gnu::noinline]] void AppendHexInt(TOutBuffer& AOut, uint64_t AValue) {
  char* p = AOut.Reserve(18);
  *p++ = '0';
  *p++ = 'x';
  AOut.Commit(std::to_chars(p, p + 16, AValue, 16).ptr);
}

// "00" to "99".
constexpr auto DigitPairs = [] {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Fixed-width decimal with leading zeros (the low AWidth digits), two digits a step.
inline char* PutDigits(char* p, uint32_t AValue, int AWidth) {
  int i = AWidth;
  for (; i >= 2; i -= 2) {
    std::memcpy(p + i - 2, DigitPairs.data() + 2 * (AValue % 100), 2);
    AValue /= 100;
  }
  if (i) p[0] = static_cast<char>('0' + AValue % 10);
  return p + AWidth;
}

// Year of at least four digits (FILETIME reaches year 58000 and beyond).
inline char* PutYear(char* p, uint32_t AYear) {
  if (AYear < 10000) return PutDigits(p, AYear, 4);
  return std::to_chars(p, p + 8, AYear).ptr;
}

void AppendDateTime(TOutBuffer& AOut, uint32_t AYear, uint32_t AMonth, uint32_t ADay, uint32_t AHour,
                    uint32_t AMinute, uint32_t ASecond, uint32_t AFraction7, TEvtxRenderProfile AProfile) {
  char* p = AOut.Reserve(48);
  p = PutYear(p, AYear);
  *p++ = '-';
  p = PutDigits(p, AMonth, 2);
  *p++ = '-';
  p = PutDigits(p, ADay, 2);
  *p++ = 'T';
  p = PutDigits(p, AHour, 2);
  *p++ = ':';
  p = PutDigits(p, AMinute, 2);
  *p++ = ':';
  p = PutDigits(p, ASecond, 2);
  *p++ = '.';
  p = PutDigits(p, AFraction7, 7);
  if (AProfile == TEvtxRenderProfile::erpLegacy) {
    *p++ = '0';
    *p++ = '0';
  }
  *p++ = 'Z';
  AOut.Commit(p);
}

[[gnu::noinline]] void AppendGuid(TOutBuffer& AOut, const uint8_t* AData, TEvtxRenderProfile AProfile) {
  const char* hex = AProfile == TEvtxRenderProfile::erpLegacy ? HexUpper : HexLower;
  // Byte order of the text: Data1, Data2, Data3 little-endian, then 8 bytes as stored.
  static constexpr int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  char* p = AOut.Reserve(38);
  *p++ = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    const uint8_t b = AData[Order[i]];
    *p++ = hex[b >> 4];
    *p++ = hex[b & 0xF];
  }
  *p++ = '}';
  AOut.Commit(p);
}

[[gnu::noinline]] bool AppendSid(TOutBuffer& AOut, const uint8_t* AData, size_t ASize) {
  if (ASize < 8) return false;
  const unsigned count = AData[1];
  if (ASize < 8 + 4 * static_cast<size_t>(count)) return false;
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | AData[i];
  char* p = AOut.Reserve(32 + 11 * count);
  *p++ = 'S';
  *p++ = '-';
  p = std::to_chars(p, p + 4, AData[0]).ptr;
  *p++ = '-';
  if (authority < (uint64_t{1} << 32)) {
    p = std::to_chars(p, p + 20, authority).ptr;
  } else {
    *p++ = '0';
    *p++ = 'x';
    for (int i = 2; i < 8; ++i) {
      *p++ = HexUpper[AData[i] >> 4];
      *p++ = HexUpper[AData[i] & 0xF];
    }
  }
  for (unsigned i = 0; i < count; ++i) {
    *p++ = '-';
    p = std::to_chars(p, p + 10, LoadU32(AData + 8 + 4 * i)).ptr;
  }
  AOut.Commit(p);
  return true;
}

}  // namespace

void AppendUtf16(TOutBuffer& AOut, const uint8_t* AData, size_t AUnits, TXmlContext AContext) {
  Utf16ToUtf8<true>(AOut, AData, AUnits, TableFor(AContext));
}

void AppendUtf16Raw(TOutBuffer& AOut, const uint8_t* AData, size_t AUnits) {
  Utf16ToUtf8<false>(AOut, AData, AUnits, EscapeTables.Text);
}

void AppendAnsi(TOutBuffer& AOut, const uint8_t* AData, size_t ASize, TXmlContext AContext) {
  const auto& table = TableFor(AContext);
  char* p = AOut.Reserve(ASize * MaxEscape);
  for (size_t i = 0; i < ASize; ++i) {
    const uint8_t c = AData[i];
    if (c < 0x80) {
      if (c == 0) break;
      p = PutAscii(p, c, table);
    } else {
      p = PutCodePoint(p, c < 0xA0 ? Cp1252High[c - 0x80] : c);
    }
  }
  AOut.Commit(p);
}

void AppendFileTime(TOutBuffer& AOut, uint64_t AFileTime, TEvtxRenderProfile AProfile) {
  const uint64_t seconds = AFileTime / 10000000;
  const auto fraction = static_cast<uint32_t>(AFileTime % 10000000);
  const auto secondOfDay = static_cast<uint32_t>(seconds % 86400);
  // 1601-01-01 is day -134774 of the Unix epoch.
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(static_cast<int64_t>(seconds / 86400) - 134774, year, month, day);
  AppendDateTime(AOut, static_cast<uint32_t>(year), static_cast<uint32_t>(month), static_cast<uint32_t>(day), secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, fraction,
                 AProfile);
}

size_t FixedValueSize(uint8_t AType) {
  switch (AType) {
    case evt::Int8:
    case evt::UInt8:
      return 1;
    case evt::Int16:
    case evt::UInt16:
      return 2;
    case evt::Int32:
    case evt::UInt32:
    case evt::Real32:
    case evt::Boolean:
    case evt::HexInt32:
      return 4;
    case evt::Int64:
    case evt::UInt64:
    case evt::Real64:
    case evt::FileTime:
    case evt::HexInt64:
      return 8;
    case evt::Guid:
    case evt::SysTime:
      return 16;
    default:
      return 0;
  }
}

void AppendScalar(TOutBuffer& AOut, uint8_t AType, const uint8_t* AData, size_t ASize, TXmlContext AContext,
                  TEvtxRenderProfile AProfile) {
  // One switch; a fixed-size type whose size does not fit falls through to
  // the hexadecimal bytes at the end, as do types that never occur in files
  // (handles, EvtXml) or are unknown.
  switch (AType) {
    case evt::String:
      AppendUtf16(AOut, AData, ASize / 2, AContext);
      return;
    case evt::AnsiString:
      AppendAnsi(AOut, AData, ASize, AContext);
      return;
    case evt::Sid:
      if (AppendSid(AOut, AData, ASize)) return;
      break;
    case evt::SizeT:
      if (ASize == 4) return AppendHexInt(AOut, LoadU32(AData));
      if (ASize == 8) return AppendHexInt(AOut, LoadU64(AData));
      break;
    case evt::Boolean: {
      bool set = false;
      for (size_t i = 0; i < ASize; ++i) set = set || AData[i] != 0;
      AOut.Append(set ? std::string_view("true") : std::string_view("false"));
      return;
    }
    case evt::Int8:
      if (ASize == 1) return AppendNumber(AOut, static_cast<int8_t>(AData[0]));
      break;
    case evt::UInt8:
      if (ASize == 1) return AppendNumber(AOut, AData[0]);
      break;
    case evt::Int16:
      if (ASize == 2) return AppendNumber(AOut, static_cast<int16_t>(LoadU16(AData)));
      break;
    case evt::UInt16:
      if (ASize == 2) return AppendNumber(AOut, LoadU16(AData));
      break;
    case evt::Int32:
      if (ASize == 4) return AppendNumber(AOut, static_cast<int32_t>(LoadU32(AData)));
      break;
    case evt::UInt32:
      if (ASize == 4) return AppendNumber(AOut, LoadU32(AData));
      break;
    case evt::Int64:
      if (ASize == 8) return AppendNumber(AOut, static_cast<int64_t>(LoadU64(AData)));
      break;
    case evt::UInt64:
      if (ASize == 8) return AppendNumber(AOut, LoadU64(AData));
      break;
    case evt::Real32:
      if (ASize == 4) {
        float f;
        std::memcpy(&f, AData, 4);
        return AppendNumber(AOut, f);
      }
      break;
    case evt::Real64:
      if (ASize == 8) {
        double d;
        std::memcpy(&d, AData, 8);
        return AppendNumber(AOut, d);
      }
      break;
    case evt::Guid:
      if (ASize == 16) return AppendGuid(AOut, AData, AProfile);
      break;
    case evt::FileTime:
      if (ASize == 8) return AppendFileTime(AOut, LoadU64(AData), AProfile);
      break;
    case evt::SysTime:
      if (ASize == 16) {
        // year, month, day of week, day, hour, minute, second, milliseconds
        uint16_t f[8];
        std::memcpy(f, AData, 16);
        return AppendDateTime(AOut, f[0], f[1], f[3], f[4], f[5], f[6], static_cast<uint32_t>(f[7]) * 10000, AProfile);
      }
      break;
    case evt::HexInt32:
      if (ASize == 4) return AppendHexInt(AOut, LoadU32(AData));
      break;
    case evt::HexInt64:
      if (ASize == 8) return AppendHexInt(AOut, LoadU64(AData));
      break;
    default:
      break;
  }
  AppendHexBytes(AOut, AData, ASize);
}

}  // namespace zor
