#include "platform/TcpConnection.h"

#include <algorithm>

#include "platform/windows/Winsock.h"
#include "platform/windows/Win32.h"

namespace zor {

namespace {

constexpr auto StopSlice = std::chrono::milliseconds(50);

SOCKET Native(int AHandle) { return static_cast<SOCKET>(AHandle); }

// Waits for AEvents on AHandle until ADeadline, or until AStopped (reads
// only); true when they came.
bool WaitFor(int AHandle, short AEvents, TTcpConnection::TClock::time_point ADeadline,
             const std::atomic<bool>* AStopped) {
  for (;;) {
    if (AStopped != nullptr && AStopped->load()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TTcpConnection::TClock::now());
    if (left.count() < 0) return false;
    WSAPOLLFD descriptor{};
    descriptor.fd = Native(AHandle);
    descriptor.events = AEvents;
    // Rounded up, so that a wait never ends a little before its deadline.
    auto slice = left + std::chrono::milliseconds(1);
    if (AStopped != nullptr) slice = std::min<std::chrono::milliseconds>(slice, StopSlice);
    const int ready = ::WSAPoll(&descriptor, 1, static_cast<INT>(slice.count()));
    if (ready > 0) return (descriptor.revents & (AEvents | POLLHUP | POLLERR)) != 0;
    if (ready < 0) return false;
  }
}

}  // namespace

TTcpConnection::TTcpConnection(int AHandle) : FHandle(AHandle) {
  u_long nonBlocking = 1;
  (void)::ioctlsocket(Native(FHandle), FIONBIO, &nonBlocking);
  // Each end's address, as the system gives it.
  for (const bool peer : {true, false}) {
    sockaddr_storage address{};
    int length = sizeof address;
    const auto get = peer ? ::getpeername : ::getsockname;
    if (get(Native(FHandle), reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    const TSocketAddress end = TSocketAddress::Of(&address, static_cast<size_t>(length));
    (peer ? FPeerAddress : FLocalAddress) = end.Text();
    (peer ? FPeerPort : FLocalPort) = end.Port();
  }
}

TTcpConnection::~TTcpConnection() { ::closesocket(Native(FHandle)); }

bool TTcpConnection::WaitReadable(TClock::time_point ADeadline) const {
  return WaitFor(FHandle, POLLRDNORM, ADeadline, &FReadingStopped);
}

bool TTcpConnection::WaitWritable(TClock::time_point ADeadline) const {
  return WaitFor(FHandle, POLLWRNORM, ADeadline, nullptr);
}

// A read after this sees the end of data (the receiving side is shut down);
// a wait in progress ends within StopSlice.
void TTcpConnection::StopReading() {
  FReadingStopped = true;
  (void)::shutdown(Native(FHandle), SD_RECEIVE);
}

}  // namespace zor
