/*
 * Decides whether a request's Host and Origin headers name this endpoint, and whether its
 * Content-Type is JSON. HostPart splits a Host value into host and port and rejects malformed
 * text. The constructor upper-cases the allowed names once, so every later comparison ignores
 * letter case. AllowsHost takes any IP address and otherwise looks the name up in that list.
 * AllowsOrigin instead compares the Origin with the scheme plus the raw Host.
 */
#include "management/OriginCheck.h"

#include <algorithm>

#include "management/AsciiCase.h"
#include "platform/SocketAddress.h"
#include "platform/HostIdentity.h"

namespace zor {

namespace {

// The host of "host", "host:port", "[v6]" or "[v6]:port"; false when the
// text is none of these.
bool HostPart(const std::string& AText, std::string& AHost) {
  std::string port;
  if (!AText.empty() && AText.front() == '[') {
    const size_t close = AText.find(']');
    if (close == std::string::npos) return false;
    AHost = AText.substr(1, close - 1);
    if (!IsNumericAddress(AHost) || AHost.find(':') == std::string::npos) return false;
    if (close + 1 == AText.size()) return true;
    if (AText[close + 1] != ':') return false;
    port = AText.substr(close + 2);
  } else {
    const size_t colon = AText.find(':');
    AHost = AText.substr(0, colon);
    if (colon != std::string::npos) port = AText.substr(colon + 1);
    // "host:" with an empty port is refused; "a:b:c" gives port "b:c", which fails the digit test
    // below.
    if (colon != std::string::npos && port.empty()) return false;
  }
  // The port is only checked for being at most five digits, so "box:99999" passes.
  return !AHost.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TOriginCheck::TOriginCheck(bool AHttps, std::vector<std::string> ANames) : FHttps(AHttps), FNames(std::move(ANames)) {
  // "localhost" is appended before upper-casing, so it is matched in any case like the other
  // names.
  FNames.emplace_back("localhost");
  for (std::string& name : FNames) name = UpperAscii(name);
}

TOriginCheck TOriginCheck::ForThisMachine(bool AHttps, const std::vector<std::string>& AExtra) {
  std::vector<std::string> names = AExtra;
  int error = 0;
  // When the host name cannot be read, only AExtra and "localhost" are allowed.
  if (const std::optional<std::string> host = THostIdentity::HostName(error)) {
    names.push_back(*host);
    if (const std::optional<std::string> canonical = THostIdentity::CanonicalName(*host)) names.push_back(*canonical);
  }
  return TOriginCheck(AHttps, std::move(names));
}

bool TOriginCheck::AllowsHost(const std::string* AHost) const {
  if (AHost == nullptr) return true;
  std::string host;
  if (!HostPart(*AHost, host)) return false;
  if (IsNumericAddress(host)) return true;
  // A trailing dot names the same host.
  if (host.back() == '.') host.pop_back();
  return std::find(FNames.begin(), FNames.end(), UpperAscii(host)) != FNames.end();
}

bool TOriginCheck::AllowsOrigin(const std::string* AOrigin, const std::string* AHost) const {
  if (AOrigin == nullptr) return true;
  if (AHost == nullptr) return false;
  const std::string own = (FHttps ? "HTTPS://" : "HTTP://") + UpperAscii(*AHost);
  return UpperAscii(*AOrigin) == own;
}

bool TOriginCheck::IsJsonContentType(const std::string* AContentType) {
  if (AContentType == nullptr) return false;
  std::string type = AContentType->substr(0, AContentType->find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return UpperAscii(type) == "APPLICATION/JSON";
}

}  // namespace zor
