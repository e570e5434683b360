#pragma once

#include <functional>
#include <memory>
#include <string>

#include "evtx/OutBuffer.h"

namespace zor {

// Turns a record just rendered into the line a reader of lines wants (the
// XML on one line, or a document or message made from it), on the decoding
// thread that rendered it, so that this work is spread too.
//
// Threads: each decoding thread has a writer of its own.
class IRecordLineWriter {
 public:
  virtual ~IRecordLineWriter() = default;

  // AText[ABegin, end) holds one rendered record: replaces it with the
  // record's line (without a line feed) and returns true; or cuts AText back
  // to ABegin and returns false with the reason in AError.
  [[nodiscard]] virtual bool Rewrite(TOutBuffer& AText, size_t ABegin, std::string& AError) = 0;
};

// Makes a writer for each decoding thread.
using TRecordLineWriters = std::function<std::unique_ptr<IRecordLineWriter>()>;

// The record's XML on one line: its line breaks written as character
// references, as AppendOneLine writes them.
[[nodiscard]] TRecordLineWriters OneLineXmlWriters();

}  // namespace zor
