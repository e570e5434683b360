#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "beats/WinLogBeat.h"
#include "collection/EventLog.h"
#include "config/CollectionInterface.h"
#include "evtx/RecordLineWriter.h"

namespace zor {

// What a dump prints for each record.
enum class TRecordFormat : uint8_t {
  rfXml = 0,       // the rendered event XML, line breaks as character references
  rfJson = 1,      // the winlogbeat document a beat receiver gets, as compact JSON
  rfRendered = 2,  // the syslog line a syslog receiver gets (BSD or IETF)
};

// Turns one record's event XML into one line of text, as the pipeline would
// make it for a reader with AReader's settings: the document that its beat
// receivers get (the same fields, in the same order, with the same escaping),
// or the syslog message that its syslog receivers get, before framing.
//
// Not thread-safe: it reuses its parse and document from record to record;
// one thread uses a formatter at a time.
class TRecordFormatter final : public IRecordLineWriter {
 public:
  // ASyslogVersion: 0 for BSD lines, 1 for IETF lines (rfRendered only).
  TRecordFormatter(TRecordFormat AFormat, int ASyslogVersion, const TCollectionInterface& AReader);
  TRecordFormatter(const TRecordFormatter&) = delete;
  TRecordFormatter& operator=(const TRecordFormatter&) = delete;

  // Appends the line of AXml and a line feed to AOut and returns true; or
  // returns false, with AOut as it was and the reason in AError, when the
  // XML is not an event the pipeline can read (it would log and drop it).
  [[nodiscard]] bool Append(std::string& AOut, std::string_view AXml, std::string& AError);

  // Append, in place of the rendered record at AText[ABegin, end), without
  // the line feed: the formatter as a parallel reader's line writer.
  [[nodiscard]] bool Rewrite(TOutBuffer& AText, size_t ABegin, std::string& AError) override;

 private:
  const TRecordFormat FFormat;
  const std::string FMessageType;  // "BSD" or "IETF"
  const TCollectionInterface FReader;
  TEventLog FEventLog;
  TWinLogBeat FDocument;
  std::string FText;
  std::string FLine;
};

}  // namespace zor
