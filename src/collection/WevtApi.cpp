/*
 * Exposes the Event Log interface over a table of the library's functions, either resolved from a
 * loaded library by Open and Resolve or handed in directly. Methods convert UTF-8 arguments to
 * UTF-16 at the call and fetch UTF-16 text results through FetchText's growing buffer. Those
 * results go back to the caller as UTF-8 through CopyOut, while rendered values become text in
 * ValueText before CopyValues lays them out. Methods end in Outcome, Fail, Succeed or CopyOut,
 * which set the calling thread's last error. The only mutable state is FPendingNames, kept under
 * FLock: an enumeration name the caller's buffer was too small for, held until it is copied out or
 * its handle is closed.
 */
#include "collection/WevtApi.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "evtx/OutBuffer.h"
#include "evtx/ValueFormat.h"
#include "platform/PlatformError.h"
#include "support/Utilities.h"

namespace zor {

namespace {

// A library call that fails with too small a buffer twice in a row (the text
// grew between the calls) is given a few more tries, then its error stands.
constexpr int FetchTries = 4;
// Room for most event XML at the first call.
constexpr size_t FirstBufferUnits = 4096;

// Null and empty text count as blank. Only space, tab, CR and LF count as blanks, so a text of
// spaces and line ends is blank and " x" is not.
bool IsBlank(const char* AText) {
  if (!AText) return true;
  for (; *AText; ++AText)
    if (*AText != ' ' && *AText != '\t' && *AText != '\r' && *AText != '\n') return false;
  return true;
}

// UTF-16 of AText, or nothing for null.
std::optional<std::u16string> Wide(const char* AText) {
  // A null argument stays null, so Pointer gives the library a null pointer rather than an empty
  // text.
  if (!AText) return std::nullopt;
  return TUtilities::Utf8ToUtf16(AText);
}
// The pointer lives only as long as the optional, so callers keep each converted text in a named
// local until the library call returns.
const char16_t* Pointer(const std::optional<std::u16string>& AText) { return AText ? AText->c_str() : nullptr; }

// The length of the UTF-16 text in AText's first AUnits units, up to its NUL.
size_t TextLength(const char16_t* AText, size_t AUnits) {
  // Stops at the first NUL or after AUnits units, whichever comes first, so a count that includes
  // the terminator or overstates the text never reads past the buffer: "Hello" plus its NUL in 6
  // units gives 5.
  size_t length = 0;
  while (length < AUnits && AText[length] != u'\0') ++length;
  return length;
}

}  // namespace

TWevtFunctions TWevtFunctions::Resolve(const TFinder& AFind) {
  TWevtFunctions functions{};
  // The cast target is each member's own type, so the function pointers and the plain void*
  // members are filled by the same lambda.
  const auto take = [&AFind](auto& AMember, const char* AName) {
    uint32_t code = 0;
    std::string text;
    void* address = AFind(AName, code, text);
    // Throwing here stops the lookups, so the names after the missing one are never tried.
    if (!address)
      throw EZorError(TUtilities::Format("Error getting function address for %s: %u. %s", AName, code, text.c_str()));
    AMember = reinterpret_cast<std::remove_reference_t<decltype(AMember)>>(address);
  };
  // The order in which they are looked up: the first one missing is named.
  take(functions.EvtOpenSession, "EvtOpenSession");
  take(functions.EvtOpenLog, "EvtOpenLog");
  take(functions.EvtClearLog, "EvtClearLog");
  take(functions.EvtArchiveExportedLog, "EvtArchiveExportedLog");
  take(functions.EvtCancel, "EvtCancel");
  take(functions.EvtCreateBookmark, "EvtCreateBookmark");
  take(functions.EvtCreateRenderContext, "EvtCreateRenderContext");
  take(functions.EvtExportLog, "EvtExportLog");
  take(functions.EvtFormatMessage, "EvtFormatMessage");
  take(functions.EvtGetChannelConfigProperty, "EvtGetChannelConfigProperty");
  take(functions.EvtGetEventInfo, "EvtGetEventInfo");
  take(functions.EvtGetEventMetadataProperty, "EvtGetEventMetadataProperty");
  take(functions.EvtGetExtendedStatus, "EvtGetExtendedStatus");
  take(functions.EvtGetLogInfo, "EvtGetLogInfo");
  take(functions.EvtGetObjectArrayProperty, "EvtGetObjectArrayProperty");
  take(functions.EvtGetObjectArraySize, "EvtGetObjectArraySize");
  take(functions.EvtGetPublisherMetadataProperty, "EvtGetPublisherMetadataProperty");
  take(functions.EvtOpenChannelEnum, "EvtOpenChannelEnum");
  take(functions.EvtOpenPublisherEnum, "EvtOpenPublisherEnum");
  take(functions.EvtOpenPublisherMetadata, "EvtOpenPublisherMetadata");
  take(functions.EvtNext, "EvtNext");
  take(functions.EvtNextChannelPath, "EvtNextChannelPath");
  take(functions.EvtNextPublisherId, "EvtNextPublisherId");
  take(functions.EvtSubscribe, "EvtSubscribe");
  take(functions.EvtRender, "EvtRender");
  take(functions.EvtUpdateBookmark, "EvtUpdateBookmark");
  take(functions.EvtClose, "EvtClose");
  return functions;
}

std::unique_ptr<TWevtApi> TWevtApi::Open(const std::string& ALibrary, TWevtHost AHost) {
  // TSharedLibrary's error already reads "Error loading library ...".
  auto library = std::make_unique<TSharedLibrary>(ALibrary);
  // The library is already loaded here, and if Resolve throws, its unique_ptr unloads it again.
  // The finder borrows the library only during Resolve; the library is then moved into the object,
  // so the resolved addresses stay valid for the object's lifetime.
  const TWevtFunctions functions = TWevtFunctions::Resolve(
      [&library](const char* AName, uint32_t& ACode, std::string& AText) { return library->Find(AName, ACode, AText); });
  return std::make_unique<TWevtApi>(functions, AHost, std::move(library));
}

TWevtApi::TWevtApi(const TWevtFunctions& AFunctions, TWevtHost AHost, std::unique_ptr<TSharedLibrary> ALibrary)
    : FFunctions(AFunctions), FHost(AHost), FLibrary(std::move(ALibrary)) {}

TWevtApi::~TWevtApi() = default;

// Success clears the thread's error and detail. On failure the host's code is taken over with an
// empty detail, so SysErrorMessage shows only its standard text.
bool TWevtApi::Outcome(bool ASucceeded) const {
  if (ASucceeded) {
    Succeed();
    return true;
  }
  const uint32_t code = FHost.LastError();
  // A failure the library reports without a code still reads as a failure.
  return Fail(code != ERROR_SUCCESS ? code : ERROR_INVALID_OPERATION,
              code != ERROR_SUCCESS ? std::string() : "the event log library failed without an error code");
}

// A null handle is the failure case; any other handle is passed through unchanged once the error
// is cleared.
EVT_HANDLE TWevtApi::Outcome(wevt::THandle AHandle) const {
  (void)Outcome(AHandle != nullptr);
  return static_cast<EVT_HANDLE>(AHandle);
}

template <typename TCall>
bool TWevtApi::FetchText(TCall ACall, bool ASizeInBytes, std::u16string& AText) const {
  // The first call offers FirstBufferUnits units: with byte sizes the library is told 8192 bytes,
  // with character sizes 4096.
  std::vector<char16_t> buffer(FirstBufferUnits);
  const size_t unitBytes = ASizeInBytes ? sizeof(char16_t) : 1;
  for (int attempt = 0; attempt < FetchTries; ++attempt) {
    uint32_t used = 0;
    const auto size = static_cast<uint32_t>(buffer.size() * unitBytes);
    if (ACall(size, buffer.data(), &used)) {
      // used is in bytes or units as the library reports it. Clamping it to the buffer and cutting
      // at the first NUL drops the terminator and ignores an overstated count.
      const size_t units = ASizeInBytes ? used / sizeof(char16_t) : used;
      AText.assign(buffer.data(), TextLength(buffer.data(), std::min(units, buffer.size())));
      return true;
    }
    const uint32_t code = FHost.LastError();
    // Any error other than a too-small buffer ends the fetch with the library's own code.
    if (code != ERROR_INSUFFICIENT_BUFFER) return Outcome(false);
    // Byte counts round up to whole units: 9001 bytes asks for 4501 units.
    const size_t needed = ASizeInBytes ? (used + sizeof(char16_t) - 1) / sizeof(char16_t) : used;
    // A library that asks for no more room than it had would loop for ever.
    if (needed <= buffer.size()) return Fail(ERROR_INSUFFICIENT_BUFFER, "the event log library asked for no more room");
    buffer.resize(needed);
  }
  return Fail(ERROR_INSUFFICIENT_BUFFER, "the event log library's text kept growing");
}

EVT_HANDLE TWevtApi::EvtOpenSession(EVT_LOGIN_CLASS ALoginClass, const EVT_RPC_LOGIN* ALogin, uint32_t ATimeout,
                                    uint32_t AFlags) {
  // A null login is refused before any conversion.
  if (!ALogin) return FailHandle(ERROR_INVALID_PARAMETER);
  std::optional<std::u16string> server = Wide(ALogin->Server);
  std::optional<std::u16string> user = Wide(ALogin->User);
  std::optional<std::u16string> domain = Wide(ALogin->Domain);
  std::optional<std::u16string> password = Wide(ALogin->Password);
  // The library's login record takes non-const pointers, so each converted text is given through
  // data(); a field that was null stays null.
  const auto mutablePointer = [](std::optional<std::u16string>& AText) { return AText ? AText->data() : nullptr; };
  wevt::TRpcLogin login{mutablePointer(server), mutablePointer(user), mutablePointer(domain),
                        mutablePointer(password), ALogin->Flags};
  // The record and its texts live on this frame only for the call. The outcome is taken before the
  // password is wiped, and the wipe happens whether or not the call succeeded.
  const EVT_HANDLE session = Outcome(FFunctions.EvtOpenSession(ALoginClass, &login, ATimeout, AFlags));
  // The password's copy does not stay in memory.
  if (password) std::fill(password->begin(), password->end(), u'\0');
  return session;
}

EVT_HANDLE TWevtApi::EvtSubscribe(EVT_HANDLE ASession, TEvent* ASignalEvent, const char* AChannelPath,
                                  const char* AQuery, EVT_HANDLE ABookmark, void* AContext,
                                  EVT_SUBSCRIBE_CALLBACK ACallback, uint32_t AFlags) {
  // A callback is refused before the signal event is checked, so a call that passes both reports
  // ERROR_NOT_SUPPORTED.
  if (ACallback) return FailHandle(ERROR_NOT_SUPPORTED, "subscription callbacks are not offered; pass an event");
  if (!ASignalEvent) return FailHandle(ERROR_INVALID_PARAMETER, "no signal event");
  // The library takes an empty query for a bad one, and a channel path
  // beside a QueryList for a mistake.
  const bool blank = IsBlank(AQuery);
  // Leading blanks are skipped only when the query is not blank, so a null query is never
  // dereferenced. A query whose first other character is '<' counts as a QueryList: "
  // <QueryList>..." drops the channel path, while "*[System/Level=2]" keeps it.
  const char* start = AQuery;
  while (!blank && (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')) ++start;
  const bool queryList = !blank && *start == '<';
  const std::optional<std::u16string> channel = queryList ? std::nullopt : Wide(AChannelPath);
  const std::optional<std::u16string> query = blank ? std::nullopt : Wide(AQuery);
  // Only the EvtSubscribeKeepSystemValues bit is cleared; every other flag reaches the library
  // unchanged.
  const uint32_t flags = AFlags & ~static_cast<uint32_t>(EvtSubscribeKeepSystemValues);
  // The host turns the signal event into its system handle, and the library never gets a callback.
  return Outcome(FFunctions.EvtSubscribe(ASession, FHost.SignalHandle(ASignalEvent), Pointer(channel),
                                         Pointer(query), ABookmark, AContext, nullptr, flags));
}

bool TWevtApi::EvtNext(EVT_HANDLE AResultSet, uint32_t AEventsSize, EVT_HANDLE* AEvents, uint32_t ATimeout,
                       uint32_t AFlags, uint32_t* AReturned) {
  // The library writes its handles straight into the caller's array, which the equal sizes allow;
  // any nonzero result counts as success.
  static_assert(sizeof(EVT_HANDLE) == sizeof(wevt::THandle));
  return Outcome(FFunctions.EvtNext(AResultSet, AEventsSize, reinterpret_cast<wevt::THandle*>(AEvents), ATimeout,
                                    AFlags, AReturned) != 0);
}

EVT_HANDLE TWevtApi::EvtCreateRenderContext(uint32_t AValuePathsCount, const char* const* AValuePaths,
                                            uint32_t AFlags) {
  // A count with no array is refused, and null entries become empty paths.
  if (AValuePathsCount > 0 && !AValuePaths) return FailHandle(ERROR_INVALID_PARAMETER);
  std::vector<std::u16string> paths;
  std::vector<const char16_t*> pointers;
  paths.reserve(AValuePathsCount);
  for (uint32_t i = 0; i < AValuePathsCount; ++i) paths.push_back(TUtilities::Utf8ToUtf16(AValuePaths[i] ? AValuePaths[i] : ""));
  // Pointers are taken only after every path is in place, since pushing a string can move the
  // earlier ones along with their short-string storage.
  for (const std::u16string& path : paths) pointers.push_back(path.c_str());
  // With no paths, the library gets a null array.
  return Outcome(FFunctions.EvtCreateRenderContext(AValuePathsCount, pointers.empty() ? nullptr : pointers.data(),
                                                   AFlags));
}

std::optional<std::string> TWevtApi::ValueText(const wevt::TVariant& AValue) {
  // Arrays and types above 0xFF have no text. Below that, the type fits in a byte for the
  // switches.
  if (AValue.Type & evt::ArrayFlag) return std::nullopt;
  if (AValue.Type > 0xFF) return std::nullopt;
  const auto type = static_cast<uint8_t>(AValue.Type);
  switch (type) {
    case evt::Null: return std::nullopt;
    case evt::String:
      // A string value with a null pointer reads as empty text, not as nothing; AnsiString does
      // the same.
      if (!AValue.StringVal) return std::string();
      return TUtilities::Utf16ToUtf8(std::u16string_view(AValue.StringVal));
    case evt::AnsiString:
      return AValue.Pointer ? std::string(static_cast<const char*>(AValue.Pointer)) : std::string();
    default: break;
  }
  TOutBuffer text;
  // Points at the union's first bytes, where fixed-size values sit.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&AValue.UInt64Val);
  switch (type) {
    case evt::Guid:
    case evt::SysTime:
      // Guid and SysTime point at 16 bytes each; a null pointer gives nothing.
      if (!AValue.Pointer) return std::nullopt;
      AppendScalar(text, type, static_cast<const uint8_t*>(AValue.Pointer), 16, TXmlContext::xcText,
                   TEvtxRenderProfile::erpCurrent);
      break;
    case evt::Sid: {
      if (!AValue.Pointer) return std::nullopt;
      // Revision, sub-authority count, six bytes of authority, then the
      // sub-authorities.
      const auto* sid = static_cast<const uint8_t*>(AValue.Pointer);
      // The length comes from the count in byte 1: a count of 2 gives 8 + 4 × 2 = 16 bytes.
      AppendScalar(text, type, sid, 8 + 4 * static_cast<size_t>(sid[1]), TXmlContext::xcText,
                   TEvtxRenderProfile::erpCurrent);
      break;
    }
    case evt::Binary:
      // Binary takes Count as its length in bytes. Unlike Guid, SysTime and Sid, a null pointer
      // here reads as empty text.
      if (!AValue.Pointer) return std::string();
      AppendScalar(text, type, static_cast<const uint8_t*>(AValue.Pointer), AValue.Count, TXmlContext::xcText,
                   TEvtxRenderProfile::erpCurrent);
      break;
    default: {
      // Numbers, Boolean, FILETIME, SizeT and hexadecimal integers sit in the
      // variant itself, in its first bytes.
      const size_t size = FixedValueSize(type);
      // A size of 0 marks a type FixedValueSize does not know, and anything above 8 bytes could
      // not sit in the union.
      if (size == 0 || size > sizeof AValue.UInt64Val) return std::nullopt;
      AppendScalar(text, type, bytes, size, TXmlContext::xcText, TEvtxRenderProfile::erpCurrent);
      break;
    }
  }
  return std::string(text.View());
}

bool TWevtApi::EvtRender(EVT_HANDLE AContext, EVT_HANDLE AFragment, uint32_t AFlags, uint32_t ABufferSize,
                         void* ABuffer, uint32_t* ABufferUsed, uint32_t* APropertyCount) {
  // Cleared first, so the caller sees 0 whenever the call fails or renders XML.
  if (APropertyCount) *APropertyCount = 0;
  // XML and bookmarks come back as UTF-16 with byte sizes, and the library's property count is
  // discarded. Through CopyOut, the caller's sizes are UTF-8 bytes including the NUL.
  if (AFlags == EvtRenderEventXml || AFlags == EvtRenderBookmark) {
    std::u16string text;
    uint32_t count = 0;
    const bool fetched = FetchText(
        [&](uint32_t ASize, char16_t* AText, uint32_t* AUsed) {
          return FFunctions.EvtRender(AContext, AFragment, AFlags, ASize, AText, AUsed, &count) != 0;
        },
        true, text);
    return fetched && CopyOut(TUtilities::Utf16ToUtf8(text), ABufferSize, ABuffer, ABufferUsed);
  }
  if (AFlags != EvtRenderEventValues) return Fail(ERROR_INVALID_PARAMETER);
  // The library's variants point into its own buffer: 8-byte units keep
  // them aligned.
  std::vector<uint64_t> buffer(64);
  uint32_t used = 0;
  uint32_t count = 0;
  for (int attempt = 0;; ++attempt) {
    const auto size = static_cast<uint32_t>(buffer.size() * sizeof(uint64_t));
    if (FFunctions.EvtRender(AContext, AFragment, AFlags, size, buffer.data(), &used, &count)) break;
    const uint32_t code = FHost.LastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) return Outcome(false);
    // Gives up after FetchTries calls, or when the library asks for no more than it already had,
    // which would otherwise repeat forever.
    if (attempt + 1 >= FetchTries || used <= size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Rounds bytes up to whole units: 1001 bytes gives 126 units.
    buffer.resize((static_cast<size_t>(used) + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  }
  // A count whose variants would run past the buffer is refused before any variant is read.
  if (static_cast<size_t>(count) * sizeof(wevt::TVariant) > buffer.size() * sizeof(uint64_t))
    return Fail(ERROR_INVALID_PARAMETER, "the event log library gave more values than its buffer holds");
  std::vector<std::optional<std::string>> values;
  values.reserve(count);
  const auto* variants = reinterpret_cast<const wevt::TVariant*>(buffer.data());
  // Every value becomes text while the buffer the variants point into is still alive.
  for (uint32_t i = 0; i < count; ++i) values.push_back(ValueText(variants[i]));
  // CopyValues sets the caller's used size and property count even when the caller's buffer is too
  // small.
  return CopyValues(values, ABufferSize, ABuffer, ABufferUsed, APropertyCount);
}

bool TWevtApi::EvtFormatMessage(EVT_HANDLE APublisherMetadata, EVT_HANDLE AEvent, uint32_t AMessageId,
                                uint32_t AValueCount, const EVT_VARIANT*, uint32_t AFlags, uint32_t ABufferSize,
                                char* ABuffer, uint32_t* ABufferUsed) {
  // The values pointer is ignored. Only a call without values reaches the library, with sizes in
  // characters.
  if (AValueCount > 0) return Fail(ERROR_NOT_SUPPORTED, "message values are not offered");
  std::u16string text;
  const bool fetched = FetchText(
      [&](uint32_t ASize, char16_t* AText, uint32_t* AUsed) {
        return FFunctions.EvtFormatMessage(APublisherMetadata, AEvent, AMessageId, 0, nullptr, AFlags, ASize, AText,
                                           AUsed) != 0;
      },
      false, text);
  return fetched && CopyOut(TUtilities::Utf16ToUtf8(text), ABufferSize, ABuffer, ABufferUsed);
}

EVT_HANDLE TWevtApi::EvtOpenPublisherEnum(EVT_HANDLE ASession, uint32_t AFlags) {
  return Outcome(FFunctions.EvtOpenPublisherEnum(ASession, AFlags));
}

bool TWevtApi::EvtNextPublisherId(EVT_HANDLE APublisherEnum, uint32_t ABufferSize, char* ABuffer,
                                  uint32_t* ABufferUsed) {
  return NextName(FFunctions.EvtNextPublisherId, APublisherEnum, ABufferSize, ABuffer, ABufferUsed);
}

EVT_HANDLE TWevtApi::EvtOpenPublisherMetadata(EVT_HANDLE ASession, const char* APublisherId,
                                              const char* ALogFilePath, uint32_t ALocale, uint32_t AFlags) {
  const std::optional<std::u16string> publisher = Wide(APublisherId);
  const std::optional<std::u16string> file = Wide(ALogFilePath);
  // A null publisher or file path reaches the library as a null pointer.
  return Outcome(FFunctions.EvtOpenPublisherMetadata(ASession, Pointer(publisher), Pointer(file), ALocale, AFlags));
}

EVT_HANDLE TWevtApi::EvtCreateBookmark(const char* ABookmarkXml) {
  // A blank or null text reaches the library as a null pointer rather than as whitespace.
  const std::optional<std::u16string> xml = IsBlank(ABookmarkXml) ? std::nullopt : Wide(ABookmarkXml);
  return Outcome(FFunctions.EvtCreateBookmark(Pointer(xml)));
}

bool TWevtApi::EvtUpdateBookmark(EVT_HANDLE ABookmark, EVT_HANDLE AEvent) {
  return Outcome(FFunctions.EvtUpdateBookmark(ABookmark, AEvent) != 0);
}

std::shared_ptr<const TEventLogSystem> TWevtApi::ParsedSystem(EVT_HANDLE) {
  // Clears the thread's error, so the null result is not read as a failure.
  Succeed();
  return nullptr;
}

EVT_HANDLE TWevtApi::EvtOpenLog(EVT_HANDLE ASession, const char* APath, uint32_t AFlags) {
  const std::optional<std::u16string> path = Wide(APath);
  return Outcome(FFunctions.EvtOpenLog(ASession, Pointer(path), AFlags));
}

bool TWevtApi::EvtGetLogInfo(EVT_HANDLE ALog, uint32_t APropertyId, uint32_t ABufferSize, EVT_VARIANT* ABuffer,
                             uint32_t* ABufferUsed) {
  // ABufferUsed is set to one variant's size before the buffer is checked, so a call with no
  // buffer learns how much to give.
  if (!ABufferUsed) return Fail(ERROR_INVALID_PARAMETER);
  *ABufferUsed = sizeof(EVT_VARIANT);
  if (!ABuffer || ABufferSize < sizeof(EVT_VARIANT)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  wevt::TVariant value{};
  uint32_t used = 0;
  // The library fills a variant in its own layout, and a failure keeps the library's code.
  if (!FFunctions.EvtGetLogInfo(ALog, APropertyId, sizeof value, &value, &used)) return Outcome(false);
  EVT_VARIANT result{};
  result.Count = 0;
  // The figures are unsigned numbers of up to 64 bits (a log that was never
  // written may give null).
  const auto type = static_cast<uint8_t>(value.Type);
  // Types above 0xFF get size 0 and so become null.
  const size_t size = value.Type <= 0xFF ? FixedValueSize(type) : 0;
  const bool number = type == evt::UInt8 || type == evt::UInt16 || type == evt::UInt32 || type == evt::UInt64 ||
                      type == evt::HexInt32 || type == evt::HexInt64;
  // Each unsigned width is widened by copying its low bytes into a zeroed 64-bit figure, so a
  // UInt16 of 7 becomes the UInt64 7. Signed, Boolean, FILETIME, null and all other types become
  // null.
  if (number && size > 0) {
    uint64_t figure = 0;
    std::memcpy(&figure, &value.UInt64Val, size);
    result.UInt64Val = figure;
    result.Type = EvtVarTypeUInt64;
  } else {
    result.UInt64Val = 0;
    result.Type = EvtVarTypeNull;
  }
  *ABuffer = result;
  Succeed();
  return true;
}

EVT_HANDLE TWevtApi::EvtOpenChannelEnum(EVT_HANDLE ASession, uint32_t AFlags) {
  return Outcome(FFunctions.EvtOpenChannelEnum(ASession, AFlags));
}

bool TWevtApi::EvtNextChannelPath(EVT_HANDLE AChannelEnum, uint32_t ABufferSize, char* ABuffer,
                                  uint32_t* ABufferUsed) {
  return NextName(FFunctions.EvtNextChannelPath, AChannelEnum, ABufferSize, ABuffer, ABufferUsed);
}

bool TWevtApi::NextName(TNextName ANext, EVT_HANDLE AEnum, uint32_t ABufferSize, char* ABuffer,
                        uint32_t* ABufferUsed) {
  std::optional<std::string> name;
  {
    // The lock is held only for the lookup and for the final update, never across the library
    // call.
    TCriticalSectionGuard guard(FLock);
    const auto pending = FPendingNames.find(AEnum);
    // A kept name is handed out again without calling the library, which has already moved past
    // it.
    if (pending != FPendingNames.end()) name = pending->second;
  }
  if (!name) {
    std::u16string text;
    // A failed fetch returns with the library's error already set.
    if (!FetchText([&](uint32_t ASize, char16_t* AText, uint32_t* AUsed) { return ANext(AEnum, ASize, AText, AUsed) != 0; },
                   false, text))
      return false;
    name = TUtilities::Utf16ToUtf8(text);
  }
  const bool copied = CopyOut(*name, ABufferSize, ABuffer, ABufferUsed);
  // Read at once, before anything else can change the thread's error.
  const uint32_t code = GetLastError();
  TCriticalSectionGuard guard(FLock);
  // A copied name is forgotten. A name that did not fit is kept for the next call on this handle,
  // replacing any older one, and any other failure leaves the map as it was. For example, a
  // 12-byte name offered 8 bytes fails with ABufferUsed 12, and the next call with 12 bytes gets
  // that same name.
  if (copied) FPendingNames.erase(AEnum);
  else if (code == ERROR_INSUFFICIENT_BUFFER) FPendingNames.insert_or_assign(AEnum, std::move(*name));
  return copied;
}

bool TWevtApi::EvtClose(EVT_HANDLE AObject) {
  {
    TCriticalSectionGuard guard(FLock);
    // The kept name is dropped before closing, so a later handle with the same value starts with
    // none.
    FPendingNames.erase(AObject);
  }
  return Outcome(FFunctions.EvtClose(AObject) != 0);
}

}  // namespace zor
