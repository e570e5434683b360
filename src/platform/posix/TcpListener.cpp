/*
 * Listens for TCP connections on a numeric IP address and port and hands out accepted connections
 * as TTcpConnection objects until a stop event is set. The constructor binds and listens, then
 * reads back the bound port, so port 0 yields the port the system chose.
 */
#include "platform/TcpListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PlatformError.h"

namespace zor {

namespace {

constexpr int Backlog = 128;

}  // namespace

TTcpListener::TTcpListener(const std::string& AAddress, uint16_t APort) {
  const TSocketAddress address = TSocketAddress::Numeric(AAddress, APort);
  // A zero Length means the text was not a numeric IP address.
  if (address.Length == 0) throw EPlatformError("Cannot listen on \"" + AAddress + "\": not an IP address");
  const std::string where = AAddress + ":" + std::to_string(APort);
  FHandle = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FHandle < 0) throw EPlatformError::FromErrno("socket for " + where);
  const int yes = 1;
  (void)::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(FHandle, reinterpret_cast<const sockaddr*>(address.Bytes), address.Length) != 0 ||
      ::listen(FHandle, Backlog) != 0) {
    const int error = errno;
    ::close(FHandle);
    throw EPlatformError("Could not bind socket " + where + ": " + std::strerror(error), error);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  (void)::getsockname(FHandle, reinterpret_cast<sockaddr*>(&bound), &length);
  FPort = static_cast<uint16_t>(TSocketAddress::Of(&bound, length).Port());
}

TTcpListener::~TTcpListener() { ::close(FHandle); }

std::unique_ptr<TTcpConnection> TTcpListener::Accept(TEvent& AStop) {
  for (;;) {
    pollfd descriptors[2] = {{static_cast<int>(AStop.Handle()), POLLIN, 0}, {FHandle, POLLIN, 0}};
    const int ready = ::poll(descriptors, 2, -1);
    if (ready < 0 && errno != EINTR) throw EPlatformError::FromErrno("poll of a listening socket");
    // The stop is checked after every wake, before any pending connection, so a set stop always
    // wins.
    if (AStop.IsSet()) return nullptr;
    // Interrupted polls and wakes without a readable listener poll again.
    if (ready <= 0 || (descriptors[1].revents & POLLIN) == 0) continue;
    const int handle = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
    if (handle >= 0) return std::make_unique<TTcpConnection>(handle);
    // Out of descriptors or a client that gave up: wait a moment (or for the
    // stop) and go on; the pending connection stays in the backlog.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) (void)AStop.WaitFor(100);
  }
}

}  // namespace zor
