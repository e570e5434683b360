/*
 * Decides, under one lock, which refusal lines are written. Each kind keeps the time of its last
 * written line and a count of the refusals suppressed since then.
 */
#include "management/RefusalLog.h"

namespace zor {

namespace {

std::string CountText(const std::string& AKind, uint64_t ACount) {
  return std::to_string(ACount) + " more " + AKind + (ACount == 1 ? " refusal" : " refusals") +
         " since the last such line";
}

}  // namespace

std::optional<std::string> TRefusalLog::Refused(const std::string& AKind, const std::string& ALine,
                                                TClock::time_point ANow) {
  TCriticalSectionGuard guard(FLock);
  const auto [found, added] = FKinds.try_emplace(AKind);
  TKind& kind = found->second;
  // A new kind is always logged. With a 10 s interval and a line at 0 s, a refusal at 4 s is only
  // counted.
  if (!added && ANow - kind.Logged < FInterval) {
    ++kind.Unlogged;
    return std::nullopt;
  }
  std::string line = ALine;
  if (kind.Unlogged > 0) line += " (" + CountText(AKind, kind.Unlogged) + ")";
  kind.Unlogged = 0;
  kind.Logged = ANow;
  return line;
}

std::vector<std::string> TRefusalLog::Flush() {
  TCriticalSectionGuard guard(FLock);
  std::vector<std::string> lines;
  for (auto& [name, kind] : FKinds) {
    if (kind.Unlogged == 0) continue;
    // Flush clears the counts but not Logged, so a refusal within the interval is still only
    // counted.
    lines.push_back("[EndPoint] " + CountText(name, kind.Unlogged));
    kind.Unlogged = 0;
  }
  return lines;
}

}  // namespace zor
