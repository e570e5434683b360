/*
 * Client sockets on POSIX, which report errors as errno codes, 0 meaning success. Resolve turns a
 * host and port into a TSocketAddress, Create opens a socket of that address's family with linger
 * and I/O time limits, and Connect then reaches the peer within a time limit. PeerEnded probes the
 * peer without blocking, and Close, also run by the destructor, may be called any number of times.
 */
#include "platform/ClientSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zor {

namespace {

const sockaddr* AddressOf(const TSocketAddress& AAddress) {
  return reinterpret_cast<const sockaddr*>(AAddress.Bytes);
}

// 2500 ms gives tv_sec 2 and tv_usec 500000.
timeval ToTimeval(uint32_t AMilliseconds) {
  timeval result{};
  result.tv_sec = static_cast<time_t>(AMilliseconds / 1000);
  result.tv_usec = static_cast<suseconds_t>((AMilliseconds % 1000) * 1000);
  return result;
}

}  // namespace

TClientSocket::~TClientSocket() { (void)Close(); }

int TClientSocket::Resolve(const std::string& AHost, uint16_t APort, TSocketKind AKind, TSocketAddress& AAddress,
                           std::string& AReason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = AKind == TSocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = AKind == TSocketKind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(APort);
  const int lookup = ::getaddrinfo(AHost.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0) {
    const int error = errno;
    AReason = lookup == EAI_SYSTEM
                  ? "error code " + std::to_string(error) + ": " + std::strerror(error)
                  : "error code " + std::to_string(lookup) + ": " + ::gai_strerror(lookup);
    // EAI_SYSTEM passes the errno code and its text through; every other look-up failure is
    // reported as EHOSTUNREACH with the resolver's own text.
    return lookup == EAI_SYSTEM ? error : EHOSTUNREACH;
  }
  // Only the first result is kept, and one that does not fit TSocketAddress leaves Length 0 and so
  // EHOSTUNREACH.
  AAddress = found != nullptr ? TSocketAddress::Of(found->ai_addr, found->ai_addrlen) : TSocketAddress{};
  if (found != nullptr) ::freeaddrinfo(found);
  if (AAddress.Length == 0) AReason.clear();
  return AAddress.Length == 0 ? EHOSTUNREACH : 0;
}

int TClientSocket::Create(const TSocketAddress& AAddress, TSocketKind AKind, uint16_t ALingerSeconds,
                          uint32_t AIoMilliseconds) {
  (void)Close();
  const int type = AKind == TSocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
  const int protocol = AKind == TSocketKind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
  const int fd = ::socket(AAddress.Family(), type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return errno;
  FHandle = fd;
  linger lingerOption{};
  // With linger on, close waits up to ALingerSeconds for unsent data; 0 drops it and resets the
  // connection.
  lingerOption.l_onoff = 1;
  lingerOption.l_linger = ALingerSeconds;
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
  // These limits bound the blocking sends and receives after Connect; a zero timeval sets no
  // limit.
  const timeval limit = ToTimeval(AIoMilliseconds);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return 0;
}

int TClientSocket::Connect(const TSocketAddress& AAddress, uint32_t AMilliseconds) {
  const int flags = ::fcntl(FHandle, F_GETFL);
  ::fcntl(FHandle, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(FHandle, AddressOf(AAddress), AAddress.Length);
  int error = result == 0 ? 0 : errno;
  if (result != 0 && error == EINPROGRESS) {
    pollfd waitFor{FHandle, POLLOUT, 0};
    do {
      result = ::poll(&waitFor, 1, static_cast<int>(AMilliseconds));
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
      error = ETIMEDOUT;
    } else if (result < 0) {
      error = errno;
    } else {
      socklen_t length = sizeof error;
      // SO_ERROR holds the outcome of the pending connect, 0 when it succeeded.
      if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  ::fcntl(FHandle, F_SETFL, flags);
  return error;
}

bool TClientSocket::PeerEnded() const {
  pollfd probe{FHandle, POLLIN | POLLRDHUP, 0};
  // Nothing readable and no hang-up means the peer is still there.
  if (::poll(&probe, 1, 0) <= 0) return false;
  if (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char peek;
  // Data waiting means the peer is alive; a zero-byte peek is its orderly close.
  return ::recv(FHandle, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int TClientSocket::Close() {
  if (FHandle < 0) return 0;
  const int result = ::close(FHandle);
  FHandle = -1;
  return result == 0 ? 0 : errno;
}

}  // namespace zor
