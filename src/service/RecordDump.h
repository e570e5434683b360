#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collection/RecordFormatter.h"
#include "collection/RegularExpression.h"
#include "evtx/ChannelStore.h"
#include "evtx/EventQuery.h"
#include "evtx/EvtxReader.h"

namespace zor {

// One file a dump reads, and the channel names an event query's paths may
// give it (its channel, its own path, the name it was asked for by).
struct TDumpInput {
  std::filesystem::path File;
  TChannelStore::TChannelKind Kind = TChannelStore::TChannelKind::ckEvtx;
  std::vector<std::string> ChannelNames;
};

// What the dump of one file gave.
struct TDumpResult {
  uint64_t Written = 0;  // records printed
  uint64_t Skipped = 0;  // records or chunks lost to damage, records that could not be converted
  std::string Errors;    // lines for standard error, each naming the file and the offset
  bool Stopped = false;  // the output refused a write: the dump ended there
};

// How every file of a dump is printed: the format, and which records are
// kept (an event query, exclusion expressions matched against the XML as a
// reader's are).
struct TDumpSelection {
  TRecordFormat Format = TRecordFormat::rfXml;
  int SyslogVersion = 0;
  std::shared_ptr<const TEventQuery> Query;  // null: every record
  std::vector<std::string> Exclusions;
};

// Dumps files one after the other on the calling thread: each record that
// the selection keeps becomes one line. A damaged chunk or record is
// reported (in TDumpResult::Errors) and passed over; reading goes on.
//
// Owns its formatter and compiled expressions, which are not thread-safe:
// one thread uses a dumper; every decoding thread of a dump has its own.
class TRecordDumper {
 public:
  // Throws ERegularExpressionError when an expression does not compile.
  explicit TRecordDumper(const TDumpSelection& ASelection);
  TRecordDumper(const TRecordDumper&) = delete;
  TRecordDumper& operator=(const TRecordDumper&) = delete;

  // Called with the lines gathered so far whenever they pass a few dozen
  // KiB; returns false when they could not be written (the dump stops).
  // Empty: every line stays in the text given to Dump.
  using TFlush = std::function<bool(std::string& AText)>;
  // Called after each record read with the records read so far and the
  // record's file offset (a progress line).
  using TProgress = std::function<void(uint64_t ARecords, uint64_t AOffset)>;

  // Appends the lines of AInput's records to AOut. AThreads: threads that
  // decode an .evtx file (1: this one). Throws EZorError (EEvtxFileError,
  // EChannelError) when the file cannot be opened or read at all.
  void Dump(const TDumpInput& AInput, unsigned AThreads, std::string& AOut, TDumpResult& AResult,
            const TFlush& AFlush = {}, const TProgress& AProgress = {});

 private:
  // Whether the selection keeps the record AXml of AInput.
  [[nodiscard]] bool Keeps(const TDumpInput& AInput, std::string_view AXml);
  // Formats and appends one kept record; false when the output stopped.
  [[nodiscard]] bool Emit(const TDumpInput& AInput, const TEvtxRecord& ARecord, std::string& AOut,
                          TDumpResult& AResult, const TFlush& AFlush);
  template <typename TReader>
  void DumpRecords(TReader& AReader, const TDumpInput& AInput, std::string& AOut, TDumpResult& AResult,
                   const TFlush& AFlush, const TProgress& AProgress);
  void DumpEvtx(const TDumpInput& AInput, unsigned AThreads, std::string& AOut, TDumpResult& AResult,
                const TFlush& AFlush, const TProgress& AProgress);
  void DumpXml(const TDumpInput& AInput, std::string& AOut, TDumpResult& AResult, const TFlush& AFlush,
               const TProgress& AProgress);

  const TDumpSelection& FSelection;
  const bool FFiltered;
  TRecordFormatter FFormatter;
  std::vector<std::unique_ptr<TRegularExpression>> FExclusions;
  std::string FError;
};

}  // namespace zor
