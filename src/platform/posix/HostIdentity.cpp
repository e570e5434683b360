/*
 * Answers questions about the user and host on POSIX. The account look-ups go through WithAccount
 * on the effective user, host names come from gethostname, and name resolution uses getaddrinfo
 * and getnameinfo, whose error codes LookupErrorText turns into text. Most calls give nullopt on
 * failure, and those with an AError parameter store the reason there.
 */
#include "platform/HostIdentity.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace zor {

namespace {

// The account entry of the effective user; AError is the look-up's error.
template <typename TUse>
auto WithAccount(int& AError, TUse&& AUse) -> decltype(AUse(std::declval<const struct passwd&>())) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A record too large for this buffer makes getpwuid_r fail, with ERANGE in AError.
  char buffer[4096];
  AError = getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found);
  // No entry for the user gives nullopt with AError 0.
  if (AError != 0 || found == nullptr) return std::nullopt;
  return AUse(*found);
}

}  // namespace

uint32_t THostIdentity::UserId() { return static_cast<uint32_t>(geteuid()); }

// Effective user 1000 gives "S-1-22-1-1000".
std::string THostIdentity::UserSid() { return "S-1-22-1-" + std::to_string(UserId()); }

std::optional<std::string> THostIdentity::UserName(int& AError) {
  return WithAccount(AError, [](const struct passwd& AEntry) -> std::optional<std::string> {
    if (AEntry.pw_name == nullptr) return std::nullopt;
    return std::string(AEntry.pw_name);
  });
}

std::optional<std::string> THostIdentity::UserHome() {
  int error = 0;
  // The look-up error is dropped; only nullopt shows the failure.
  return WithAccount(error, [](const struct passwd& AEntry) -> std::optional<std::string> {
    if (AEntry.pw_dir == nullptr) return std::nullopt;
    return std::string(AEntry.pw_dir);
  });
}

std::optional<std::string> THostIdentity::HostName(int& AError) {
  char buffer[HOST_NAME_MAX + 1] = {};
  AError = 0;
  // The zeroed buffer and the size minus one keep the name terminated even when it is cut short.
  if (gethostname(buffer, sizeof buffer - 1) != 0) {
    AError = errno;
    return std::nullopt;
  }
  return std::string(buffer);
}

std::optional<std::string> THostIdentity::CanonicalName(const std::string& AHost) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* info = nullptr;
  if (getaddrinfo(AHost.c_str(), nullptr, &hints, &info) != 0) return std::nullopt;
  std::optional<std::string> name;
  // Only the first result carries the canonical name.
  if (info != nullptr && info->ai_canonname != nullptr) name = info->ai_canonname;
  freeaddrinfo(info);
  return name;
}

std::optional<std::string> THostIdentity::NameOfAddress(const std::string& AAddress, int& AError) {
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  // Only IPv4 text is accepted; anything else, IPv6 included, gives EAI_NONAME.
  if (inet_pton(AF_INET, AAddress.c_str(), &address.sin_addr) != 1) {
    AError = EAI_NONAME;
    return std::nullopt;
  }
  char host[1025] = {};
  char service[32] = {};
  // The reverse look-up needs a name and fails if none is found; the service part stays numeric.
  AError = getnameinfo(reinterpret_cast<const struct sockaddr*>(&address), sizeof address, host, sizeof host, service,
                       sizeof service, NI_NUMERICSERV);
  if (AError != 0) return std::nullopt;
  return std::string(host);
}

std::string THostIdentity::LookupErrorText(int AError) { return gai_strerror(AError); }

}  // namespace zor
