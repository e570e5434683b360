/*
 * Tells who and where the process runs on Windows: the token user's SID and its last number as a
 * user id, the user name, the home folder from USERPROFILE, the DNS host name, and name lookups
 * through Winsock. Each lookup calls win32::UseWinsock first. Failures return nullopt; UserName
 * and HostName give an errno value in AError, while NameOfAddress gives the getnameinfo code
 * there.
 */
#include "platform/HostIdentity.h"

#include <cerrno>
#include <vector>

#include "platform/windows/Winsock.h"
#include "platform/windows/Win32.h"

#include <sddl.h>

namespace zor {

namespace {

// The SID of the process token's user, as text; "" when it cannot be read.
std::string TokenUserSid() {
  HANDLE token = nullptr;
  // The token is owned by THandle from the next line on.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  win32::THandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  // A size of 0 means the first query gave nothing usable.
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::string();
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  // The system allocates the text; it is copied before LocalFree releases it.
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return std::string();
  std::string sid = win32::Narrow(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

uint32_t THostIdentity::UserId() {
  const std::string sid = UserSid();
  // "S-1-5-21-1-2-3-1001" yields 1001; an empty SID has no '-' and yields 0.
  const size_t last = sid.rfind('-');
  if (last == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(sid.c_str() + last + 1, nullptr, 10));
}

std::string THostIdentity::UserSid() { return TokenUserSid(); }

std::optional<std::string> THostIdentity::UserName(int& AError) {
  // size goes in as the buffer length and comes back as the characters written.
  wchar_t buffer[257] = {};
  DWORD size = 257;
  AError = 0;
  if (!::GetUserNameW(buffer, &size)) {
    AError = win32::ErrnoOf(::GetLastError());
    return std::nullopt;
  }
  return win32::Narrow(buffer);
}

std::optional<std::string> THostIdentity::UserHome() {
  const DWORD size = ::GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring home(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", home.data(), size);
  // The first call counts the terminating null and the second does not, so a length at or over
  // size means the value grew between the calls.
  if (length == 0 || length >= size) return std::nullopt;
  home.resize(length);
  return win32::Narrow(home);
}

std::optional<std::string> THostIdentity::HostName(int& AError) {
  wchar_t buffer[256] = {};
  DWORD size = 256;
  AError = 0;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) {
    AError = win32::ErrnoOf(::GetLastError());
    return std::nullopt;
  }
  return win32::Narrow(buffer);
}

std::optional<std::string> THostIdentity::CanonicalName(const std::string& AHost) {
  win32::UseWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* info = nullptr;
  if (::getaddrinfo(AHost.c_str(), nullptr, &hints, &info) != 0) return std::nullopt;
  std::optional<std::string> name;
  // Only the first entry's canonical name is used.
  if (info != nullptr && info->ai_canonname != nullptr) name = info->ai_canonname;
  ::freeaddrinfo(info);
  return name;
}

std::optional<std::string> THostIdentity::NameOfAddress(const std::string& AAddress, int& AError) {
  win32::UseWinsock();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only IPv4 dotted text is taken; anything else reports EAI_NONAME with no lookup.
  if (::inet_pton(AF_INET, AAddress.c_str(), &address.sin_addr) != 1) {
    AError = EAI_NONAME;
    return std::nullopt;
  }
  char host[1025] = {};
  char service[32] = {};
  // NI_NUMERICSERV keeps the service numeric; the service text is not used.
  AError = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, service,
                         sizeof service, NI_NUMERICSERV);
  if (AError != 0) return std::nullopt;
  return std::string(host);
}

std::string THostIdentity::LookupErrorText(int AError) { return win32::ErrorText(static_cast<uint32_t>(AError)); }

}  // namespace zor
