#include "platform/SocketIo.h"

#include <cerrno>

#include "platform/windows/Winsock.h"

namespace zor {

namespace {

// Winsock sets WSAGetLastError, not errno; the seam's callers read errno.
ssize_t Result(int AResult) {
  if (AResult == SOCKET_ERROR) {
    errno = win32::ErrnoOfSocketError(::WSAGetLastError());
    return -1;
  }
  return AResult;
}

int Chunk(size_t ASize) { return static_cast<int>(ASize > 0x40000000u ? 0x40000000u : ASize); }

}  // namespace

// No SIGPIPE to hold back on Windows (see BlockBrokenPipeSignal).
ssize_t SendNoSignal(int AHandle, const void* AData, size_t ASize) {
  return Result(::send(static_cast<SOCKET>(AHandle), static_cast<const char*>(AData), Chunk(ASize), 0));
}

ssize_t ReceiveSome(int AHandle, void* ABuffer, size_t ASize) {
  return Result(::recv(static_cast<SOCKET>(AHandle), static_cast<char*>(ABuffer), Chunk(ASize), 0));
}

}  // namespace zor
