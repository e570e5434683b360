#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zor {

class TEvent;

// The functions of wevtapi.dll as the library exports them: UTF-16 text,
// sizes of text in characters (EvtRender's in bytes), BOOL results, the
// failure's code in the thread's last error. x64 Windows has one calling
// convention, so these plain function pointer types are the library's own.
// Filled from the loaded library (Resolve), or by tests with fakes.
namespace wevt {

using THandle = void*;
using TBool = int32_t;

// EVT_VARIANT as the library fills it: strings are UTF-16, and Guid, Sid,
// SysTime and Binary values point at their bytes.
struct TVariant {
  union {
    uint64_t UInt64Val;
    const char16_t* StringVal;
    const void* Pointer;
  };
  uint32_t Count;
  uint32_t Type;
};
static_assert(sizeof(TVariant) == 16);

// EVT_RPC_LOGIN.
struct TRpcLogin {
  char16_t* Server;
  char16_t* User;
  char16_t* Domain;
  char16_t* Password;
  uint32_t Flags;
};

}  // namespace wevt

// The library's functions, in the order they are looked up. Those the
// service never calls are looked up all the same (a library that lacks one
// is not the one the service was written for) and kept as plain addresses.
struct TWevtFunctions {
  wevt::THandle (*EvtOpenSession)(uint32_t ALoginClass, void* ALogin, uint32_t ATimeout, uint32_t AFlags);
  wevt::THandle (*EvtOpenLog)(wevt::THandle ASession, const char16_t* APath, uint32_t AFlags);
  void* EvtClearLog;
  void* EvtArchiveExportedLog;
  void* EvtCancel;
  wevt::THandle (*EvtCreateBookmark)(const char16_t* ABookmarkXml);
  wevt::THandle (*EvtCreateRenderContext)(uint32_t AValuePathsCount, const char16_t** AValuePaths, uint32_t AFlags);
  void* EvtExportLog;
  wevt::TBool (*EvtFormatMessage)(wevt::THandle APublisherMetadata, wevt::THandle AEvent, uint32_t AMessageId,
                                  uint32_t AValueCount, wevt::TVariant* AValues, uint32_t AFlags,
                                  uint32_t ABufferSize, char16_t* ABuffer, uint32_t* ABufferUsed);
  void* EvtGetChannelConfigProperty;
  void* EvtGetEventInfo;
  void* EvtGetEventMetadataProperty;
  void* EvtGetExtendedStatus;
  wevt::TBool (*EvtGetLogInfo)(wevt::THandle ALog, uint32_t APropertyId, uint32_t ABufferSize,
                               wevt::TVariant* ABuffer, uint32_t* ABufferUsed);
  void* EvtGetObjectArrayProperty;
  void* EvtGetObjectArraySize;
  void* EvtGetPublisherMetadataProperty;
  wevt::THandle (*EvtOpenChannelEnum)(wevt::THandle ASession, uint32_t AFlags);
  wevt::THandle (*EvtOpenPublisherEnum)(wevt::THandle ASession, uint32_t AFlags);
  wevt::THandle (*EvtOpenPublisherMetadata)(wevt::THandle ASession, const char16_t* APublisherId,
                                            const char16_t* ALogFilePath, uint32_t ALocale, uint32_t AFlags);
  wevt::TBool (*EvtNext)(wevt::THandle AResultSet, uint32_t AEventsSize, wevt::THandle* AEvents, uint32_t ATimeout,
                         uint32_t AFlags, uint32_t* AReturned);
  wevt::TBool (*EvtNextChannelPath)(wevt::THandle AChannelEnum, uint32_t ABufferSize, char16_t* ABuffer,
                                    uint32_t* ABufferUsed);
  wevt::TBool (*EvtNextPublisherId)(wevt::THandle APublisherEnum, uint32_t ABufferSize, char16_t* ABuffer,
                                    uint32_t* ABufferUsed);
  wevt::THandle (*EvtSubscribe)(wevt::THandle ASession, void* ASignalEvent, const char16_t* AChannelPath,
                                const char16_t* AQuery, wevt::THandle ABookmark, void* AContext, void* ACallback,
                                uint32_t AFlags);
  wevt::TBool (*EvtRender)(wevt::THandle AContext, wevt::THandle AFragment, uint32_t AFlags, uint32_t ABufferSize,
                           void* ABuffer, uint32_t* ABufferUsed, uint32_t* APropertyCount);
  wevt::TBool (*EvtUpdateBookmark)(wevt::THandle ABookmark, wevt::THandle AEvent);
  wevt::TBool (*EvtClose)(wevt::THandle AObject);

  // Finds one function: its address, or null with the system's code and text.
  using TFinder = std::function<void*(const char* AName, uint32_t& AErrorCode, std::string& AErrorText)>;
  // Looks every function up with AFind, in the order above. Throws EZorError
  // "Error getting function address for NAME: CODE. TEXT" for the first one
  // missing.
  [[nodiscard]] static TWevtFunctions Resolve(const TFinder& AFind);
};

// What the binding needs of its own process beside the library: the thread's
// last error the library's functions leave (GetLastError), and the system
// handle of a signal event to give EvtSubscribe.
struct TWevtHost {
  uint32_t (*LastError)() = nullptr;
  void* (*SignalHandle)(TEvent* AEvent) = nullptr;
};

}  // namespace zor
