/*
 * Holds, under one lock, each client address's failure count, its last failure time and the time
 * before which its next login is not checked. Failed raises the delay, Wait reports what remains
 * of it, Succeeded drops the address, and Forget prunes stale entries before each new failure is
 * stored.
 */
#include "management/LoginThrottle.h"

#include <algorithm>
#include <cstdint>

namespace zor {

namespace {

constexpr std::chrono::milliseconds FirstDelay{250};
constexpr std::chrono::milliseconds LongestDelay{16000};
constexpr std::chrono::minutes Memory{10};

}  // namespace

std::chrono::milliseconds TLoginThrottle::Wait(const std::string& AAddress, TClock::time_point ANow) {
  TCriticalSectionGuard guard(FLock);
  const auto found = FFailures.find(AAddress);
  if (found == FFailures.end() || ANow >= found->second.NextTry) return std::chrono::milliseconds(0);
  // Rounded up, so a wait of 0.2 ms left is reported as 1 ms, never as zero.
  return std::chrono::ceil<std::chrono::milliseconds>(found->second.NextTry - ANow);
}

void TLoginThrottle::Failed(const std::string& AAddress, TClock::time_point ANow) {
  TCriticalSectionGuard guard(FLock);
  Forget(ANow);
  TFailures& failures = FFailures[AAddress];
  failures.Count = std::min(failures.Count + 1, 16u);
  failures.Last = ANow;
  // The delay is 250 ms × 2^(Count−1), capped at 16 s: 1 failure gives 250 ms, 3 give 1000 ms, and
  // 7 or more give 16000 ms. Capping Count at 16 keeps the shift small.
  const std::chrono::milliseconds delay = std::min<std::chrono::milliseconds>(LongestDelay, FirstDelay * (int64_t{1} << (failures.Count - 1)));
  failures.NextTry = ANow + delay;
}

void TLoginThrottle::Succeeded(const std::string& AAddress) {
  TCriticalSectionGuard guard(FLock);
  FFailures.erase(AAddress);
}

void TLoginThrottle::Forget(TClock::time_point ANow) {
  std::erase_if(FFailures, [&](const auto& AEntry) { return ANow - AEntry.second.Last > Memory; });
  // If the map is still full after dropping entries older than Memory, the entry with the oldest
  // last failure goes, so the new address fits.
  if (FFailures.size() < MaxAddresses) return;
  const auto oldest = std::min_element(FFailures.begin(), FFailures.end(), [](const auto& A1, const auto& A2) {
    return A1.second.Last < A2.second.Last;
  });
  FFailures.erase(oldest);
}

}  // namespace zor
