// The service control manager's parts of <windows.h>.
#undef NOSERVICE

#include "platform/ServiceInstaller.h"

#include "platform/windows/Win32.h"

namespace zor {

namespace {

// Owns a handle of the service control manager or of a service.
class TServiceHandle {
 public:
  // The destructor skips a null handle, so the wrapper can take a failed result from
  // OpenSCManagerW or CreateServiceW before it is tested.
  explicit TServiceHandle(SC_HANDLE AHandle) : FHandle(AHandle) {}
  ~TServiceHandle() {
    if (FHandle != nullptr) ::CloseServiceHandle(FHandle);
  }
  TServiceHandle(const TServiceHandle&) = delete;
  TServiceHandle& operator=(const TServiceHandle&) = delete;
  [[nodiscard]] SC_HANDLE Get() const { return FHandle; }

 private:
  SC_HANDLE FHandle;
};

// Throws the system's last error instead of returning null, so the result can go straight into a
// TServiceHandle.
SC_HANDLE OpenManager(DWORD AAccess) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, AAccess);
  if (manager == nullptr) throw win32::LastError("OpenSCManager");
  return manager;
}

// One argument of a command line as the C run-time reads it back: quoted
// when it holds a blank or a quote, with quotes and the backslashes before
// them escaped.
std::wstring Quoted(const std::wstring& AArgument) {
  // An empty argument is not returned bare: it becomes a pair of quotes, so the run-time still
  // reads an argument there.
  if (!AArgument.empty() && AArgument.find_first_of(L" \t\"") == std::wstring::npos) return AArgument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : AArgument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows. Before a quote each one is doubled and one
    // more escapes the quote, so one backslash then a quote becomes three backslashes then the
    // quote.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

}  // namespace

// Builds the command line from the unit's Command with each argument quoted, and registers an
// own-process service that starts with the system. The returned lines are messages for the user.
std::vector<std::string> InstallService(const TSystemdUnit& AUnit) {
  std::wstring command;
  for (const std::string& argument : AUnit.Command)
    command += (command.empty() ? L"" : L" ") + Quoted(win32::Widen(argument));
  const TServiceHandle manager(OpenManager(SC_MANAGER_CREATE_SERVICE));
  const std::wstring name = win32::Widen(AUnit.Name);
  const std::wstring displayName = win32::Widen(AUnit.DisplayName);
  const TServiceHandle service(::CreateServiceW(manager.Get(), name.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                                command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.Get() == nullptr) throw win32::LastError("CreateService of " + AUnit.Name);
  std::wstring description = win32::Widen(AUnit.Description);
  SERVICE_DESCRIPTIONW text{description.data()};
  // If the description cannot be set, the service just created is deleted, so a failed install
  // leaves nothing registered. The error code is read first because DeleteService may overwrite
  // it.
  if (!::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text)) {
    const DWORD error = ::GetLastError();
    (void)::DeleteService(service.Get());
    throw win32::Error("ChangeServiceConfig2 of " + AUnit.Name, error);
  }
  return {"Installed " + AUnit.Name + " as a service started with the system",
          "Run \"sc start " + AUnit.Name + "\" to start it now."};
}

// Needs only connect access to the manager and DELETE access to the service.
std::vector<std::string> UninstallService(const std::string& AName) {
  const TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  const TServiceHandle service(::OpenServiceW(manager.Get(), win32::Widen(AName).c_str(), DELETE));
  if (service.Get() == nullptr) throw win32::LastError("OpenService of " + AName);
  if (!::DeleteService(service.Get())) throw win32::LastError("DeleteService of " + AName);
  return {"Removed the service " + AName, "A running service is not stopped: it goes once it stops."};
}

}  // namespace zor
