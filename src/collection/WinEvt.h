#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Event.h"

// The Windows Event Log API as the service uses it: the same operation names,
// arguments, handles, results and thread-local last-error codes. Text is UTF-8;
// buffer sizes count bytes and include the terminating NUL. Two
// implementations: the event log store of this tree (collection/EvtStoreApi.h)
// and the system's wevtapi.dll (collection/WevtApi.h), which converts its
// UTF-16 text and its sizes in characters to this form.

namespace zor {

class TEventLogSystem;

// ---- Handles ---------------------------------------------------------------

// What a handle points at is the implementation's business: the type is never
// defined, so nobody outside it can look through a handle.
struct TEvtHandleTarget;
// An opaque handle, as the API hands it out; nullptr is "no handle". Release
// every handle with EvtClose (or hold it in a TEvtHandle).
using EVT_HANDLE = TEvtHandleTarget*;

class TWinEvt;

// Owns one handle: closes it through Api (the process-wide API when null)
// when it goes.
struct TEvtHandleCloser {
  TWinEvt* Api = nullptr;
  void operator()(EVT_HANDLE AHandle) const;
};
using TEvtHandle = std::unique_ptr<TEvtHandleTarget, TEvtHandleCloser>;

// ---- Constants -------------------------------------------------------------

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_FILE_CORRUPT = 1392;
constexpr uint32_t ERROR_XML_PARSE_ERROR = 1465;
constexpr uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr uint32_t ERROR_INVALID_OPERATION = 4317;
constexpr uint32_t ERROR_EVT_INVALID_CHANNEL_PATH = 15000;
constexpr uint32_t ERROR_EVT_INVALID_QUERY = 15001;
constexpr uint32_t ERROR_EVT_PUBLISHER_METADATA_NOT_FOUND = 15002;
constexpr uint32_t ERROR_EVT_CHANNEL_NOT_FOUND = 15007;
constexpr uint32_t ERROR_EVT_MESSAGE_NOT_FOUND = 15027;

enum EVT_LOGIN_CLASS : uint32_t { EvtRpcLogin = 1 };

enum EVT_SUBSCRIBE_FLAGS : uint32_t {
  EvtSubscribeToFutureEvents = 1,
  EvtSubscribeStartAtOldestRecord = 2,
  EvtSubscribeStartAfterBookmark = 3,
  // This tree's own, added to one of the above: the System values read
  // where the query parsed an event are kept for ParsedSystem (the store
  // keeps them; wevtapi.dll is never given the flag).
  EvtSubscribeKeepSystemValues = 0x10000000,
};

enum EVT_RENDER_CONTEXT_FLAGS : uint32_t { EvtRenderContextValues = 0 };

enum EVT_RENDER_FLAGS : uint32_t { EvtRenderEventValues = 0, EvtRenderEventXml = 1, EvtRenderBookmark = 2 };

enum EVT_FORMAT_MESSAGE_FLAGS : uint32_t { EvtFormatMessageXml = 9 };

enum EVT_VARIANT_TYPE : uint32_t { EvtVarTypeNull = 0, EvtVarTypeString = 1, EvtVarTypeUInt64 = 10 };

enum EVT_OPEN_LOG_FLAGS : uint32_t { EvtOpenChannelPath = 1, EvtOpenFilePath = 2 };

enum EVT_LOG_PROPERTY_ID : uint32_t {
  EvtLogFileSize = 3,
  EvtLogNumberOfLogRecords = 5,
  EvtLogOldestRecordNumber = 6,
};

// Login data of EvtOpenSession. Null or empty Server selects the local
// computer; any other names a sub-folder of the event log root. User, Domain
// and Password are accepted and not checked: the store has no accounts.
struct EVT_RPC_LOGIN {
  const char* Server = nullptr;
  const char* User = nullptr;
  const char* Domain = nullptr;
  const char* Password = nullptr;
  uint32_t Flags = 0;
};

// One rendered value. StringVal points into the buffer EvtRender filled.
struct EVT_VARIANT {
  union {
    const char* StringVal;
    uint64_t UInt64Val;
  };
  uint32_t Count;
  uint32_t Type;  // EVT_VARIANT_TYPE
};

// Callbacks are not offered: subscriptions signal their event instead.
using EVT_SUBSCRIBE_CALLBACK = void*;

// ---- The API ---------------------------------------------------------------

// TWinEvt: one process-wide instance (Load) serving every thread; tests may
// create their own. Each operation records its outcome in the calling
// thread's last-error code (GetLastError), as Windows does, and never throws.
// Handles may be used from any thread; handles of one instance mean nothing to
// another.
class TWinEvt {
 public:
  // The process-wide instance, created at the first call: the event log
  // store over ServicePaths().EventLogDir, or on Windows, unless
  // --eventlog-dir chose the store, the system's wevtapi.dll. Safe to call
  // from several threads at once. Throws EZorError when the library cannot be
  // loaded or lacks a function; a later Load tries again.
  static TWinEvt* Load();
  // Frees the process-wide instance (the service never calls it).
  static void Unload();

