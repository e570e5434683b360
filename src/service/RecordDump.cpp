/*
 * Turns the records of one channel file into output lines. Dump sends XML channel files and .evtx
 * files down separate paths, and most of them end in DumpRecords, which reads one record at a
 * time, filters it through Keeps and formats it through Emit. An unfiltered .evtx dump on several
 * threads instead takes lines that the decoding threads have already formatted. Lines build up in
 * AOut and go to the flush each time AOut reaches FlushBytes; a refused flush sets Stopped and
 * ends the file. Damage and records that cannot be converted raise Skipped and add one line to
 * Errors.
 */
#include "service/RecordDump.h"

#include <pugixml.hpp>

#include <cstdio>
#include <utility>

#include "evtx/EvtxReader.h"
#include "evtx/ParallelEvtxReader.h"
#include "evtx/XmlChannel.h"

namespace zor {

namespace {

// Lines are handed to the flush in pieces of about this size.
constexpr size_t FlushBytes = 64 * 1024;

// Issues after which records are missing from the output (a bad checksum
// alone loses nothing: the records are still walked one by one).
bool LosesRecords(TEvtxIssueKind AKind) {
  return AKind == TEvtxIssueKind::eikChunkSkipped || AKind == TEvtxIssueKind::eikRecordsCut ||
         AKind == TEvtxIssueKind::eikRecordSkipped;
}

// Adds one line of the form "FILE: offset N: TEXT", for example "a.evtx: offset 4096: record 7 not
// converted: ...".
void NoteError(TDumpResult& AResult, const std::filesystem::path& AFile, uint64_t AOffset, const std::string& AText) {
  char offset[32];
  std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(AOffset));
  AResult.Errors += AFile.string() + ": offset " + offset + ": " + AText + "\n";
}

// An XML channel file read as an .evtx reader is: Next gives one record
// after the other.
class TXmlRecords {
 public:
  explicit TXmlRecords(const std::filesystem::path& AFile) : FSource(OpenXmlSource(AFile)) {}

  // Refills FRecords in batches of up to 1000 once every record fetched has been handed out; a
  // Read that returns zero is the end of the file.
  [[nodiscard]] bool Next(TEvtxRecord& ARecord) {
    if (FNext == FRecords.size()) {
      FRecords.clear();
      FNext = 0;
      if (FSource->Read(1000, FRecords) == 0) return false;
    }
    const TChannelRecord& record = FRecords[FNext++];
    ARecord.RecordId = record.RecordId;
    ARecord.WrittenTime = record.WrittenTime;
    ARecord.FileOffset = record.Offset;
    ARecord.Xml = record.Xml;
    return true;
  }

 private:
  const std::unique_ptr<IRecordSource> FSource;
  std::vector<TChannelRecord> FRecords;
  size_t FNext = 0;
};

}  // namespace

// FFiltered is fixed here, so unfiltered dumps never call Keeps and may take the parallel line
// path. The expressions are compiled here as well, which is where a bad expression throws.
TRecordDumper::TRecordDumper(const TDumpSelection& ASelection)
    : FSelection(ASelection),
      FFiltered(ASelection.Query || !ASelection.Exclusions.empty()),
      FFormatter(ASelection.Format, ASelection.SyslogVersion, TCollectionInterface()) {
  for (const std::string& expression : ASelection.Exclusions)
    FExclusions.push_back(std::make_unique<TRegularExpression>(expression));
}

// Exclusions run first, so a record they drop is never parsed. With a query set, a record whose
// XML does not parse is dropped. The record is kept at the first channel name the query matches,
// so an input with no ChannelNames keeps nothing.
bool TRecordDumper::Keeps(const TDumpInput& AInput, std::string_view AXml) {
  for (const auto& expression : FExclusions) {
    // A match that fails (a resource limit) keeps the record, as a reader does.
    try {
      if (expression->Find(AXml)) return false;
    } catch (const ERegularExpressionError&) {
    }
  }
  if (!FSelection.Query) return true;
  pugi::xml_document document;
  if (!document.load_buffer(AXml.data(), AXml.size(), TEventQuery::QueryParseOptions)) return false;
  for (const std::string& name : AInput.ChannelNames)
    if (FSelection.Query->Matches(document.document_element(), name)) return true;
  return false;
}

