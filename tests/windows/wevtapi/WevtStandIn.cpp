/*
 * Puts wevtapi-style entry points in front of one process-wide TEvtStoreApi: each function turns
 * its UTF-16 arguments into UTF-8, casts handles between the two handle types and calls the store.
 * It then turns the store's UTF-8 results back into UTF-16. Text results go through two-call
 * sizing: StoreText pulls the store's whole text, and GiveText hands it out or reports the size
 * needed with ERROR_INSUFFICIENT_BUFFER. Open must come before any call, since Store dereferences
 * GStore, and Close releases it. Functions() gathers the entry points into the table the binding
 * takes.
 */
#include "windows/wevtapi/WevtStandIn.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collection/EvtStoreApi.h"
#include "support/Utilities.h"

namespace zor::test {

namespace {

// Guards the swap of GStore in Open and Close and the read in Store; the store's own calls run
// outside it.
std::mutex GLock;
std::unique_ptr<TEvtStoreApi> GStore;
void (*GSetSignal)(void*) = nullptr;

// The store; Open must have been called.
TEvtStoreApi& Store() {
  // Only the fetch of the pointer is locked: the reference is returned after the guard is
  // released.
  std::lock_guard<std::mutex> guard(GLock);
  return *GStore;
}

// Ours turns the library's handle type into the store's and Theirs turns it back, so the same
// value passes both ways unchanged.
EVT_HANDLE Ours(wevt::THandle AHandle) { return static_cast<EVT_HANDLE>(AHandle); }
wevt::THandle Theirs(EVT_HANDLE AHandle) { return AHandle; }

std::optional<std::string> Narrow(const char16_t* AText) {
  // A null argument stays absent, and Pointer then turns it into a null pointer rather than an
  // empty string.
  if (!AText) return std::nullopt;
  return TUtilities::Utf16ToUtf8(std::u16string_view(AText));
}
const char* Pointer(const std::optional<std::string>& AText) { return AText ? AText->c_str() : nullptr; }

// Returns 0, so handle-returning callers write "Failed(code), nullptr" to leave the code and give
// a null handle.
wevt::TBool Failed(uint32_t ACode) {
  TWinEvt::SetLastError(ACode);
  return 0;
}

// The store's text through its own two-call use; false with its error.
template <typename TCall>
bool StoreText(TCall ACall, std::string& AText) {
  // First call with no buffer: success means the text is empty; otherwise the store reports the
  // bytes it needs in used.
  uint32_t used = 0;
  if (ACall(0u, static_cast<char*>(nullptr), &used)) {
    AText.clear();
    return true;
  }
  if (TWinEvt::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::vector<char> buffer(used);
  if (!ACall(used, buffer.data(), &used)) return false;
  // Takes the text only up to the first NUL, so the terminator the store wrote is not kept in
  // AText.
  AText.assign(buffer.data(), std::strlen(buffer.data()));
  return true;
}

// The library's two-call use of AText, its sizes in bytes or in characters.
wevt::TBool GiveText(const std::string& AText, bool AInBytes, uint32_t ASize, void* ABuffer, uint32_t* AUsed) {
  if (!AUsed) return Failed(ERROR_INVALID_PARAMETER);
  const std::u16string wide = TUtilities::Utf8ToUtf16(AText);
  // Counts the terminator: "abc" gives 4 units, so *AUsed is 8 in bytes or 4 in characters.
  const auto units = static_cast<uint32_t>(wide.size() + 1);
  *AUsed = AInBytes ? units * 2 : units;
  // *AUsed is already set here, so a caller that is refused still learns the size to retry with.
  if (!ABuffer || ASize < *AUsed) return Failed(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(ABuffer, wide.c_str(), static_cast<size_t>(units) * 2);
  TWinEvt::SetLastError(ERROR_SUCCESS);
  return 1;
}

// An enumeration's next name. The store moves on once it hands a name out,
// and tells the size of a name only in UTF-8 bytes: a buffer of that many
// characters always holds it, so that is the size asked for, and the name is
// taken only into a buffer that large.
wevt::TBool NextName(bool (TEvtStoreApi::*ANext)(EVT_HANDLE, uint32_t, char*, uint32_t*), wevt::THandle AEnum,
                     uint32_t ASize, char16_t* ABuffer, uint32_t* AUsed) {
  if (!AUsed) return Failed(ERROR_INVALID_PARAMETER);
  TEvtStoreApi& store = Store();
  uint32_t bytes = 0;
  // The probe with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and the name's
  // size; any other error is passed on as it stands.
  if ((store.*ANext)(Ours(AEnum), 0, nullptr, &bytes)) return Failed(ERROR_INVALID_PARAMETER);
  if (TWinEvt::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
  // Example: a 7-character name with one two-byte letter needs 8 UTF-8 bytes plus the terminator,
  // 9 in all, while UTF-16 needs only 8 characters.
  if (!ABuffer || ASize < bytes) {
    *AUsed = bytes;
    return Failed(ERROR_INSUFFICIENT_BUFFER);
  }
  std::vector<char> name(bytes);
  if (!(store.*ANext)(Ours(AEnum), bytes, name.data(), &bytes)) return 0;
  // The name is handed out with its size in characters, and ASize was already found to be at least
  // bytes.
  return GiveText(name.data(), false, ASize, ABuffer, AUsed);
}

// The functions the service never calls.
wevt::TBool NotOffered() { return Failed(ERROR_NOT_SUPPORTED); }

wevt::THandle OpenSession(uint32_t ALoginClass, void* ALogin, uint32_t ATimeout, uint32_t AFlags) {
  const auto* login = static_cast<const wevt::TRpcLogin*>(ALogin);
  if (!login) return Store().EvtOpenSession(static_cast<EVT_LOGIN_CLASS>(ALoginClass), nullptr, ATimeout, AFlags);
  // The optionals live until the end of the function, so the pointers put into ours stay valid
  // through the store call.
  const std::optional<std::string> server = Narrow(login->Server), user = Narrow(login->User),
                                   domain = Narrow(login->Domain), password = Narrow(login->Password);
  EVT_RPC_LOGIN ours;
  ours.Server = Pointer(server);
  ours.User = Pointer(user);
  ours.Domain = Pointer(domain);
  ours.Password = Pointer(password);
  ours.Flags = login->Flags;
  return Theirs(Store().EvtOpenSession(static_cast<EVT_LOGIN_CLASS>(ALoginClass), &ours, ATimeout, AFlags));
}

wevt::THandle OpenLog(wevt::THandle ASession, const char16_t* APath, uint32_t AFlags) {
  // The temporary from Narrow lives to the end of the full expression, so its pointer is valid for
  // the whole store call.
  return Theirs(Store().EvtOpenLog(Ours(ASession), Pointer(Narrow(APath)), AFlags));
}

wevt::THandle CreateBookmark(const char16_t* AXml) {
  return Theirs(Store().EvtCreateBookmark(Pointer(Narrow(AXml))));
}

wevt::THandle CreateRenderContext(uint32_t ACount, const char16_t** APaths, uint32_t AFlags) {
  if (ACount > 0 && !APaths) return Failed(ERROR_INVALID_PARAMETER), nullptr;
  std::vector<std::string> paths;
  std::vector<const char*> pointers;
  // A null path becomes an empty string.
  for (uint32_t i = 0; i < ACount; ++i) paths.push_back(Narrow(APaths[i]).value_or(""));
  // Pointers are taken only once paths is complete, because push_back may move the strings and
  // leave earlier c_str pointers stale.
  for (const std::string& path : paths) pointers.push_back(path.c_str());
  return Theirs(Store().EvtCreateRenderContext(ACount, pointers.data(), AFlags));
}

wevt::TBool FormatEventMessage(wevt::THandle AMetadata, wevt::THandle AEvent, uint32_t AMessageId, uint32_t AValueCount,
                               wevt::TVariant*, uint32_t AFlags, uint32_t ASize, char16_t* ABuffer, uint32_t* AUsed) {
  // Only messages without inserted values are formatted; the store is always given zero values.
  if (AValueCount > 0) return Failed(ERROR_NOT_SUPPORTED);
  std::string text;
  TEvtStoreApi& store = Store();
  if (!StoreText(
          [&](uint32_t S, char* B, uint32_t* U) {
            return store.EvtFormatMessage(Ours(AMetadata), Ours(AEvent), AMessageId, 0, nullptr, AFlags, S, B, U);
          },
          text))
    return 0;
  return GiveText(text, false, ASize, ABuffer, AUsed);
}

wevt::TBool GetLogInfo(wevt::THandle ALog, uint32_t AProperty, uint32_t ASize, wevt::TVariant* ABuffer,
                       uint32_t* AUsed) {
  // The figures are numbers: the two variants are laid out alike.
  static_assert(sizeof(EVT_VARIANT) == sizeof(wevt::TVariant));
  // The store's bool becomes the library's 1 or 0; the last error is left as the store set it.
  return Store().EvtGetLogInfo(Ours(ALog), AProperty, ASize, reinterpret_cast<EVT_VARIANT*>(ABuffer), AUsed) ? 1 : 0;
}

wevt::THandle OpenChannelEnum(wevt::THandle ASession, uint32_t AFlags) {
  return Theirs(Store().EvtOpenChannelEnum(Ours(ASession), AFlags));
}

wevt::THandle OpenPublisherEnum(wevt::THandle ASession, uint32_t AFlags) {
  return Theirs(Store().EvtOpenPublisherEnum(Ours(ASession), AFlags));
}

wevt::THandle OpenPublisherMetadata(wevt::THandle ASession, const char16_t* APublisher, const char16_t* AFile,
                                    uint32_t ALocale, uint32_t AFlags) {
  return Theirs(
      Store().EvtOpenPublisherMetadata(Ours(ASession), Pointer(Narrow(APublisher)), Pointer(Narrow(AFile)), ALocale,
                                       AFlags));
}

wevt::TBool Next(wevt::THandle AResultSet, uint32_t ASize, wevt::THandle* AEvents, uint32_t ATimeout, uint32_t AFlags,
                 uint32_t* AReturned) {
  // The caller's handle array is filled in place, which the matching sizes allow.
  static_assert(sizeof(EVT_HANDLE) == sizeof(wevt::THandle));
  return Store().EvtNext(Ours(AResultSet), ASize, reinterpret_cast<EVT_HANDLE*>(AEvents), ATimeout, AFlags, AReturned)
             ? 1
             : 0;
}

wevt::TBool NextChannelPath(wevt::THandle AEnum, uint32_t ASize, char16_t* ABuffer, uint32_t* AUsed) {
  return NextName(&TEvtStoreApi::EvtNextChannelPath, AEnum, ASize, ABuffer, AUsed);
}

wevt::TBool NextPublisherId(wevt::THandle AEnum, uint32_t ASize, char16_t* ABuffer, uint32_t* AUsed) {
  return NextName(&TEvtStoreApi::EvtNextPublisherId, AEnum, ASize, ABuffer, AUsed);
}

wevt::THandle Subscribe(wevt::THandle ASession, void* ASignal, const char16_t* AChannel, const char16_t* AQuery,
                        wevt::THandle ABookmark, void*, void* ACallback, uint32_t AFlags) {
  // Only signal-event subscriptions are served; the callback form is refused.
  if (ACallback) return Failed(ERROR_NOT_SUPPORTED), nullptr;
  if (!ASignal) return Failed(ERROR_INVALID_PARAMETER), nullptr;
  // The store's own flag is not the library's to take.
  if (AFlags & EvtSubscribeKeepSystemValues) return Failed(ERROR_INVALID_PARAMETER), nullptr;
  // The setter is copied into the lambda, so the store's notifications call SetSignal with the
  // caller's event.
  void (*setSignal)(void*) = GSetSignal;
  return Theirs(Store().Subscribe(Ours(ASession), [setSignal, ASignal] { setSignal(ASignal); },
                                  Pointer(Narrow(AChannel)), Pointer(Narrow(AQuery)), Ours(ABookmark), AFlags));
}

wevt::TBool Render(wevt::THandle AContext, wevt::THandle AFragment, uint32_t AFlags, uint32_t ASize, void* ABuffer,
                   uint32_t* AUsed, uint32_t* ACount) {
  TEvtStoreApi& store = Store();
  // Cleared first so the text path always reports a count of 0.
  if (ACount) *ACount = 0;
  // Anything but value rendering is text, sized in bytes.
  if (AFlags != EvtRenderEventValues) {
    std::string text;
    uint32_t count = 0;
    if (!StoreText(
            [&](uint32_t S, char* B, uint32_t* U) {
              return store.EvtRender(Ours(AContext), Ours(AFragment), AFlags, S, B, U, &count);
            },
            text))
      return 0;
    return GiveText(text, true, ASize, ABuffer, AUsed);
  }
  // The values path has to report both the size and the count, so both pointers are required.
  if (!AUsed || !ACount) return Failed(ERROR_INVALID_PARAMETER);
  uint32_t used = 0;
  uint32_t count = 0;
  // uint64_t words keep the store's variants aligned; the size passed is in bytes, 8 per word.
  std::vector<uint64_t> ours(8);
  while (!store.EvtRender(Ours(AContext), Ours(AFragment), AFlags, static_cast<uint32_t>(ours.size() * 8),
                          ours.data(), &used, &count)) {
    if (TWinEvt::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
    // Rounds the needed bytes up to whole words: 100 bytes becomes 13 words, 104 bytes, and the
    // render is tried again.
    ours.resize((used + 7) / 8);
  }
  // The store gives every value as UTF-8 text: as UTF-16 strings after the
  // variants, where the library puts them.
  const auto* values = reinterpret_cast<const EVT_VARIANT*>(ours.data());
  std::vector<std::u16string> texts(count);
  // Example: two values, one the string "ab", need 2 variants plus 3 UTF-16 units, 2 *
  // sizeof(wevt::TVariant) + 6 bytes.
  size_t needed = count * sizeof(wevt::TVariant);
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i].Type != EvtVarTypeString) continue;
    texts[i] = TUtilities::Utf8ToUtf16(values[i].StringVal);
    needed += (texts[i].size() + 1) * 2;
  }
  *AUsed = static_cast<uint32_t>(needed);
  *ACount = count;
  if (!ABuffer || ASize < needed) return Failed(ERROR_INSUFFICIENT_BUFFER);
  auto* variants = static_cast<wevt::TVariant*>(ABuffer);
  // The strings are packed right after the variant array, each one pointed at by its variant.
  auto* text = reinterpret_cast<char16_t*>(variants + count);
  for (uint32_t i = 0; i < count; ++i) {
    wevt::TVariant variant{};
    variant.Count = 0;
    if (values[i].Type == EvtVarTypeString) {
      std::memcpy(text, texts[i].c_str(), (texts[i].size() + 1) * 2);
      variant.StringVal = text;
      variant.Type = EvtVarTypeString;
      text += texts[i].size() + 1;
    } else {
      // Values that are not strings are handed out as null variants.
      variant.UInt64Val = 0;
      variant.Type = EvtVarTypeNull;
    }
    variants[i] = variant;
  }
  TWinEvt::SetLastError(ERROR_SUCCESS);
  return 1;
}

wevt::TBool UpdateBookmark(wevt::THandle ABookmark, wevt::THandle AEvent) {
  return Store().EvtUpdateBookmark(Ours(ABookmark), Ours(AEvent)) ? 1 : 0;
}

wevt::TBool CloseObject(wevt::THandle AObject) { return Store().EvtClose(Ours(AObject)) ? 1 : 0; }

}  // namespace

// Replaces any store already open, which is then freed.
void TWevtStandIn::Open(const std::filesystem::path& ARoot, void (*ASetSignal)(void*)) {
  std::lock_guard<std::mutex> guard(GLock);
  GStore = std::make_unique<TEvtStoreApi>(ARoot);
  GSetSignal = ASetSignal;
}

void TWevtStandIn::Close() {
  // Declared before the guard so that it is destroyed after the guard: the old store is freed with
  // the lock released.
  std::unique_ptr<TEvtStoreApi> store;
  std::lock_guard<std::mutex> guard(GLock);
  store = std::move(GStore);
}

uint32_t TWevtStandIn::LastError() { return TWinEvt::GetLastError(); }

TWevtFunctions TWevtStandIn::Functions() {
  // Each entry the service never calls points at this one function, which reports
  // ERROR_NOT_SUPPORTED.
  void* const notOffered = reinterpret_cast<void*>(&NotOffered);
  TWevtFunctions f{};
  f.EvtOpenSession = &OpenSession;
  f.EvtOpenLog = &OpenLog;
  f.EvtClearLog = notOffered;
  f.EvtArchiveExportedLog = notOffered;
  f.EvtCancel = notOffered;
  f.EvtCreateBookmark = &CreateBookmark;
  f.EvtCreateRenderContext = &CreateRenderContext;
  f.EvtExportLog = notOffered;
  f.EvtFormatMessage = &FormatEventMessage;
  f.EvtGetChannelConfigProperty = notOffered;
  f.EvtGetEventInfo = notOffered;
  f.EvtGetEventMetadataProperty = notOffered;
  f.EvtGetExtendedStatus = notOffered;
  f.EvtGetLogInfo = &GetLogInfo;
  f.EvtGetObjectArrayProperty = notOffered;
  f.EvtGetObjectArraySize = notOffered;
  f.EvtGetPublisherMetadataProperty = notOffered;
  f.EvtOpenChannelEnum = &OpenChannelEnum;
  f.EvtOpenPublisherEnum = &OpenPublisherEnum;
  f.EvtOpenPublisherMetadata = &OpenPublisherMetadata;
  f.EvtNext = &Next;
  f.EvtNextChannelPath = &NextChannelPath;
  f.EvtNextPublisherId = &NextPublisherId;
  f.EvtSubscribe = &Subscribe;
  f.EvtRender = &Render;
  f.EvtUpdateBookmark = &UpdateBookmark;
  f.EvtClose = &CloseObject;
  return f;
}

}  // namespace zor::test
