#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "collection/WevtFunctions.h"
#include "collection/WinEvt.h"
#include "platform/CriticalSection.h"
#include "platform/SharedLibrary.h"

namespace zor {

// TWevtApi: the Event Log API through the functions of wevtapi.dll (the
// system's, or any table of the same functions). It converts at this seam and
// nowhere else: UTF-8 text in and out (the library's is UTF-16), sizes in
// bytes of UTF-8 with its NUL (the library's count characters, EvtRender's
// bytes of UTF-16), rendered values as the text the event's XML shows for
// them, and the library's last error into the calling thread's (GetLastError).
// Handles are the library's own, passed through unchanged.
//
// Owns the library (when it loaded it). Every thread may call every method at
// once, as the library allows; the one state of its own, the name an
// enumeration handed out that the caller's buffer could not take yet, is
// under a lock.
class TWevtApi final : public TWinEvt {
 public:
  // Loads ALibrary (UTF-8 name) and looks its functions up. Throws EZorError:
  // "Error loading library NAME: CODE. TEXT", or "Error getting function
  // address for FUNCTION: CODE. TEXT" naming the first function missing.
  [[nodiscard]] static std::unique_ptr<TWevtApi> Open(const std::string& ALibrary, TWevtHost AHost);

  // Over functions that are already at hand (a fake in tests); ALibrary, if
  // any, is kept loaded as long as this object.
  TWevtApi(const TWevtFunctions& AFunctions, TWevtHost AHost, std::unique_ptr<TSharedLibrary> ALibrary = nullptr);
  ~TWevtApi() override;

  EVT_HANDLE EvtOpenSession(EVT_LOGIN_CLASS ALoginClass, const EVT_RPC_LOGIN* ALogin, uint32_t ATimeout,
                            uint32_t AFlags) override;
  // Callbacks are not offered (ERROR_NOT_SUPPORTED). A blank query selects
  // every event (the library is given none); a QueryList names its own
  // channels, and the library is then given no channel path.
  EVT_HANDLE EvtSubscribe(EVT_HANDLE ASession, TEvent* ASignalEvent, const char* AChannelPath, const char* AQuery,
                          EVT_HANDLE ABookmark, void* AContext, EVT_SUBSCRIBE_CALLBACK ACallback,
                          uint32_t AFlags) override;
  bool EvtNext(EVT_HANDLE AResultSet, uint32_t AEventsSize, EVT_HANDLE* AEvents, uint32_t ATimeout, uint32_t AFlags,
               uint32_t* AReturned) override;
  EVT_HANDLE EvtCreateRenderContext(uint32_t AValuePathsCount, const char* const* AValuePaths,
                                    uint32_t AFlags) override;
  bool EvtRender(EVT_HANDLE AContext, EVT_HANDLE AFragment, uint32_t AFlags, uint32_t ABufferSize, void* ABuffer,
                 uint32_t* ABufferUsed, uint32_t* APropertyCount) override;
  // Values (AValueCount > 0) are not offered (ERROR_NOT_SUPPORTED).
  bool EvtFormatMessage(EVT_HANDLE APublisherMetadata, EVT_HANDLE AEvent, uint32_t AMessageId, uint32_t AValueCount,
                        const EVT_VARIANT* AValues, uint32_t AFlags, uint32_t ABufferSize, char* ABuffer,
                        uint32_t* ABufferUsed) override;
  EVT_HANDLE EvtOpenPublisherEnum(EVT_HANDLE ASession, uint32_t AFlags) override;
  bool EvtNextPublisherId(EVT_HANDLE APublisherEnum, uint32_t ABufferSize, char* ABuffer,
                          uint32_t* ABufferUsed) override;
  EVT_HANDLE EvtOpenPublisherMetadata(EVT_HANDLE ASession, const char* APublisherId, const char* ALogFilePath,
                                      uint32_t ALocale, uint32_t AFlags) override;
  EVT_HANDLE EvtCreateBookmark(const char* ABookmarkXml) override;
  bool EvtUpdateBookmark(EVT_HANDLE ABookmark, EVT_HANDLE AEvent) override;
  // The library parses nothing for us: always null.
  std::shared_ptr<const TEventLogSystem> ParsedSystem(EVT_HANDLE AEvent) override;
  EVT_HANDLE EvtOpenLog(EVT_HANDLE ASession, const char* APath, uint32_t AFlags) override;
  bool EvtGetLogInfo(EVT_HANDLE ALog, uint32_t APropertyId, uint32_t ABufferSize, EVT_VARIANT* ABuffer,
                     uint32_t* ABufferUsed) override;
  EVT_HANDLE EvtOpenChannelEnum(EVT_HANDLE ASession, uint32_t AFlags) override;
  bool EvtNextChannelPath(EVT_HANDLE AChannelEnum, uint32_t ABufferSize, char* ABuffer,
                          uint32_t* ABufferUsed) override;
  bool EvtClose(EVT_HANDLE AObject) override;
  // Channel names go to the event log service, which resolves them and
  // checks the caller's rights itself: nothing to refuse here.
  [[nodiscard]] std::string ReaderChannelProblem(std::string_view, std::string_view) const override { return {}; }

  // The text of one value the library rendered, as the event's XML shows it;
  // nothing for null, arrays and types that have no text.
  [[nodiscard]] static std::optional<std::string> ValueText(const wevt::TVariant& AValue);

 private:
  // The outcome of one library call: success, or the library's last error
  // taken into the calling thread's.
  bool Outcome(bool ASucceeded) const;
  EVT_HANDLE Outcome(wevt::THandle AHandle) const;
  // The UTF-16 text a two-call library function gives: ACall(size, buffer,
  // used), its sizes in bytes (ASizeInBytes) or in characters. False with
  // the library's error taken over.
  template <typename TCall>
  bool FetchText(TCall ACall, bool ASizeInBytes, std::u16string& AText) const;

  // EvtNextChannelPath and EvtNextPublisherId: the library moves on to the
  // next name as soon as it hands one out, so a name the caller's buffer
  // cannot take is kept for the next call on that handle.
  using TNextName = wevt::TBool (*)(wevt::THandle, uint32_t, char16_t*, uint32_t*);
  bool NextName(TNextName ANext, EVT_HANDLE AEnum, uint32_t ABufferSize, char* ABuffer, uint32_t* ABufferUsed)
      EXCLUDES(FLock);

  const TWevtFunctions FFunctions;
  const TWevtHost FHost;
  const std::unique_ptr<TSharedLibrary> FLibrary;
  TCriticalSection FLock;
  std::unordered_map<EVT_HANDLE, std::string> FPendingNames GUARDED_BY(FLock);
};

}  // namespace zor
