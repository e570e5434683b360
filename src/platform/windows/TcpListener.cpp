#include "platform/TcpListener.h"

#include "platform/windows/Winsock.h"
#include "platform/windows/Win32.h"

namespace zor {

namespace {

constexpr int Backlog = 128;

SOCKET Native(int AHandle) { return static_cast<SOCKET>(AHandle); }

// Owns a Winsock event object.
class TSocketEvent {
 public:
  TSocketEvent() : FEvent(::WSACreateEvent()) {
    if (FEvent == WSA_INVALID_EVENT) throw win32::Error("WSACreateEvent", static_cast<uint32_t>(::WSAGetLastError()));
  }
  ~TSocketEvent() { ::WSACloseEvent(FEvent); }
  TSocketEvent(const TSocketEvent&) = delete;
  TSocketEvent& operator=(const TSocketEvent&) = delete;
  [[nodiscard]] WSAEVENT Get() const { return FEvent; }

 private:
  WSAEVENT FEvent;
};

}  // namespace

TTcpListener::TTcpListener(const std::string& AAddress, uint16_t APort) {
  win32::UseWinsock();
  const TSocketAddress address = TSocketAddress::Numeric(AAddress, APort);
  if (address.Length == 0) throw EPlatformError("Cannot listen on \"" + AAddress + "\": not an IP address");
  const std::string where = AAddress + ":" + std::to_string(APort);
  const SOCKET socket = ::WSASocketW(address.Family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET)
    throw win32::ErrnoError("socket for " + where, static_cast<uint32_t>(::WSAGetLastError()));
  FHandle = static_cast<int>(socket);
  // The port is not shared: Windows' SO_REUSEADDR would let another socket
  // take it over, so the port is held exclusively instead (a port in
  // TIME_WAIT can still be bound).
  const BOOL yes = TRUE;
  (void)::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(address.Bytes), static_cast<int>(address.Length)) != 0 || ::listen(socket, Backlog) != 0) {
    const int code = ::WSAGetLastError();
    ::closesocket(socket);
    throw EPlatformError("Could not bind socket " + where + ": " + win32::ErrorText(static_cast<uint32_t>(code)),
                         win32::ErrnoOfSocketError(code));
  }
  sockaddr_storage bound{};
  int length = sizeof bound;
  (void)::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
  FPort = static_cast<uint16_t>(TSocketAddress::Of(&bound, static_cast<size_t>(length)).Port());
}

TTcpListener::~TTcpListener() { ::closesocket(Native(FHandle)); }

std::unique_ptr<TTcpConnection> TTcpListener::Accept(TEvent& AStop) {
  TSocketEvent pending;
  if (::WSAEventSelect(Native(FHandle), pending.Get(), FD_ACCEPT) != 0)
    throw win32::ErrnoError("WSAEventSelect of a listening socket", static_cast<uint32_t>(::WSAGetLastError()));
  for (;;) {
    const HANDLE handles[2] = {reinterpret_cast<HANDLE>(AStop.Handle()), pending.Get()};
    const DWORD ready = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (ready == WAIT_FAILED) throw win32::LastError("WaitForMultipleObjects of a listening socket");
    if (AStop.IsSet()) return nullptr;
    (void)::WSAResetEvent(pending.Get());
    const SOCKET accepted = ::accept(Native(FHandle), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
      // An accepted socket inherits the listener's event selection: drop it,
      // the connection waits on its own.
      (void)::WSAEventSelect(accepted, nullptr, 0);
      (void)::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
      return std::make_unique<TTcpConnection>(static_cast<int>(accepted));
    }
    // Nothing pending after all, out of sockets or a client that gave up:
    // wait a moment (or for the stop) and go on.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) (void)AStop.WaitFor(100);
  }
}

}  // namespace zor
