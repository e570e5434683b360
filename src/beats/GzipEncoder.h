#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zor {

// Compresses bodies into the gzip format (RFC 1952) with zlib, at one level
// (1 fastest to 9 smallest). The compressor's state is kept from one body to
// the next, so a poster pays for its set-up once.
//
// Owned and used by one thread at a time; no lock.
class TGzipEncoder {
 public:
  // ALevel outside 1..9 is taken as 1.
  explicit TGzipEncoder(int ALevel);
  ~TGzipEncoder();
  TGzipEncoder(const TGzipEncoder&) = delete;
  TGzipEncoder& operator=(const TGzipEncoder&) = delete;

  // Replaces AOut with the gzip form of AInput. Throws EZorError when zlib
  // fails (it cannot set up its state: out of memory).
  void Encode(std::string_view AInput, std::string& AOut);

 private:
  struct TStream;
  const int FLevel;
  std::unique_ptr<TStream> FStream;
};

}  // namespace zor
