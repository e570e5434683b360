/*
 * Reads and writes whole text files as UTF-8 strings. ReadText opens the file through TFile, reads
 * it in 64 KiB chunks at growing offsets until a short read, refuses anything over
 * MaxTextFileSize, and hands the bytes to DecodeText. DecodeText drops a UTF-8 byte order mark or
 * turns UTF-16 text marked by its byte order mark into UTF-8; unmarked bytes pass through
 * unchanged. WriteTextReplacing hands the text to TFileReplacer. On both paths, platform errors
 * become ETextFileError naming the file.
 */
#include "support/TextFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/File.h"
#include "platform/FileReplacer.h"
#include "platform/PlatformError.h"

namespace zor::TextFile {

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes, picking the length from its size; callers pass
// only values up to 0x10FFFF.
void AppendUtf8(std::string& AOut, char32_t ACodePoint) {
  if (ACodePoint < 0x80) {
    AOut += static_cast<char>(ACodePoint);
  } else if (ACodePoint < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACodePoint >> 6));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else if (ACodePoint < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACodePoint >> 12));
    AOut += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACodePoint >> 18));
    AOut += static_cast<char>(0x80 | ((ACodePoint >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  }
}

std::string DecodeUtf16(std::string_view AData, bool ABigEndian) {
  constexpr char32_t Replacement = 0xFFFD;
  const auto unitAt = [&](std::size_t AOffset) -> char32_t {
    const auto first = static_cast<uint8_t>(AData[AOffset]);
    const auto second = static_cast<uint8_t>(AData[AOffset + 1]);
    return ABigEndian ? (char32_t{first} << 8) | second : (char32_t{second} << 8) | first;
  };
  std::string text;
  text.reserve(AData.size());
  std::size_t offset = 0;
  while (offset + 1 < AData.size()) {
    const char32_t unit = unitAt(offset);
    offset += 2;
    // A high surrogate joins the next unit only when that unit is a low surrogate: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && offset + 1 < AData.size()) {
      const char32_t low = unitAt(offset);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        offset += 2;
        AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    // A lone surrogate, high or low, becomes U+FFFD, so the output is always valid UTF-8.
    AppendUtf8(text, unit >= 0xD800 && unit <= 0xDFFF ? Replacement : unit);
  }
  // An odd trailing byte cannot form a unit and becomes one U+FFFD.
  if (offset < AData.size()) AppendUtf8(text, Replacement);
  return text;
}

std::string SystemMessage(int AError) { return std::strerror(AError); }

}  // namespace

std::string DecodeText(std::string_view AData) {
  // Only the UTF-8 mark is checked with three bytes; the two UTF-16 marks cannot collide with it.
  if (AData.starts_with("\xEF\xBB\xBF")) return std::string(AData.substr(3));
  if (AData.starts_with("\xFF\xFE")) return DecodeUtf16(AData.substr(2), false);
  if (AData.starts_with("\xFE\xFF")) return DecodeUtf16(AData.substr(2), true);
  return std::string(AData);
}

std::string ReadText(const std::string& AFileName) {
  std::error_code error;
  if (std::filesystem::is_directory(AFileName, error)) throw ETextFileError("Cannot read " + AFileName + ": a folder");
  // Opened as the service opens every file: another thread or process may
  // replace it meanwhile (on Windows too, where a plain open would make the
  // replacement fail, and a reader during one fail in turn).
  std::optional<TFile> file;
  try {
    file.emplace(AFileName, TFile::TMode::fmRead);
  } catch (const EPlatformError& e) {
    throw ETextFileError("Cannot open " + AFileName + ": " + SystemMessage(e.ErrorCode()));
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    try {
      // Each read starts at the bytes already held, so the offset advances by exactly what was
      // appended.
      got = file->ReadAt(buffer, sizeof buffer, data.size());
    } catch (const EPlatformError&) {
      throw ETextFileError("Cannot read " + AFileName);
    }
    data.append(buffer, got);
    // Checked after each append, so a file of exactly MaxTextFileSize bytes is accepted.
    if (data.size() > MaxTextFileSize) {
      throw ETextFileError("File " + AFileName + " is larger than " + std::to_string(MaxTextFileSize) + " bytes");
    }
    // A file whose size is a multiple of the buffer ends on a further read that returns 0.
    if (got < sizeof buffer) break;  // the end of the file
  }
  return DecodeText(data);
}

void WriteTextReplacing(const std::string& AFileName, std::string_view AText) {
  try {
    TFileReplacer().Replace(AFileName, AText);
  } catch (const EPlatformError& e) {
    throw ETextFileError("Cannot write " + AFileName + ": " + SystemMessage(e.ErrorCode()));
  }
}

}  // namespace zor::TextFile
