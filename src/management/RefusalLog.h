#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/CriticalSection.h"

namespace zor {

// Folds the log lines of refused requests (bad credentials, foreign hosts,
// too many connections) so that a flood of them cannot fill the disk: per
// kind of refusal, the first of an interval is logged with its own line, the
// others of that interval are only counted, and the count goes out with the
// next line of that kind (or at Flush).
//
// The caller logs what comes back and passes the time in, so tests need no
// clock. Any thread; one lock.
class TRefusalLog {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TRefusalLog(std::chrono::milliseconds AInterval = std::chrono::seconds(10)) : FInterval(AInterval) {}
  TRefusalLog(const TRefusalLog&) = delete;
  TRefusalLog& operator=(const TRefusalLog&) = delete;

  // The line to log for a refusal of kind AKind described by ALine, or
  // nothing when one of that kind was logged less than an interval ago.
  [[nodiscard]] std::optional<std::string> Refused(const std::string& AKind, const std::string& ALine,
                                                   TClock::time_point ANow) EXCLUDES(FLock);
  // The counts of refusals not yet logged, one line per kind.
  [[nodiscard]] std::vector<std::string> Flush() EXCLUDES(FLock);

 private:
  struct TKind {
    TClock::time_point Logged;
    uint64_t Unlogged = 0;
  };
  const std::chrono::milliseconds FInterval;
  TCriticalSection FLock;
  std::map<std::string, TKind> FKinds GUARDED_BY(FLock);
};

}  // namespace zor
