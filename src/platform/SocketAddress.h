#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zor {

// An IPv4 or IPv6 socket address as the system holds it (a sockaddr_in or
// sockaddr_in6), for the socket seams of platform/: read and made the same
// way on every system. Length 0: none. A plain value.
struct TSocketAddress {
  alignas(8) unsigned char Bytes[128] = {};
  uint32_t Length = 0;

  // AText (a numeric IPv4 or IPv6 address, no name lookup) with APort; none
  // when AText is not one.
  [[nodiscard]] static TSocketAddress Numeric(const std::string& AText, uint16_t APort);
  // A copy of what the system gave (resolver, getpeername, getsockname);
  // none when it does not fit.
  [[nodiscard]] static TSocketAddress Of(const void* AAddress, size_t ALength);

  // The numeric text ("?" for none or another family) and the port (0).
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] int Port() const;
  // The family (AF_INET, AF_INET6), 0 for none.
  [[nodiscard]] int Family() const;
};

// True when AText is a numeric IPv4 or IPv6 address (no name lookup).
[[nodiscard]] bool IsNumericAddress(const std::string& AText);

// True when AAddress, a numeric IPv4 or IPv6 address, is a loopback address
// (127.0.0.0/8, ::1, or an IPv4-mapped loopback address).
[[nodiscard]] bool IsLoopbackAddress(const std::string& AAddress);

}  // namespace zor
