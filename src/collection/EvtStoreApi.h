#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "collection/WinEvt.h"
#include "evtx/ChannelStore.h"
#include "platform/CriticalSection.h"

namespace zor {

class TEvtObject;

// TEvtStoreApi: the Event Log API over the event log store of this tree (a
// folder of .evtx files and XML channels), for every platform. Handles may be
// used from any thread and closed at any time: an operation in flight on a
// handle keeps its object alive until it returns. Handles of one instance
// mean nothing to another (ERROR_INVALID_HANDLE).
//
// Subscriptions: each has a watcher thread (TChannelWatcher) that Sets the
// subscription's signal event whenever its channel files change; EvtNext then
// hands out the records written since, each once, in record id order (by
// TimeCreated across channels). The signal event must outlive the subscription.
class TEvtStoreApi final : public TWinEvt {
 public:
  // AFilesToo: readers may name files anywhere (see TChannelStore).
  explicit TEvtStoreApi(std::filesystem::path AEventLogRoot, bool AFilesToo = false);
  ~TEvtStoreApi() override;

  const TChannelStore& Store() const { return FStore; }

  EVT_HANDLE EvtOpenSession(EVT_LOGIN_CLASS ALoginClass, const EVT_RPC_LOGIN* ALogin, uint32_t ATimeout,
                            uint32_t AFlags) override;
  // AQuery: null, empty, an XPath filter or a QueryList (which names its own
  // channels; AChannelPath is then ignored). ABookmark is required for
  // EvtSubscribeStartAfterBookmark. A bad query fails with
  // ERROR_EVT_INVALID_QUERY; a channel whose file does not exist yet is
  // accepted and read once the file appears.
  EVT_HANDLE EvtSubscribe(EVT_HANDLE ASession, TEvent* ASignalEvent, const char* AChannelPath, const char* AQuery,
                          EVT_HANDLE ABookmark, void* AContext, EVT_SUBSCRIBE_CALLBACK ACallback, uint32_t AFlags) override;
  // EvtSubscribe that calls AOnChange (on a watcher thread) where EvtSubscribe
  // sets its event: whenever events can be fetched. AOnChange must stay
  // callable until the subscription is closed.
  EVT_HANDLE Subscribe(EVT_HANDLE ASession, std::function<void()> AOnChange, const char* AChannelPath,
                       const char* AQuery, EVT_HANDLE ABookmark, uint32_t AFlags);
  // True with 1 to AEventsSize new event handles in AEvents and their count in
  // AReturned; false with ERROR_NO_MORE_ITEMS when nothing is available now
  // (it never waits, whatever ATimeout), or with another code on failure.
  bool EvtNext(EVT_HANDLE AResultSet, uint32_t AEventsSize, EVT_HANDLE* AEvents, uint32_t ATimeout, uint32_t AFlags,
               uint32_t* AReturned) override;
  // Value paths of the form Event/System/Provider/@Name (element steps and an
  // optional final attribute). Only EvtRenderContextValues.
  EVT_HANDLE EvtCreateRenderContext(uint32_t AValuePathsCount, const char* const* AValuePaths, uint32_t AFlags) override;
  // Two-call use: with a null or short buffer it fails with
  // ERROR_INSUFFICIENT_BUFFER and sets *ABufferUsed to the size needed.
  // EvtRenderEventXml and EvtRenderBookmark give NUL-terminated UTF-8;
  // EvtRenderEventValues gives AContext's values as EVT_VARIANTs followed by
  // their strings (EvtVarTypeNull for a path that reaches nothing).
  bool EvtRender(EVT_HANDLE AContext, EVT_HANDLE AFragment, uint32_t AFlags, uint32_t ABufferSize, void* ABuffer,
                 uint32_t* ABufferUsed, uint32_t* APropertyCount) override;
  // No publisher message files exist here, so no metadata handle can exist:
  // with no metadata, an event that carries its own RenderingInfo (a
  // forwarded event) is given whole; anything else fails with
  // ERROR_EVT_MESSAGE_NOT_FOUND.
  bool EvtFormatMessage(EVT_HANDLE APublisherMetadata, EVT_HANDLE AEvent, uint32_t AMessageId, uint32_t AValueCount,
                        const EVT_VARIANT* AValues, uint32_t AFlags, uint32_t ABufferSize, char* ABuffer,
                        uint32_t* ABufferUsed) override;
  // An enumeration of no publishers: the first EvtNextPublisherId fails with
  // ERROR_NO_MORE_ITEMS.
  EVT_HANDLE EvtOpenPublisherEnum(EVT_HANDLE ASession, uint32_t AFlags) override;
  bool EvtNextPublisherId(EVT_HANDLE APublisherEnum, uint32_t ABufferSize, char* ABuffer, uint32_t* ABufferUsed) override;
  // Always fails with ERROR_EVT_PUBLISHER_METADATA_NOT_FOUND.
  EVT_HANDLE EvtOpenPublisherMetadata(EVT_HANDLE ASession, const char* APublisherId, const char* ALogFilePath,
                                      uint32_t ALocale, uint32_t AFlags) override;
  // Null or empty XML: an empty bookmark. Otherwise Windows bookmark XML
  // (BookmarkList/Bookmark with Channel and RecordId, either quote style);
  // malformed XML fails with ERROR_XML_PARSE_ERROR, a wrong structure with
  // ERROR_INVALID_PARAMETER.
  EVT_HANDLE EvtCreateBookmark(const char* ABookmarkXml) override;
  bool EvtUpdateBookmark(EVT_HANDLE ABookmark, EVT_HANDLE AEvent) override;
  // Not in Windows' API (where it has no values to give): the System values
  // of AEvent's XML (EvtRenderEventXml's text) as the event record parser
  // reads them, where a subscription made with EvtSubscribeKeepSystemValues
  // parsed the event for its query; null otherwise (ERROR_SUCCESS), or for a
  // handle that is not an event (ERROR_INVALID_HANDLE).
  std::shared_ptr<const TEventLogSystem> ParsedSystem(EVT_HANDLE AEvent) override;
  // A channel to ask EvtGetLogInfo about: APath is a channel of the
  // session's folder (EvtOpenChannelPath) or the path of an .evtx or .xml
  // file (EvtOpenFilePath). A channel whose file does not exist yet is
  // accepted and has no records.
  EVT_HANDLE EvtOpenLog(EVT_HANDLE ASession, const char* APath, uint32_t AFlags) override;
  // One figure of the log's file as it is at the call, as an EvtVarTypeUInt64
  // variant in ABuffer (ABufferUsed: sizeof(EVT_VARIANT); a smaller buffer
  // fails with ERROR_INSUFFICIENT_BUFFER). EvtLogOldestRecordNumber is the id
  // of the first record (0 when there is none; the last record's when that
  // is lower) and EvtLogNumberOfLogRecords counts the records as Windows'
  // own logs, whose ids run on without gaps, give it: newest id - oldest id +
  // 1, so oldest + number - 1 is always the newest record's id (see
  // TRecordSpan for files whose ids do not run on).
  // EvtLogFileSize: bytes. Other properties fail with ERROR_NOT_SUPPORTED.
  bool EvtGetLogInfo(EVT_HANDLE ALog, uint32_t APropertyId, uint32_t ABufferSize, EVT_VARIANT* ABuffer,
                     uint32_t* ABufferUsed) override;
  // The channels of the session's folder, one per EvtNextChannelPath call
  // (two-call use), then ERROR_NO_MORE_ITEMS.
  EVT_HANDLE EvtOpenChannelEnum(EVT_HANDLE ASession, uint32_t AFlags) override;
  bool EvtNextChannelPath(EVT_HANDLE AChannelEnum, uint32_t ABufferSize, char* ABuffer, uint32_t* ABufferUsed) override;
  bool EvtClose(EVT_HANDLE AObject) override;
  [[nodiscard]] std::string ReaderChannelProblem(std::string_view AComputer, std::string_view AChannel) const override {
    return FStore.ReaderChannelProblem(AComputer, AChannel);
  }

 private:
  EVT_HANDLE Register(std::shared_ptr<TEvtObject> AObject);
  static EVT_HANDLE HandleOf(const TEvtObject* AObject);
  template <typename TObject>
  std::shared_ptr<TObject> Find(EVT_HANDLE AHandle);
  // The store a session reads (the local root for no session); false with
  // the last error set for a handle that is not a session.
  bool StoreOf(EVT_HANDLE ASession, TChannelStore& AStore);

  const TChannelStore FStore;
  TCriticalSection FLock;
  // shared_ptr: an operation in flight shares the object with the table, so
  // EvtClose on another thread cannot free it under that operation.
  std::unordered_map<EVT_HANDLE, std::shared_ptr<TEvtObject>> FHandles GUARDED_BY(FLock);
};

}  // namespace zor
