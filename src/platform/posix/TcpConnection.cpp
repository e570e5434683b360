#include "platform/TcpConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace zor {

namespace {

// Waits for AEvents on AHandle until ADeadline; true when they came.
bool WaitFor(int AHandle, short AEvents, TTcpConnection::TClock::time_point ADeadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TTcpConnection::TClock::now());
    if (left.count() < 0) return false;
    pollfd descriptor{AHandle, AEvents, 0};
    // Rounded up, so that a wait never ends a little before its deadline.
    const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()) + 1);
    if (ready > 0) return (descriptor.revents & (AEvents | POLLHUP | POLLERR)) != 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

TTcpConnection::TTcpConnection(int AHandle) : FHandle(AHandle) {
  const int flags = ::fcntl(FHandle, F_GETFL, 0);
  if (flags >= 0) (void)::fcntl(FHandle, F_SETFL, flags | O_NONBLOCK);
  // Each end's address, as the system gives it.
  for (const bool peer : {true, false}) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const auto get = peer ? ::getpeername : ::getsockname;
    if (get(FHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    const TSocketAddress end = TSocketAddress::Of(&address, static_cast<size_t>(length));
    (peer ? FPeerAddress : FLocalAddress) = end.Text();
    (peer ? FPeerPort : FLocalPort) = end.Port();
  }
}

TTcpConnection::~TTcpConnection() { ::close(FHandle); }

bool TTcpConnection::WaitReadable(TClock::time_point ADeadline) const { return WaitFor(FHandle, POLLIN, ADeadline); }

bool TTcpConnection::WaitWritable(TClock::time_point ADeadline) const { return WaitFor(FHandle, POLLOUT, ADeadline); }

void TTcpConnection::StopReading() { (void)::shutdown(FHandle, SHUT_RD); }

}  // namespace zor
