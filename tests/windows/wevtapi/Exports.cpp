// The stand-in wevtapi.dll: the library's functions under their own names
// (wevtapi.def), each over TWevtStandIn, with the outcome's code in the
// system's last error. It serves the event log store in the folder
// "EventLogs" beside the DLL, opened at the first call.
#include <windows.h>

#include <filesystem>
#include <mutex>

#include "windows/wevtapi/WevtStandIn.h"

namespace {

using zor::TWevtFunctions;
using zor::test::TWevtStandIn;

// Passing this function's own address with FROM_ADDRESS returns the module that contains the code,
// so this DLL's handle rather than the executable's. UNCHANGED_REFCOUNT means the handle needs no
// FreeLibrary.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// The functions, over the store beside the DLL.
const TWevtFunctions& Functions() {
  // call_once opens the store a single time even when the first calls arrive on several threads
  // together; later calls return the same table without locking.
  static std::once_flag opened;
  static TWevtFunctions functions;
  std::call_once(opened, [] {
    wchar_t path[MAX_PATH];
    // The returned length builds the path directly, without relying on a terminator in the buffer.
    const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    const std::filesystem::path folder = std::filesystem::path(std::wstring(path, length)).parent_path();
    // TWevtStandIn receives event handles as void*, such as the signal passed to
    // StandInEvtSubscribe. It signals them through this callback, which casts back to HANDLE and
    // calls SetEvent.
    TWevtStandIn::Open(folder / "EventLogs", [](void* AEvent) { SetEvent(static_cast<HANDLE>(AEvent)); });
    functions = TWevtStandIn::Functions();
  });
  return functions;
}

// Calls the stand-in's function and leaves its code in the thread's last
// error, as the library does.
template <typename TResult, typename... TArgs>
TResult Call(TResult (*const TWevtFunctions::*AMember)(TArgs...), TArgs... AArgs) {
  // TArgs is deduced from both the member's type and the arguments, so every caller casts DWORD to
  // uint32_t to make the two agree. The last error is set only after the call returns, so it
  // reports this call's outcome.
  const TResult result = (Functions().*AMember)(AArgs...);
  SetLastError(TWevtStandIn::LastError());
  return result;
}

// Returns FALSE with ERROR_NOT_SUPPORTED for exports that exist only so that looking them up
// succeeds.
BOOL NotOffered() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace

using zor::wevt::THandle;
using zor::wevt::TVariant;

extern "C" {

THandle StandInEvtOpenSession(DWORD ALoginClass, void* ALogin, DWORD ATimeout, DWORD AFlags) {
  return Call(&TWevtFunctions::EvtOpenSession, static_cast<uint32_t>(ALoginClass), ALogin,
              static_cast<uint32_t>(ATimeout), static_cast<uint32_t>(AFlags));
}
THandle StandInEvtOpenLog(THandle ASession, const char16_t* APath, DWORD AFlags) {
  return Call(&TWevtFunctions::EvtOpenLog, ASession, APath, static_cast<uint32_t>(AFlags));
}
THandle StandInEvtCreateBookmark(const char16_t* AXml) { return Call(&TWevtFunctions::EvtCreateBookmark, AXml); }
THandle StandInEvtCreateRenderContext(DWORD ACount, const char16_t** APaths, DWORD AFlags) {
  return Call(&TWevtFunctions::EvtCreateRenderContext, static_cast<uint32_t>(ACount), APaths,
              static_cast<uint32_t>(AFlags));
}
BOOL StandInEvtFormatMessage(THandle AMetadata, THandle AEvent, DWORD AMessageId, DWORD AValueCount,
                             TVariant* AValues, DWORD AFlags, DWORD ASize, char16_t* ABuffer, DWORD* AUsed) {
  // The DWORD* outputs are reinterpreted as uint32_t* below, which requires the two types to be
  // the same size.
  static_assert(sizeof(DWORD) == sizeof(uint32_t));
  return Call(&TWevtFunctions::EvtFormatMessage, AMetadata, AEvent, static_cast<uint32_t>(AMessageId),
              static_cast<uint32_t>(AValueCount), AValues, static_cast<uint32_t>(AFlags),
              static_cast<uint32_t>(ASize), ABuffer, reinterpret_cast<uint32_t*>(AUsed));
}
BOOL StandInEvtGetLogInfo(THandle ALog, DWORD AProperty, DWORD ASize, TVariant* ABuffer, DWORD* AUsed) {
  return Call(&TWevtFunctions::EvtGetLogInfo, ALog, static_cast<uint32_t>(AProperty), static_cast<uint32_t>(ASize),
              ABuffer, reinterpret_cast<uint32_t*>(AUsed));
}
THandle StandInEvtOpenChannelEnum(THandle ASession, DWORD AFlags) {
  return Call(&TWevtFunctions::EvtOpenChannelEnum, ASession, static_cast<uint32_t>(AFlags));
}
THandle StandInEvtOpenPublisherEnum(THandle ASession, DWORD AFlags) {
  return Call(&TWevtFunctions::EvtOpenPublisherEnum, ASession, static_cast<uint32_t>(AFlags));
}
THandle StandInEvtOpenPublisherMetadata(THandle ASession, const char16_t* APublisher, const char16_t* AFile,
                                        DWORD ALocale, DWORD AFlags) {
  return Call(&TWevtFunctions::EvtOpenPublisherMetadata, ASession, APublisher, AFile, static_cast<uint32_t>(ALocale),
              static_cast<uint32_t>(AFlags));
}
BOOL StandInEvtNext(THandle AResultSet, DWORD ASize, THandle* AEvents, DWORD ATimeout, DWORD AFlags,
                    DWORD* AReturned) {
  return Call(&TWevtFunctions::EvtNext, AResultSet, static_cast<uint32_t>(ASize), AEvents,
              static_cast<uint32_t>(ATimeout), static_cast<uint32_t>(AFlags), reinterpret_cast<uint32_t*>(AReturned));
}
BOOL StandInEvtNextChannelPath(THandle AEnum, DWORD ASize, char16_t* ABuffer, DWORD* AUsed) {
  return Call(&TWevtFunctions::EvtNextChannelPath, AEnum, static_cast<uint32_t>(ASize), ABuffer,
              reinterpret_cast<uint32_t*>(AUsed));
}
BOOL StandInEvtNextPublisherId(THandle AEnum, DWORD ASize, char16_t* ABuffer, DWORD* AUsed) {
  return Call(&TWevtFunctions::EvtNextPublisherId, AEnum, static_cast<uint32_t>(ASize), ABuffer,
              reinterpret_cast<uint32_t*>(AUsed));
}
THandle StandInEvtSubscribe(THandle ASession, HANDLE ASignal, const char16_t* AChannel, const char16_t* AQuery,
                            THandle ABookmark, void* AContext, void* ACallback, DWORD AFlags) {
  // ASignal travels as void* to match TWevtFunctions and comes back to the SetEvent callback
  // registered in Functions.
  return Call(&TWevtFunctions::EvtSubscribe, ASession, static_cast<void*>(ASignal), AChannel, AQuery, ABookmark,
              AContext, ACallback, static_cast<uint32_t>(AFlags));
}
BOOL StandInEvtRender(THandle AContext, THandle AFragment, DWORD AFlags, DWORD ASize, void* ABuffer, DWORD* AUsed,
                      DWORD* ACount) {
  return Call(&TWevtFunctions::EvtRender, AContext, AFragment, static_cast<uint32_t>(AFlags),
              static_cast<uint32_t>(ASize), ABuffer, reinterpret_cast<uint32_t*>(AUsed),
              reinterpret_cast<uint32_t*>(ACount));
}
BOOL StandInEvtUpdateBookmark(THandle ABookmark, THandle AEvent) {
  return Call(&TWevtFunctions::EvtUpdateBookmark, ABookmark, AEvent);
}
BOOL StandInEvtClose(THandle AObject) { return Call(&TWevtFunctions::EvtClose, AObject); }

// The functions the service looks up and never calls.
BOOL StandInEvtNotOffered() { return NotOffered(); }
// Writes a zero length when AUsed is given and reports success, so a caller finds no extended
// status text; ABuffer is never written.
DWORD StandInEvtGetExtendedStatus(DWORD, char16_t*, DWORD* AUsed) {
  if (AUsed) *AUsed = 0;
  return ERROR_SUCCESS;
}

}  // extern "C"
