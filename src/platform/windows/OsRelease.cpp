#include "platform/OsRelease.h"

#include "platform/windows/Win32.h"

namespace zor {

// The version the system reports of itself through ntdll, which (unlike
// GetVersionEx) does not depend on the program's manifest.
std::string OperatingSystemName() {
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto getVersion =
      ntdll == nullptr ? nullptr : reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (getVersion == nullptr || getVersion(&info) != 0) return "Windows";
  std::string name = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                     " (build " + std::to_string(info.dwBuildNumber) + ")";
  return name;
}

}  // namespace zor
