/*
 * Compresses a whole buffer into one gzip stream per call to Encode, writing the result into a
 * caller-owned string. One deflate state per encoder is created on the first call and reset on the
 * later ones, so each output is complete on its own.
 */
#include "beats/GzipEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "platform/Errors.h"

namespace zor {

namespace {

// windowBits 15 plus 16: the gzip wrapper instead of zlib's own.
constexpr int GzipWindowBits = 15 + 16;
// zlib's default memory level.
constexpr int MemoryLevel = 8;

}  // namespace

// Ready records that deflateInit2 succeeded, so deflateEnd runs only on a state that was set up.
struct TGzipEncoder::TStream {
  z_stream Stream{};
  bool Ready = false;
  ~TStream() {
    if (Ready) deflateEnd(&Stream);
  }
};

TGzipEncoder::TGzipEncoder(int ALevel)
    : FLevel(ALevel >= 1 && ALevel <= 9 ? ALevel : 1), FStream(std::make_unique<TStream>()) {}

TGzipEncoder::~TGzipEncoder() = default;

void TGzipEncoder::Encode(std::string_view AInput, std::string& AOut) {
  z_stream& stream = FStream->Stream;
  if (!FStream->Ready) {
    if (deflateInit2(&stream, FLevel, Z_DEFLATED, GzipWindowBits, MemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EZorError("gzip: the compressor could not be set up");
    FStream->Ready = true;
  } else if (deflateReset(&stream) != Z_OK) {
    throw EZorError("gzip: the compressor could not be reset");
  }
  // zlib counts in unsigned int: a body beyond that goes in pieces.
  AOut.resize(deflateBound(&stream, static_cast<uLong>(std::min<size_t>(AInput.size(), UINT_MAX))) + 64);
  size_t written = 0;
  size_t consumed = 0;
  for (;;) {
    const size_t chunk = std::min<size_t>(AInput.size() - consumed, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AInput.data() + consumed));
    stream.avail_in = static_cast<uInt>(chunk);
    const bool last = consumed + chunk == AInput.size();
    int result;
    do {
      // Doubling leaves room at the write position for deflate to continue.
      if (written == AOut.size()) AOut.resize(AOut.size() * 2);
      stream.next_out = reinterpret_cast<Bytef*>(AOut.data() + written);
      const size_t room = std::min<size_t>(AOut.size() - written, UINT_MAX);
      stream.avail_out = static_cast<uInt>(room);
      // Every piece but the last is fed with Z_NO_FLUSH; the last one uses Z_FINISH until the gzip
      // trailer is written.
      result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      written += room - stream.avail_out;
      if (result == Z_STREAM_ERROR) throw EZorError("gzip: the compressor failed");
    } while (last ? result != Z_STREAM_END : stream.avail_in != 0);
    consumed += chunk;
    if (last) break;
  }
  // The string shrinks to the compressed size and no longer holds the spare room.
  AOut.resize(written);
}

}  // namespace zor
