#include "collection/RecordFormatter.h"

#include <exception>
#include <memory>

#include "collection/StripNewLines.h"
#include "evtx/EvtxReader.h"
#include "syslog/BaseSysLogMessage.h"

namespace zor {

TRecordFormatter::TRecordFormatter(TRecordFormat AFormat, int ASyslogVersion, const TCollectionInterface& AReader)
    : FFormat(AFormat), FMessageType(ASyslogVersion != 0 ? "IETF" : "BSD"), FReader(AReader) {}

bool TRecordFormatter::Append(std::string& AOut, std::string_view AXml, std::string& AError) {
  if (FFormat == TRecordFormat::rfXml) {
    AppendOneLine(AOut, AXml);
    AOut.push_back('\n');
    return true;
  }
  const size_t size = AOut.size();
  try {
    FText.assign(AXml);
    if (FFormat == TRecordFormat::rfJson) {
      FEventLog.Reset(std::move(FText));
      FDocument.Clear();
      FEventLog.FillWinLogBeat(FDocument);
      FDocument.AppendJSON(AOut);
    } else {
      // As the reader hands the record on: its line breaks go first when the
      // reader strips them. A line break left in a message (a reader that
      // keeps them) is written as a reference, so that a line stays a record.
      if (FReader.StripNewLines()) StripNewLines(FText);
      FEventLog.Reset(std::move(FText));
      const std::unique_ptr<TBaseSysLogMessage> message = FEventLog.TakeSyslogMessage(FReader, FMessageType);
      AppendOneLine(AOut, message->EncodedMessage());
    }
  } catch (const std::exception& e) {
    AOut.resize(size);
    AError = e.what();
    return false;
  }
  AOut.push_back('\n');
  return true;
}

bool TRecordFormatter::Rewrite(TOutBuffer& AText, size_t ABegin, std::string& AError) {
  FLine.clear();
  const bool made = Append(FLine, AText.View().substr(ABegin), AError);
  AText.Truncate(ABegin);
  if (!made) return false;
  FLine.pop_back();  // the reader writes the line feed
  AText.Append(FLine);
  return true;
}

}  // namespace zor
