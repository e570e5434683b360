/*
 * Provides the Windows Event Log calls over a store of channel files. Every object a caller gets
 * is kept in one table, FHandles, guarded by FLock, keyed by its address and owning it through a
 * shared_ptr. Each call checks its arguments, looks up its handles by type, and hands the work to
 * the session's store, a subscription, a bookmark or a render context. It then reports success
 * through Succeed, or a Windows error code through Fail or FailHandle. A null session stands for
 * the store given at construction, and CodeOf turns the store's exceptions into error codes.
 */
#include "collection/EvtStoreApi.h"

#include <algorithm>
#include <cstring>

#include "collection/EvtObjects.h"
#include "collection/EvtSubscription.h"
#include "evtx/EventQuery.h"
#include "evtx/EvtxError.h"

namespace zor {

namespace {

// The error code Windows gives for what went wrong inside the store.
uint32_t CodeOf(const std::exception& AError) {
  // The first test that matches decides, so a class derived from another one tested here would
  // have to be tested before its base.
  if (dynamic_cast<const EQueryError*>(&AError)) return ERROR_EVT_INVALID_QUERY;
  if (dynamic_cast<const EChannelError*>(&AError)) return ERROR_EVT_INVALID_CHANNEL_PATH;
  if (dynamic_cast<const EEvtxError*>(&AError)) return ERROR_FILE_CORRUPT;
  return ERROR_READ_FAULT;
}

// A null pointer and "" count the same: both mean no server name or no channel path.
bool IsEmpty(const char* AText) { return AText == nullptr || *AText == '\0'; }

}  // namespace

TEvtStoreApi::TEvtStoreApi(std::filesystem::path AEventLogRoot, bool AFilesToo)
    : FStore(std::move(AEventLogRoot), AFilesToo) {}

// The handles are swapped out while the lock is held and destroyed only when the local map goes
// out of scope, after the guard has released FLock.
TEvtStoreApi::~TEvtStoreApi() {
  std::unordered_map<EVT_HANDLE, std::shared_ptr<TEvtObject>> handles;
  {
    TCriticalSectionGuard guard(FLock);
    handles.swap(FHandles);
  }
  // Subscriptions join their watcher threads here, outside the lock.
}

// The address is unique among live handles because the table owns each object for as long as its
// handle is in the table.
EVT_HANDLE TEvtStoreApi::HandleOf(const TEvtObject* AObject) {
  // The handle is the object's address, never looked through: it is only a
  // key of the handle table.
  return reinterpret_cast<EVT_HANDLE>(const_cast<TEvtObject*>(AObject));
}

EVT_HANDLE TEvtStoreApi::Register(std::shared_ptr<TEvtObject> AObject) {
  const EVT_HANDLE handle = HandleOf(AObject.get());
  {
    TCriticalSectionGuard guard(FLock);
    FHandles.emplace(handle, std::move(AObject));
  }
  Succeed();
  return handle;
}

// A null handle, an unknown one and a handle of another type all give ERROR_INVALID_HANDLE and
// null. The shared_ptr copied under the lock keeps the object alive even if another thread closes
// the handle meanwhile.
template <typename TObject>
std::shared_ptr<TObject> TEvtStoreApi::Find(EVT_HANDLE AHandle) {
  std::shared_ptr<TEvtObject> object;
  if (AHandle) {
    TCriticalSectionGuard guard(FLock);
    const auto it = FHandles.find(AHandle);
    if (it != FHandles.end()) object = it->second;
  }
  auto typed = std::dynamic_pointer_cast<TObject>(object);
  if (!typed) Fail(ERROR_INVALID_HANDLE);
  return typed;
}

// A null session takes the process store. An unknown session returns false with Find's error
// already set.
bool TEvtStoreApi::StoreOf(EVT_HANDLE ASession, TChannelStore& AStore) {
  if (!ASession) {
    AStore = FStore;
    return true;
  }
  const auto session = Find<TEvtSession>(ASession);
  if (!session) return false;
  AStore = session->Store;
  return true;
}

EVT_HANDLE TEvtStoreApi::EvtOpenSession(EVT_LOGIN_CLASS ALoginClass, const EVT_RPC_LOGIN* ALogin, uint32_t, uint32_t AFlags) {
  if (ALoginClass != EvtRpcLogin || !ALogin || AFlags != 0) return FailHandle(ERROR_INVALID_PARAMETER);
  if (IsEmpty(ALogin->Server)) return Register(std::make_shared<TEvtSession>(FStore));
  const std::string server = ALogin->Server;
  std::error_code error;
  try {
    TChannelStore store = FStore.ForComputer(server);
    if (std::filesystem::is_directory(store.Root(), error))
      return Register(std::make_shared<TEvtSession>(std::move(store)));
  } catch (const EChannelError& e) {
    return FailHandle(RPC_S_SERVER_UNAVAILABLE, e.what());
  }
  if (server == "localhost" || server == "127.0.0.1" || server == "::1")
    return Register(std::make_shared<TEvtSession>(FStore));
  return FailHandle(RPC_S_SERVER_UNAVAILABLE, "no folder for computer " + server + " in " + FStore.Root().string());
}

EVT_HANDLE TEvtStoreApi::EvtSubscribe(EVT_HANDLE ASession, TEvent* ASignalEvent, const char* AChannelPath,
                                      const char* AQuery, EVT_HANDLE ABookmark, void*,
                                      EVT_SUBSCRIBE_CALLBACK ACallback, uint32_t AFlags) {
  // Only signalling through an event is offered: the subscription sets ASignalEvent each time it
  // reports a change.
  if (ACallback) return FailHandle(ERROR_NOT_SUPPORTED, "subscription callbacks are not offered; pass an event");
  if (!ASignalEvent) return FailHandle(ERROR_INVALID_PARAMETER, "no signal event");
  return Subscribe(ASession, [ASignalEvent] { ASignalEvent->Set(); }, AChannelPath, AQuery, ABookmark, AFlags);
}

EVT_HANDLE TEvtStoreApi::Subscribe(EVT_HANDLE ASession, std::function<void()> AOnChange, const char* AChannelPath,
                                   const char* AQuery, EVT_HANDLE ABookmark, uint32_t AFlags) {
  // The keep-system bit is masked off before the switch, so EvtSubscribeStartAtOldestRecord |
  // EvtSubscribeKeepSystemValues gives ssOldest with keepSystem set. Any other remaining value
  // fails.
  const bool keepSystem = (AFlags & EvtSubscribeKeepSystemValues) != 0;
  TEvtSubscription::TStart start;
  switch (AFlags & ~static_cast<uint32_t>(EvtSubscribeKeepSystemValues)) {
    case EvtSubscribeToFutureEvents: start = TEvtSubscription::TStart::ssFuture; break;
    case EvtSubscribeStartAtOldestRecord: start = TEvtSubscription::TStart::ssOldest; break;
    case EvtSubscribeStartAfterBookmark: start = TEvtSubscription::TStart::ssAfterBookmark; break;
    default: return FailHandle(ERROR_INVALID_PARAMETER, "unknown subscription flags " + std::to_string(AFlags));
  }
  std::shared_ptr<TEvtBookmark> bookmark;
  // ABookmark is looked at only when starting after a bookmark; the other start modes ignore it.
  if (start == TEvtSubscription::TStart::ssAfterBookmark) {
    if (!ABookmark) return FailHandle(ERROR_INVALID_PARAMETER, "starting after a bookmark needs a bookmark");
    bookmark = Find<TEvtBookmark>(ABookmark);
    if (!bookmark) return nullptr;
  }
  TChannelStore store(FStore);
  if (!StoreOf(ASession, store)) return nullptr;
  try {
    // A null query is parsed as empty text. The channels the query names take precedence, and
    // AChannelPath is used only when it names none. Errors from parsing or from building the
    // subscription are translated by CodeOf.
    std::unique_ptr<TEventQuery> query = TEventQuery::Parse(AQuery ? AQuery : "");
    std::vector<std::string> channels = query->Channels();
    if (channels.empty()) {
      if (IsEmpty(AChannelPath)) return FailHandle(ERROR_EVT_INVALID_CHANNEL_PATH, "no channel");
      channels.emplace_back(AChannelPath);
    }
    return Register(std::make_shared<TEvtSubscription>(store, std::move(channels), std::move(query), start,
                                                       bookmark.get(), std::move(AOnChange), keepSystem));
  } catch (const std::exception& e) {
    return FailHandle(CodeOf(e), e.what());
  }
}

bool TEvtStoreApi::EvtNext(EVT_HANDLE AResultSet, uint32_t AEventsSize, EVT_HANDLE* AEvents, uint32_t, uint32_t AFlags,
                      uint32_t* AReturned) {
  // *AReturned is cleared first, so every failure reports no events.
  if (AReturned) *AReturned = 0;
  if (!AEvents || !AReturned || AEventsSize == 0 || AFlags != 0) return Fail(ERROR_INVALID_PARAMETER);
  const auto subscription = Find<TEvtSubscription>(AResultSet);
  if (!subscription) return false;
  std::vector<std::shared_ptr<TEvtEvent>> events;
  try {
    subscription->Next(AEventsSize, events);
  } catch (const std::exception& e) {
    // The channels were accepted when subscribing, so a channel error while reading is reported as
    // a read fault.
    return Fail(CodeOf(e) == ERROR_EVT_INVALID_CHANNEL_PATH ? ERROR_READ_FAULT : CodeOf(e), e.what());
  }
  if (events.empty()) return Fail(ERROR_NO_MORE_ITEMS);
  {
    // One hold of the table for the whole set.
    TCriticalSectionGuard guard(FLock);
    // Writing AEvents[i] relies on Next giving at most AEventsSize events. The handles come out in
    // the order Next delivered the events.
    for (size_t i = 0; i < events.size(); ++i) {
      AEvents[i] = HandleOf(events[i].get());
      FHandles.emplace(AEvents[i], std::move(events[i]));
    }
  }
  *AReturned = static_cast<uint32_t>(events.size());
  Succeed();
  return true;
}

// The first path that does not parse fails the whole call, and the context built so far is
// discarded. A null path is read as "".
EVT_HANDLE TEvtStoreApi::EvtCreateRenderContext(uint32_t AValuePathsCount, const char* const* AValuePaths, uint32_t AFlags) {
  if (AFlags != EvtRenderContextValues || AValuePathsCount == 0 || !AValuePaths)
    return FailHandle(ERROR_INVALID_PARAMETER, "only value contexts with at least one path are offered");
  auto context = std::make_shared<TEvtRenderContext>();
  for (uint32_t i = 0; i < AValuePathsCount; ++i) {
    auto path = TEvtRenderContext::ParsePath(AValuePaths[i] ? AValuePaths[i] : "");
    if (!path) return FailHandle(ERROR_EVT_INVALID_QUERY, std::string("value path '") + (AValuePaths[i] ? AValuePaths[i] : "") + "'");
    context->Paths.push_back(std::move(*path));
  }
  return Register(std::move(context));
}

bool TEvtStoreApi::EvtRender(EVT_HANDLE AContext, EVT_HANDLE AFragment, uint32_t AFlags, uint32_t ABufferSize,
                        void* ABuffer, uint32_t* ABufferUsed, uint32_t* APropertyCount) {
  // The property count is cleared first, so only the values case can report a count.
  if (APropertyCount) *APropertyCount = 0;
  switch (AFlags) {
    case EvtRenderEventXml: {
      const auto event = Find<TEvtEvent>(AFragment);
      return event && CopyOut(event->Xml, ABufferSize, ABuffer, ABufferUsed);
    }
    case EvtRenderBookmark: {
      const auto bookmark = Find<TEvtBookmark>(AFragment);
      return bookmark && CopyOut(bookmark->Render(), ABufferSize, ABuffer, ABufferUsed);
    }
    case EvtRenderEventValues: {
      const auto context = Find<TEvtRenderContext>(AContext);
      if (!context) return false;
      const auto event = Find<TEvtEvent>(AFragment);
      // The event is passed as a shared_ptr so that the context can match the size query and the
      // fill call to the same parsed event.
      return event && CopyValues(context->Values(event), ABufferSize, ABuffer, ABufferUsed, APropertyCount);
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
}

// Only the full XML is offered as a message, and only when the event's XML carries a RenderingInfo
// element; anything else is ERROR_EVT_MESSAGE_NOT_FOUND.
bool TEvtStoreApi::EvtFormatMessage(EVT_HANDLE APublisherMetadata, EVT_HANDLE AEvent, uint32_t, uint32_t,
                               const EVT_VARIANT*, uint32_t AFlags, uint32_t ABufferSize, char* ABuffer,
                               uint32_t* ABufferUsed) {
  // No metadata handle can exist here (EvtOpenPublisherMetadata never succeeds).
  if (APublisherMetadata) return Fail(ERROR_INVALID_HANDLE);
  const auto event = Find<TEvtEvent>(AEvent);
  if (!event) return false;
  if (AFlags != EvtFormatMessageXml || event->Xml.find("<RenderingInfo") == std::string::npos)
    return Fail(ERROR_EVT_MESSAGE_NOT_FOUND);
  return CopyOut(event->Xml, ABufferSize, ABuffer, ABufferUsed);
}

// The session is checked, but the list is always empty, so the first EvtNextPublisherId already
// gives ERROR_NO_MORE_ITEMS.
EVT_HANDLE TEvtStoreApi::EvtOpenPublisherEnum(EVT_HANDLE ASession, uint32_t AFlags) {
  if (AFlags != 0) return FailHandle(ERROR_INVALID_PARAMETER);
  TChannelStore store(FStore);
  if (!StoreOf(ASession, store)) return nullptr;
  return Register(std::make_shared<TEvtNameEnum>(std::vector<std::string>{}));
}

bool TEvtStoreApi::EvtNextPublisherId(EVT_HANDLE APublisherEnum, uint32_t ABufferSize, char* ABuffer, uint32_t* ABufferUsed) {
  return EvtNextChannelPath(APublisherEnum, ABufferSize, ABuffer, ABufferUsed);
}

// The call always fails. Checking the session first means a bad session reports
// ERROR_INVALID_HANDLE rather than a missing publisher.
EVT_HANDLE TEvtStoreApi::EvtOpenPublisherMetadata(EVT_HANDLE ASession, const char* APublisherId, const char*, uint32_t,
                                             uint32_t) {
  TChannelStore store(FStore);
  if (!StoreOf(ASession, store)) return nullptr;
  return FailHandle(ERROR_EVT_PUBLISHER_METADATA_NOT_FOUND,
                    std::string("no message files for publisher ") + (APublisherId ? APublisherId : ""));
}

EVT_HANDLE TEvtStoreApi::EvtCreateBookmark(const char* ABookmarkXml) {
  std::unique_ptr<TEvtBookmark> bookmark;
  std::string error;
  // Null text is parsed as empty, which makes an empty bookmark. Malformed XML gives
  // ERROR_XML_PARSE_ERROR, and well-formed XML that is not a bookmark gives
  // ERROR_INVALID_PARAMETER. The return after the switch is reached only for a result outside the
  // enum.
  switch (TEvtBookmark::Parse(ABookmarkXml ? ABookmarkXml : "", bookmark, error)) {
    case TEvtBookmark::TParseResult::bprOk: return Register(std::shared_ptr<TEvtObject>(std::move(bookmark)));
    case TEvtBookmark::TParseResult::bprMalformed: return FailHandle(ERROR_XML_PARSE_ERROR, error);
    case TEvtBookmark::TParseResult::bprWrongStructure: return FailHandle(ERROR_INVALID_PARAMETER, error);
  }
  return FailHandle(ERROR_INVALID_PARAMETER);
}

// Both handles are resolved before the update, so an invalid one leaves the bookmark unchanged.
bool TEvtStoreApi::EvtUpdateBookmark(EVT_HANDLE ABookmark, EVT_HANDLE AEvent) {
  const auto bookmark = Find<TEvtBookmark>(ABookmark);
  if (!bookmark) return false;
  const auto event = Find<TEvtEvent>(AEvent);
  if (!event) return false;
  bookmark->Update(*event);
  Succeed();
  return true;
}

// Null comes back both for an invalid handle and for an event that kept no values; only the latter
// calls Succeed, so the error state tells them apart.
std::shared_ptr<const TEventLogSystem> TEvtStoreApi::ParsedSystem(EVT_HANDLE AEvent) {
  const auto event = Find<TEvtEvent>(AEvent);
  if (!event) return nullptr;
  Succeed();
  return event->System;
}

EVT_HANDLE TEvtStoreApi::EvtOpenLog(EVT_HANDLE ASession, const char* APath, uint32_t AFlags) {
  if (AFlags != EvtOpenChannelPath && AFlags != EvtOpenFilePath) return FailHandle(ERROR_INVALID_PARAMETER);
  if (IsEmpty(APath)) return FailHandle(ERROR_EVT_INVALID_CHANNEL_PATH, "no channel");
  // EvtOpenFilePath needs an absolute file path.
  if (AFlags == EvtOpenFilePath && !TChannelStore::IsFilePath(APath))
    return FailHandle(ERROR_INVALID_PARAMETER, std::string("'") + APath + "' is not an absolute file path");
  TChannelStore store(FStore);
  if (!StoreOf(ASession, store)) return nullptr;
  // Locate only rejects names now. The log keeps the store and the name, and reads the record span
  // at its first question.
  try {
    (void)store.Locate(APath);  // refuse names that cannot be channels now
  } catch (const EChannelError& e) {
    return FailHandle(ERROR_EVT_INVALID_CHANNEL_PATH, e.what());
  }
  return Register(std::make_shared<TEvtLog>(std::move(store), APath));
}

bool TEvtStoreApi::EvtGetLogInfo(EVT_HANDLE ALog, uint32_t APropertyId, uint32_t ABufferSize, EVT_VARIANT* ABuffer,
                            uint32_t* ABufferUsed) {
  // The property is checked before the buffer, and *ABufferUsed is set before the buffer check, so
  // a call with no buffer learns the size it needs.
  if (!ABufferUsed) return Fail(ERROR_INVALID_PARAMETER);
  const auto log = Find<TEvtLog>(ALog);
  if (!log) return false;
  if (APropertyId != EvtLogFileSize && APropertyId != EvtLogNumberOfLogRecords &&
      APropertyId != EvtLogOldestRecordNumber)
    return Fail(ERROR_NOT_SUPPORTED, "log property " + std::to_string(APropertyId));
  *ABufferUsed = sizeof(EVT_VARIANT);
  if (!ABuffer || ABufferSize < sizeof(EVT_VARIANT)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  uint64_t value = 0;
  try {
    if (APropertyId == EvtLogFileSize) {
      const TChannelStore::TLocation location = log->Store.Locate(log->Channel);
      std::error_code error;
      // A channel whose file does not exist reports a size of 0.
      if (location.Exists) value = std::filesystem::file_size(location.File, error);
      if (error) return Fail(ERROR_READ_FAULT, location.File.string() + ": " + error.message());
    } else if (const std::optional<TRecordSpan> span = log->Span()) {
      // So that oldest + number - 1 is the newest record's id also where the
      // first record's id is above the last one's.
      const uint64_t oldest = std::min(span->Oldest, span->Newest);
      // With Oldest 5 and Newest 9 this gives oldest 5 and count 5. With Oldest 12 and Newest 9 it
      // gives oldest 9 and count 1. Without a span both figures stay 0.
      value = APropertyId == EvtLogOldestRecordNumber ? oldest : span->Newest - oldest + 1;
    }
  } catch (const std::exception& e) {
    return Fail(CodeOf(e) == ERROR_EVT_INVALID_CHANNEL_PATH ? ERROR_READ_FAULT : CodeOf(e), e.what());
  }
  EVT_VARIANT variant{};
  variant.UInt64Val = value;
  variant.Count = 0;
  variant.Type = EvtVarTypeUInt64;
  *ABuffer = variant;
  Succeed();
  return true;
}

EVT_HANDLE TEvtStoreApi::EvtOpenChannelEnum(EVT_HANDLE ASession, uint32_t AFlags) {
  if (AFlags != 0) return FailHandle(ERROR_INVALID_PARAMETER);
  TChannelStore store(FStore);
  if (!StoreOf(ASession, store)) return nullptr;
  try {
    // The channel list is taken once, when the enumeration is opened; a store error becomes
    // ERROR_FILE_NOT_FOUND.
    return Register(std::make_shared<TEvtNameEnum>(store.Channels()));
  } catch (const EChannelError& e) {
    return FailHandle(ERROR_FILE_NOT_FOUND, e.what());
  }
}

bool TEvtStoreApi::EvtNextChannelPath(EVT_HANDLE AChannelEnum, uint32_t ABufferSize, char* ABuffer, uint32_t* ABufferUsed) {
  const auto names = Find<TEvtNameEnum>(AChannelEnum);
  if (!names) return false;
  // The name is peeked and only advanced past after CopyOut succeeds, so a call with a buffer that
  // is too small gets the same name again.
  const std::optional<std::string> name = names->Peek();
  if (!name) {
    if (ABufferUsed) *ABufferUsed = 0;
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  if (!CopyOut(*name, ABufferSize, ABuffer, ABufferUsed)) return false;
  names->Advance();
  return true;
}

bool TEvtStoreApi::EvtClose(EVT_HANDLE AObject) {
  std::shared_ptr<TEvtObject> object;
  {
    TCriticalSectionGuard guard(FLock);
    // A null or unknown handle gives ERROR_INVALID_HANDLE. The entry leaves the table under the
    // lock, and the object is released only after the lock is gone.
    const auto it = AObject ? FHandles.find(AObject) : FHandles.end();
    if (it == FHandles.end()) return Fail(ERROR_INVALID_HANDLE);
    object = std::move(it->second);
    FHandles.erase(it);
  }
  // A subscription joins its watcher thread here, outside the table's lock.
  object.reset();
  Succeed();
  return true;
}

}  // namespace zor