  virtual ~TWinEvt() = default;
  TWinEvt(const TWinEvt&) = delete;
  TWinEvt& operator=(const TWinEvt&) = delete;

  // The calling thread's last-error code, and its text. SysErrorMessage
  // gives the detail recorded with the thread's last error when ACode is that
  // error, else the standard text of ACode.
  static uint32_t GetLastError();
  static void SetLastError(uint32_t ACode);
  static std::string SysErrorMessage(uint32_t ACode);

  virtual EVT_HANDLE EvtOpenSession(EVT_LOGIN_CLASS ALoginClass, const EVT_RPC_LOGIN* ALogin, uint32_t ATimeout,
                                    uint32_t AFlags) = 0;
  // AQuery: null, empty, an XPath filter or a QueryList (which names its own
  // channels; AChannelPath is then ignored). ABookmark is required for
  // EvtSubscribeStartAfterBookmark. ASignalEvent is set whenever events can
  // be fetched; it must outlive the subscription.
  virtual EVT_HANDLE EvtSubscribe(EVT_HANDLE ASession, TEvent* ASignalEvent, const char* AChannelPath,
                                  const char* AQuery, EVT_HANDLE ABookmark, void* AContext,
                                  EVT_SUBSCRIBE_CALLBACK ACallback, uint32_t AFlags) = 0;
  // True with 1 to AEventsSize new event handles in AEvents and their count in
  // AReturned; false with ERROR_NO_MORE_ITEMS when nothing is available now,
  // or with another code on failure.
  virtual bool EvtNext(EVT_HANDLE AResultSet, uint32_t AEventsSize, EVT_HANDLE* AEvents, uint32_t ATimeout,
                       uint32_t AFlags, uint32_t* AReturned) = 0;
  // Value paths of the form Event/System/Provider/@Name. Only
  // EvtRenderContextValues.
  virtual EVT_HANDLE EvtCreateRenderContext(uint32_t AValuePathsCount, const char* const* AValuePaths,
                                            uint32_t AFlags) = 0;
  // Two-call use: with a null or short buffer it fails with
  // ERROR_INSUFFICIENT_BUFFER and sets *ABufferUsed to the size needed.
  // EvtRenderEventXml and EvtRenderBookmark give NUL-terminated UTF-8;
  // EvtRenderEventValues gives AContext's values as EVT_VARIANTs followed by
  // their strings: every value as the text the event's XML shows for it
  // (EvtVarTypeString), or EvtVarTypeNull for a path that reaches nothing.
  virtual bool EvtRender(EVT_HANDLE AContext, EVT_HANDLE AFragment, uint32_t AFlags, uint32_t ABufferSize,
                         void* ABuffer, uint32_t* ABufferUsed, uint32_t* APropertyCount) = 0;
  // The event's XML with its RenderingInfo (EvtFormatMessageXml), two-call
  // use as EvtRender.
  virtual bool EvtFormatMessage(EVT_HANDLE APublisherMetadata, EVT_HANDLE AEvent, uint32_t AMessageId,
                                uint32_t AValueCount, const EVT_VARIANT* AValues, uint32_t AFlags,
                                uint32_t ABufferSize, char* ABuffer, uint32_t* ABufferUsed) = 0;
  virtual EVT_HANDLE EvtOpenPublisherEnum(EVT_HANDLE ASession, uint32_t AFlags) = 0;
  // One publisher name per call (two-call use), then ERROR_NO_MORE_ITEMS.
  virtual bool EvtNextPublisherId(EVT_HANDLE APublisherEnum, uint32_t ABufferSize, char* ABuffer,
                                  uint32_t* ABufferUsed) = 0;
  virtual EVT_HANDLE EvtOpenPublisherMetadata(EVT_HANDLE ASession, const char* APublisherId,
                                              const char* ALogFilePath, uint32_t ALocale, uint32_t AFlags) = 0;
  // Null or empty XML: an empty bookmark. Otherwise Windows bookmark XML.
  virtual EVT_HANDLE EvtCreateBookmark(const char* ABookmarkXml) = 0;
  virtual bool EvtUpdateBookmark(EVT_HANDLE ABookmark, EVT_HANDLE AEvent) = 0;
  // Not in Windows' API: the System values of AEvent's XML as the event
  // record parser reads them, where the implementation parsed the event
  // anyway and a subscription made with EvtSubscribeKeepSystemValues kept
  // them; null otherwise (ERROR_SUCCESS), or for a handle that is not an
  // event (ERROR_INVALID_HANDLE).
  virtual std::shared_ptr<const TEventLogSystem> ParsedSystem(EVT_HANDLE AEvent) = 0;
  // A channel to ask EvtGetLogInfo about (EvtOpenChannelPath or
  // EvtOpenFilePath).
  virtual EVT_HANDLE EvtOpenLog(EVT_HANDLE ASession, const char* APath, uint32_t AFlags) = 0;
  // One figure of the log as an EvtVarTypeUInt64 variant in ABuffer
  // (ABufferUsed: sizeof(EVT_VARIANT); a smaller buffer fails with
  // ERROR_INSUFFICIENT_BUFFER): EvtLogFileSize, EvtLogNumberOfLogRecords,
  // EvtLogOldestRecordNumber.
  virtual bool EvtGetLogInfo(EVT_HANDLE ALog, uint32_t APropertyId, uint32_t ABufferSize, EVT_VARIANT* ABuffer,
                             uint32_t* ABufferUsed) = 0;
  // The channels of the session, one per EvtNextChannelPath call (two-call
  // use), then ERROR_NO_MORE_ITEMS.
  virtual EVT_HANDLE EvtOpenChannelEnum(EVT_HANDLE ASession, uint32_t AFlags) = 0;
  virtual bool EvtNextChannelPath(EVT_HANDLE AChannelEnum, uint32_t ABufferSize, char* ABuffer,
                                  uint32_t* ABufferUsed) = 0;
  virtual bool EvtClose(EVT_HANDLE AObject) = 0;
  // Not in Windows' API: why a reader may not read channel AChannel of
  // computer AComputer (it would leave the event log root), or empty when it
  // may.
  [[nodiscard]] virtual std::string ReaderChannelProblem(std::string_view AComputer,
                                                         std::string_view AChannel) const = 0;

 protected:
  TWinEvt() = default;

  // For the implementations: record a failure (false) or a success on the
  // calling thread.
  static bool Fail(uint32_t ACode, std::string ADetail = {});
  static EVT_HANDLE FailHandle(uint32_t ACode, std::string ADetail = {});
  static void Succeed();
  // The two-call convention: fails with ERROR_INSUFFICIENT_BUFFER and the
  // size needed unless the buffer holds AText and its NUL.
  static bool CopyOut(std::string_view AText, uint32_t ABufferSize, void* ABuffer, uint32_t* ABufferUsed);
  // EvtRenderEventValues' layout: the variants first (a string each, or
  // null), then the strings they point at.
  static bool CopyValues(const std::vector<std::optional<std::string>>& AValues, uint32_t ABufferSize,
                         void* ABuffer, uint32_t* ABufferUsed, uint32_t* APropertyCount);

 private:
  // The process's instance, as Load makes it; one source per platform.
  static std::unique_ptr<TWinEvt> OpenForProcess();
};

}  // namespace zor
