#pragma once

// Winsock for the Windows side of platform/: included by
// platform/windows/*.cpp only, before Win32.h.

#include <winsock2.h>
#include <ws2tcpip.h>

namespace zor::win32 {

// Starts Winsock once for the process (WSAStartup 2.2); every function that
// uses a socket or the resolver calls it first. Cheap after the first call.
// Throws EPlatformError when Winsock cannot be started.
void UseWinsock();

// The errno value that callers of the socket seams test (EAGAIN, ETIMEDOUT,
// ECONNREFUSED, ...) for a Winsock error code.
[[nodiscard]] int ErrnoOfSocketError(int ACode);

}  // namespace zor::win32
