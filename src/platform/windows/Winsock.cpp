/*
 * Starts Winsock once for the process and maps Winsock error codes to the errno values that socket
 * callers test.
 */
#include "platform/windows/Winsock.h"

#include <cerrno>

#include "platform/windows/Win32.h"

namespace zor::win32 {

void UseWinsock() {
  struct TStarted {
    int Error;
    TStarted() {
      WSADATA data{};
      Error = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
  };
  // Started for the life of the process: sockets may be used until exit.
  static const TStarted started;
  // A failed start is remembered, not retried: every later call throws the same error code again.
  if (started.Error != 0) throw Error("WSAStartup", static_cast<uint32_t>(started.Error));
}

// Unlisted codes map to EIO. WSAESHUTDOWN and WSAENOTCONN both become EPIPE, and both network-down
// and network-unreachable become ENETUNREACH.
int ErrnoOfSocketError(int ACode) {
  switch (ACode) {
    case 0: return 0;
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAESHUTDOWN:
    case WSAENOTCONN: return EPIPE;
    case WSAEINTR: return EINTR;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENETUNREACH:
    case WSAENETDOWN: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAEACCES: return EACCES;
    case WSAEINVAL: return EINVAL;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    default: return EIO;
  }
}

}  // namespace zor::win32
