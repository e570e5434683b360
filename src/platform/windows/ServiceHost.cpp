// The service control manager's parts of <windows.h>.
#undef NOSERVICE

#include "platform/ServiceHost.h"

#include <atomic>
#include <thread>

#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/windows/Win32.h"

namespace zor {

namespace {

// Where the control requests go: the service thread's queue once it exists.
struct TControlTarget {
  std::atomic<uint32_t> ThreadId{0};
  std::atomic<bool> Stopping{false};

  void Post(uint32_t ACode) {
    const uint32_t thread = ThreadId.load();
    if (thread != 0) (void)PostThreadMessage(thread, WM_SERVICE_CONTROL, ACode);
  }
  // Posts the stop once; true for the first.
  bool Stop() {
    if (Stopping.exchange(true)) return false;
    Post(SERVICE_CONTROL_STOP);
    return true;
  }
};

}  // namespace

struct TServiceHost::TSystemSide {
  // The dispatcher calls ServiceMain with no context of ours: the one host
  // of the process is kept here while Run hands the thread to the dispatcher.
  static inline TServiceHost* Host = nullptr;
  static inline std::exception_ptr StartError;

  // Runs the service thread and waits for its end.
  static void RunServiceThread(TServiceHost& AHost, TControlTarget& ATarget, std::exception_ptr& AStartError,
                               const std::function<void()>& AStarted) {
    std::promise<uint32_t> queueReady;
    std::future<uint32_t> threadId = queueReady.get_future();
    std::thread service([&] { AHost.ServiceThread(queueReady, AStartError, AStarted); });
    ATarget.ThreadId = threadId.get();
    // A stop asked for before the queue existed.
    if (ATarget.Stopping) ATarget.Post(SERVICE_CONTROL_STOP);
    service.join();
  }

  // Under the service control manager.
  struct TManaged {
    SERVICE_STATUS_HANDLE Handle = nullptr;
    SERVICE_STATUS Status{};
    TControlTarget Target;

    void Report(DWORD AState, DWORD AExitCode = NO_ERROR) {
      Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
      Status.dwCurrentState = AState;
      Status.dwControlsAccepted =
          AState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
      Status.dwWin32ExitCode = AExitCode;
      Status.dwServiceSpecificExitCode = AExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
      Status.dwWaitHint = AState == SERVICE_START_PENDING || AState == SERVICE_STOP_PENDING ? 30000 : 0;
      if (AState == SERVICE_START_PENDING || AState == SERVICE_STOP_PENDING) ++Status.dwCheckPoint;
      else Status.dwCheckPoint = 0;
      ::SetServiceStatus(Handle, &Status);
    }
  };

  static DWORD WINAPI Handler(DWORD AControl, DWORD, void*, void* AContext) {
    auto& managed = *static_cast<TManaged*>(AContext);
    switch (AControl) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        if (managed.Target.Stop()) managed.Report(SERVICE_STOP_PENDING);
        return NO_ERROR;
      case SERVICE_CONTROL_PARAMCHANGE:
        managed.Target.Post(SERVICE_CONTROL_PARAMCHANGE);
        return NO_ERROR;
      case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  static void WINAPI ServiceMain(DWORD, wchar_t**) {
    TManaged managed;
    // An own-process service: the manager does not check the name here.
    managed.Handle = ::RegisterServiceCtrlHandlerExW(L"", &Handler, &managed);
    if (managed.Handle == nullptr) {
      StartError = std::make_exception_ptr(win32::LastError("RegisterServiceCtrlHandlerEx"));
      return;
    }
    managed.Report(SERVICE_START_PENDING);
    RunServiceThread(*Host, managed.Target, StartError, [&] { managed.Report(SERVICE_RUNNING); });
    managed.Report(SERVICE_STOPPED, StartError ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR);
  }

  // From a console: the console's control events stop the service.
  static inline TControlTarget* ConsoleTarget = nullptr;
  static inline TEvent* ConsoleEnded = nullptr;

  static BOOL WINAPI ConsoleHandler(DWORD AEvent) {
    switch (AEvent) {
      case CTRL_C_EVENT:
      case CTRL_BREAK_EVENT:
      case CTRL_CLOSE_EVENT:
      case CTRL_LOGOFF_EVENT:
      case CTRL_SHUTDOWN_EVENT:
        ConsoleTarget->Stop();
        // The process ends when this handler returns from a close, log-off or
        // shut-down: give the service the few seconds the system allows.
        if (AEvent != CTRL_C_EVENT && AEvent != CTRL_BREAK_EVENT) (void)ConsoleEnded->WaitFor(4500);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static void RunInConsole(TServiceHost& AHost) {
    TControlTarget target;
    TEvent ended;
    ConsoleTarget = &target;
    ConsoleEnded = &ended;
    if (!::SetConsoleCtrlHandler(&ConsoleHandler, TRUE)) throw win32::LastError("SetConsoleCtrlHandler");
    std::exception_ptr startError;
    RunServiceThread(AHost, target, startError, {});
    ended.Set();
    ::SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
    if (startError) std::rethrow_exception(startError);
  }
};

void TServiceHost::Run() {
  TSystemSide::Host = this;
  TSystemSide::StartError = nullptr;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L""), &TSystemSide::ServiceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherW(table)) {
    if (TSystemSide::StartError) std::rethrow_exception(TSystemSide::StartError);
    return;
  }
  // Not started by the service control manager: a foreground run.
  if (::GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
    throw win32::LastError("StartServiceCtrlDispatcher");
  TSystemSide::RunInConsole(*this);
}

}  // namespace zor
