/*
 * Client socket on Winsock that reports results as POSIX errno values. A caller resolves a host
 * and port to one address, creates a socket for it with linger and send/receive time limits, and
 * then connects within a time limit. PeerEnded checks without waiting whether the other end
 * closed. The handle is kept as an int that is -1 when closed, and creating a socket closes any
 * previous one.
 */
#include "platform/ClientSocket.h"

#include <cerrno>

#include "platform/windows/Winsock.h"
#include "platform/windows/Win32.h"

namespace zor {

namespace {

const sockaddr* AddressOf(const TSocketAddress& AAddress) {
  return reinterpret_cast<const sockaddr*>(AAddress.Bytes);
}

SOCKET Native(int AHandle) { return static_cast<SOCKET>(AHandle); }

// Winsock's last error for this thread, mapped to an errno value.
int LastSocketErrno() { return win32::ErrnoOfSocketError(::WSAGetLastError()); }

// Blocking (false) or not (true); Winsock has no flags to read back.
void SetNonBlocking(int AHandle, bool AOn) {
  u_long mode = AOn ? 1 : 0;
  (void)::ioctlsocket(Native(AHandle), FIONBIO, &mode);
}

}  // namespace

TClientSocket::~TClientSocket() { (void)Close(); }

int TClientSocket::Resolve(const std::string& AHost, uint16_t APort, TSocketKind AKind, TSocketAddress& AAddress,
                           std::string& AReason) {
  win32::UseWinsock();
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = AKind == TSocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = AKind == TSocketKind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfoW* found = nullptr;
  const std::wstring host = win32::Widen(AHost);
  const std::wstring port = std::to_wstring(APort);
  const int lookup = ::GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0) {
    AReason = "error code " + std::to_string(lookup) + ": " + win32::ErrorText(static_cast<uint32_t>(lookup));
    // Every lookup failure reports EHOSTUNREACH, with the code and its text in AReason.
    return EHOSTUNREACH;
  }
  // Only the first address found is used.
  AAddress = found != nullptr ? TSocketAddress::Of(found->ai_addr, found->ai_addrlen) : TSocketAddress{};
  if (found != nullptr) ::FreeAddrInfoW(found);
  // No address at all gives EHOSTUNREACH with an empty reason.
  if (AAddress.Length == 0) AReason.clear();
  return AAddress.Length == 0 ? EHOSTUNREACH : 0;
}

int TClientSocket::Create(const TSocketAddress& AAddress, TSocketKind AKind, uint16_t ALingerSeconds,
                          uint32_t AIoMilliseconds) {
  (void)Close();
  win32::UseWinsock();
  const int type = AKind == TSocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
  const int protocol = AKind == TSocketKind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
  const SOCKET socket = ::WSASocketW(AAddress.Family(), type, protocol, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return LastSocketErrno();
  FHandle = static_cast<int>(socket);
  linger lingerOption{};
  // With linger on, closing waits up to ALingerSeconds for unsent data; 0 makes close reset the
  // connection.
  lingerOption.l_onoff = 1;
  lingerOption.l_linger = ALingerSeconds;
  (void)::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingerOption),
                     sizeof lingerOption);
  // Winsock takes the limits as a DWORD of milliseconds.
  const DWORD limit = AIoMilliseconds;
  (void)::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  return 0;
}

int TClientSocket::Connect(const TSocketAddress& AAddress, uint32_t AMilliseconds) {
  // Non-blocking only for the connect, so the wait can be limited; the socket is blocking again
  // afterwards.
  SetNonBlocking(FHandle, true);
  int error = 0;
  // A connect that succeeds at once skips the wait; any failure other than WSAEWOULDBLOCK is
  // returned mapped.
  if (::connect(Native(FHandle), AddressOf(AAddress), static_cast<int>(AAddress.Length)) != 0) {
    const int code = ::WSAGetLastError();
    error = win32::ErrnoOfSocketError(code);
    if (code == WSAEWOULDBLOCK) {
      // A refused connect shows in the exception set, not the write set.
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(Native(FHandle), &writable);
      FD_SET(Native(FHandle), &failed);
      timeval limit{};
      // E.g. 2500 ms gives 2 seconds and 500000 microseconds.
      limit.tv_sec = static_cast<long>(AMilliseconds / 1000);
      limit.tv_usec = static_cast<long>((AMilliseconds % 1000) * 1000);
      // Winsock ignores select's first argument.
      const int ready = ::select(0, nullptr, &writable, &failed, &limit);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready == SOCKET_ERROR) {
        error = LastSocketErrno();
      } else {
        // SO_ERROR holds the outcome of the connect once the socket is ready.
        int pending = 0;
        int length = sizeof pending;
        error = ::getsockopt(Native(FHandle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0
                    ? LastSocketErrno()
                    : win32::ErrnoOfSocketError(pending);
      }
    }
  }
  SetNonBlocking(FHandle, false);
  return error;
}

bool TClientSocket::PeerEnded() const {
  WSAPOLLFD probe{};
  probe.fd = Native(FHandle);
  probe.events = POLLRDNORM;
  // Zero-timeout poll: with no event, the peer is taken as still there.
  if (::WSAPoll(&probe, 1, 0) <= 0) return false;
  if (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  // Readable without a wait: data (never sent by a receiver) or the end.
  char peek;
  return ::recv(Native(FHandle), &peek, 1, MSG_PEEK) == 0;
}

int TClientSocket::Close() {
  if (FHandle == -1) return 0;
  const int result = ::closesocket(Native(FHandle));
  FHandle = -1;
  // The handle is dropped even when closesocket fails.
  return result == 0 ? 0 : LastSocketErrno();
}

}  // namespace zor