bool TRecordDumper::Emit(const TDumpInput& AInput, const TEvtxRecord& ARecord, std::string& AOut,
                         TDumpResult& AResult, const TFlush& AFlush) {
  // A record that cannot be converted is counted and reported, but true is returned so the dump
  // goes on.
  if (!FFormatter.Append(AOut, ARecord.Xml, FError)) {
    ++AResult.Skipped;
    NoteError(AResult, AInput.File, ARecord.FileOffset,
              "record " + std::to_string(ARecord.RecordId) + " not converted: " + FError);
    return true;
  }
  ++AResult.Written;
  // On a failed flush AOut is left as it is and false stops the dump; it is cleared only after a
  // successful flush.
  if (AFlush && AOut.size() >= FlushBytes) {
    if (!AFlush(AOut)) return false;
    AOut.clear();
  }
  return true;
}

template <typename TReader>
void TRecordDumper::DumpRecords(TReader& AReader, const TDumpInput& AInput, std::string& AOut, TDumpResult& AResult,
                                const TFlush& AFlush, const TProgress& AProgress) {
  uint64_t read = 0;
  TEvtxRecord record;
  while (AReader.Next(record)) {
    // The count covers every record read, including those the filter then drops.
    if (AProgress) AProgress(++read, record.FileOffset);
    if (FFiltered && !Keeps(AInput, record.Xml)) continue;
    if (!Emit(AInput, record, AOut, AResult, AFlush)) {
      AResult.Stopped = true;
      return;
    }
  }
}

void TRecordDumper::DumpEvtx(const TDumpInput& AInput, unsigned AThreads, std::string& AOut, TDumpResult& AResult,
                             const TFlush& AFlush, const TProgress& AProgress) {
  TEvtxReaderOptions options;
  options.EveryRecord = true;
  // The reader reports every issue here; only the kinds that lose records raise Skipped.
  options.OnIssue = [&](const TEvtxIssue& AIssue) {
    if (LosesRecords(AIssue.Kind)) ++AResult.Skipped;
    NoteError(AResult, AInput.File, AIssue.FileOffset, AIssue.Message);
  };
  const std::string path = AInput.File.string();
  // This path needs no filtering, because the XML of each record never reaches this thread.
  if (AThreads > 1 && !FFiltered) {
    // The decoding threads write the lines; here they are only passed on,
    // many records at a time.
    const TDumpSelection& selection = FSelection;
    // XML gets the one-line writers. Every other format builds a new formatter for each decoding
    // thread, since a formatter must not be shared between threads.
    const TRecordLineWriters writers =
        selection.Format == TRecordFormat::rfXml ? OneLineXmlWriters() : TRecordLineWriters([&selection] {
          return std::make_unique<TRecordFormatter>(selection.Format, selection.SyslogVersion, TCollectionInterface());
        });
    TParallelEvtxReader reader(path, std::move(options), AThreads, writers);
    TEvtxLines lines;
    while (reader.NextLines(lines)) {
      AOut.append(lines.Text);
      AResult.Written += lines.Count;
      if (AProgress) AProgress(AResult.Written, lines.LastFileOffset);
      if (AFlush && AOut.size() >= FlushBytes) {
        if (!AFlush(AOut)) {
          AResult.Stopped = true;
          return;
        }
        AOut.clear();
      }
    }
    return;
  }
  // A filtered dump still decodes on several threads, but filters and formats each record here.
  if (AThreads > 1) {
    TParallelEvtxReader reader(path, std::move(options), AThreads);
    DumpRecords(reader, AInput, AOut, AResult, AFlush, AProgress);
    return;
  }
  TEvtxReader reader(path, std::move(options));
  DumpRecords(reader, AInput, AOut, AResult, AFlush, AProgress);
}

void TRecordDumper::DumpXml(const TDumpInput& AInput, std::string& AOut, TDumpResult& AResult, const TFlush& AFlush,
                            const TProgress& AProgress) {
  TXmlRecords reader(AInput.File);
  DumpRecords(reader, AInput, AOut, AResult, AFlush, AProgress);
}

void TRecordDumper::Dump(const TDumpInput& AInput, unsigned AThreads, std::string& AOut, TDumpResult& AResult,
                         const TFlush& AFlush, const TProgress& AProgress) {
  // AThreads matters only for .evtx files; XML channel files are always read on this thread.
  if (AInput.Kind == TChannelStore::TChannelKind::ckXml)
    DumpXml(AInput, AOut, AResult, AFlush, AProgress);
  else
    DumpEvtx(AInput, AThreads, AOut, AResult, AFlush, AProgress);
}

}  // namespace zor
