#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "platform/CriticalSection.h"

namespace zor {

// Slows down guessing of the endpoint's credentials: after a failed login,
// a client address must wait before its next login is checked, 250 ms after
// the first failure, twice as long after each further one, at most 16 s. A
// successful login forgets the address's failures; so do 10 minutes without
// a failure. At most MaxAddresses addresses are remembered (the one whose
// last failure is oldest goes first).
//
// The caller passes the time in, so tests need no clock. Any thread; one lock.
class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::size_t MaxAddresses = 4096;

  TLoginThrottle() = default;
  TLoginThrottle(const TLoginThrottle&) = delete;
  TLoginThrottle& operator=(const TLoginThrottle&) = delete;

  // Zero when a login from AAddress may be checked at ANow, else how long
  // it still has to wait.
  [[nodiscard]] std::chrono::milliseconds Wait(const std::string& AAddress, TClock::time_point ANow) EXCLUDES(FLock);
  void Failed(const std::string& AAddress, TClock::time_point ANow) EXCLUDES(FLock);
  void Succeeded(const std::string& AAddress) EXCLUDES(FLock);

 private:
  struct TFailures {
    unsigned Count = 0;
    TClock::time_point Last;
    TClock::time_point NextTry;
  };
  void Forget(TClock::time_point ANow) REQUIRES(FLock);

  TCriticalSection FLock;
  std::map<std::string, TFailures> FFailures GUARDED_BY(FLock);
};

}  // namespace zor
