#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "delivery/DestinationCounters.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

namespace zor {

// What one reader did, counted since the process started (the reader of the
// next start-up with the same name goes on counting in the same object).
// Written by the reader's thread, read from any thread: relaxed atomics; the
// last error's text takes FLock.
struct TReaderCounters {
  TReaderCounters() = default;
  TReaderCounters(const TReaderCounters&) = delete;
  TReaderCounters& operator=(const TReaderCounters&) = delete;

  // Records read from the channel, excluded ones included.
  std::atomic<uint64_t> RecordsRead{0};
  // Records an exclusion expression dropped.
  std::atomic<uint64_t> RecordsExcluded{0};
  // Batches handed to the processor.
  std::atomic<uint64_t> Batches{0};
  // The record id of the saved position (0 before the first).
  std::atomic<uint64_t> BookmarkRecordId{0};
  // Records of the channel after the saved position, as last looked at.
  std::atomic<uint64_t> RecordsBehind{0};
  // TimeCreated of the last record read, in seconds since the Unix epoch
  // (0 before the first).
  std::atomic<double> LastEventTime{0};
  // Failures of the reader (its channel could not be opened or read, a pass
  // that threw): each one logged by the reader, which goes on.
  std::atomic<uint64_t> Errors{0};

  // Counts one failure and keeps its text with the time now.
  void NoteError(const std::string& AText) EXCLUDES(FLock);
  [[nodiscard]] TDestinationError LastError() const EXCLUDES(FLock);

 private:
  mutable TCriticalSection FLock;
  TDestinationError FLastError GUARDED_BY(FLock);
};

}  // namespace zor
