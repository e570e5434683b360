/*
 * Records a destination's failure texts, per-error-type refusal totals and per-node child
 * counters, and a reader's last error, each under the owning object's FLock; the getters return
 * copies made under that lock.
 */
#include "delivery/DestinationCounters.h"

#include "delivery/ReaderCounters.h"

#include <chrono>

namespace zor {

namespace {

// The most error types told apart; refusals of further types are counted
// under OtherErrorTypes, so a receiver inventing types cannot grow the map.
constexpr size_t MaxErrorTypes = 64;
constexpr const char* OtherErrorTypes = "other";

// Wall-clock seconds since the Unix epoch as a double, the unit TDestinationError::Time is kept
// in.
double UnixSecondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void TDestinationCounters::NoteAttempt(const std::string& AFailure) {
  // A success only raises the gauge; the previous failure text stays as the last error.
  if (AFailure.empty()) {
    Connected.store(1, std::memory_order_relaxed);
    return;
  }
  Connected.store(0, std::memory_order_relaxed);
  const double now = UnixSecondsNow();
  TCriticalSectionGuard guard(FLock);
  FLastError = TDestinationError{AFailure, now};
}

void TDestinationCounters::NoteRejected(const std::string& AErrorType, uint64_t ACount) {
  TCriticalSectionGuard guard(FLock);
  const std::string& type = AErrorType.empty() ? std::string("unknown") : AErrorType;
  auto found = FRejected.find(type);
  // Example: with 64 types already held, a new type "x" is counted under "other", which
  // try_emplace creates on the first such overflow, so the map holds at most 65 keys.
  if (found == FRejected.end() && FRejected.size() >= MaxErrorTypes) found = FRejected.try_emplace(OtherErrorTypes, 0).first;
  if (found == FRejected.end()) found = FRejected.emplace(type, 0).first;
  found->second += ACount;
}

TDestinationError TDestinationCounters::LastError() const {
  TCriticalSectionGuard guard(FLock);
  return FLastError;
}

std::map<std::string, uint64_t> TDestinationCounters::Rejected() const {
  TCriticalSectionGuard guard(FLock);
  return FRejected;
}

void TReaderCounters::NoteError(const std::string& AText) {
  Errors.fetch_add(1, std::memory_order_relaxed);
  const double now = UnixSecondsNow();
  TCriticalSectionGuard guard(FLock);
  FLastError = TDestinationError{AText, now};
}

TDestinationError TReaderCounters::LastError() const {
  TCriticalSectionGuard guard(FLock);
  return FLastError;
}

std::shared_ptr<TDestinationCounters> TDestinationCounters::Node(const std::string& AName) {
  TCriticalSectionGuard guard(FLock);
  // A linear search keeps FNodes in first-asked order, and the same name always gets back the same
  // shared object.
  for (const auto& [name, counters] : FNodes)
    if (name == AName) return counters;
  FNodes.emplace_back(AName, std::make_shared<TDestinationCounters>());
  return FNodes.back().second;
}

std::vector<std::pair<std::string, std::shared_ptr<TDestinationCounters>>> TDestinationCounters::Nodes() const {
  TCriticalSectionGuard guard(FLock);
  return FNodes;
}

}  // namespace zor
