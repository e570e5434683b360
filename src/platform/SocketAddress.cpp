/*
 * Builds and reads TSocketAddress values with the BSD address calls. Numeric parses text and Of
 * copies an address the system gave into the fixed Bytes buffer, while Length tells whether it
 * holds one. Family, Text and Port read it back through the V4 and V6 views, and the two free
 * tests build on Numeric.
 */
#include "platform/SocketAddress.h"

// The BSD socket address calls are the same on both systems; only their
// headers differ.
#ifdef _WIN32
#include "platform/windows/Winsock.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace zor {

namespace {

// Views of Bytes as an IPv4 or IPv6 address, meaningful only after Family has been checked to
// match.
const sockaddr_in& V4(const TSocketAddress& AAddress) { return *reinterpret_cast<const sockaddr_in*>(AAddress.Bytes); }
const sockaddr_in6& V6(const TSocketAddress& AAddress) {
  return *reinterpret_cast<const sockaddr_in6*>(AAddress.Bytes);
}

}  // namespace

TSocketAddress TSocketAddress::Numeric(const std::string& AText, uint16_t APort) {
  TSocketAddress result;
  auto& v4 = *reinterpret_cast<sockaddr_in*>(result.Bytes);
  auto& v6 = *reinterpret_cast<sockaddr_in6*>(result.Bytes);
  if (::inet_pton(AF_INET, AText.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(APort);
    result.Length = sizeof v4;
  } else if (::inet_pton(AF_INET6, AText.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(APort);
    result.Length = sizeof v6;
  }
  return result;
}

TSocketAddress TSocketAddress::Of(const void* AAddress, size_t ALength) {
  static_assert(sizeof(Bytes) >= sizeof(sockaddr_storage));
  TSocketAddress result;
  // A null address or one longer than Bytes gives none, and so does ALength 0.
  if (AAddress == nullptr || ALength > sizeof result.Bytes) return result;
  std::memcpy(result.Bytes, AAddress, ALength);
  result.Length = static_cast<uint32_t>(ALength);
  return result;
}

int TSocketAddress::Family() const {
  return Length == 0 ? 0 : reinterpret_cast<const sockaddr*>(Bytes)->sa_family;
}

std::string TSocketAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = "?";
  if (Family() == AF_INET)
    ::inet_ntop(AF_INET, &V4(*this).sin_addr, text, sizeof text);
  else if (Family() == AF_INET6)
    ::inet_ntop(AF_INET6, &V6(*this).sin6_addr, text, sizeof text);
  return text;
}

int TSocketAddress::Port() const {
  if (Family() == AF_INET) return ntohs(V4(*this).sin_port);
  if (Family() == AF_INET6) return ntohs(V6(*this).sin6_port);
  return 0;
}

bool IsNumericAddress(const std::string& AText) { return TSocketAddress::Numeric(AText, 0).Length != 0; }

bool IsLoopbackAddress(const std::string& AAddress) {
  const TSocketAddress address = TSocketAddress::Numeric(AAddress, 0);
  if (address.Family() == AF_INET) return (ntohl(V4(address).sin_addr.s_addr) >> 24) == 127;
  if (address.Family() != AF_INET6) return false;
  const in6_addr& v6 = V6(address).sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace zor
