// The binding over wevtapi.dll's functions, driven through a fake table of
// those functions: loading failures, the library's error codes reaching the
// caller's last error, and the conversions of text, sizes and values at the
// seam (UTF-16 and characters on the library's side, UTF-8 and bytes on ours).
#include "collection/WevtApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collection/EvtStoreApi.h"
#include "platform/Event.h"
#include "platform/PlatformError.h"
#include "support/TempDir.h"
#include "windows/wevtapi/WevtStandIn.h"

namespace zor {
namespace {

// What the fake library holds and what it was last given. One test at a
// time uses it.
struct TFake {
  // The code the host's LastError reports back to the binding; a fake call writes it only when it
  // fails.
  uint32_t LastError = 0;
  uint32_t FailWith = 0;  // non-zero: the next calls fail with this code
  // When set, the next calls fail but leave LastError at 0. Failing checks this before FailWith,
  // so it wins when both are set.
  bool FailSilently = false;
  std::u16string Xml;                    // EvtRender's event XML
  std::vector<std::u16string> Names;     // EvtNextChannelPath's names
  // Index of the name EvtNextChannelPath hands out next. A call that fails for a short buffer
  // leaves it where it is, so the next call offers the same name again.
  size_t NextName = 0;
  // EvtRender copies this list on every call. Entries of type 1 point at text the test owns, and
  // only the copies written to the caller's buffer are repointed.
  std::vector<wevt::TVariant> Values;    // EvtRender's values
  // What the calls were given.
  std::optional<std::u16string> Channel, Query, Bookmark, Server, Password;
  // The flags exactly as the binding passed them on, so a test can see which of its own flags the
  // binding stripped.
  uint32_t SubscribeFlags = 0;
  void* Signal = nullptr;
};
// Shared by every fake call through captureless lambdas; the fixture's SetUp resets it before each
// test.
TFake GFake;
// Every handle is this same non-null address, so tests can tell success from failure but cannot
// tell one handle from another.
int GHandle = 0;  // the fake's handles all point here
wevt::THandle Handle() { return &GHandle; }

// Keeps null apart from empty text: a null pointer becomes nullopt, so tests can check that the
// binding passed no text at all.
std::optional<std::u16string> Copy(const char16_t* AText) {
  return AText ? std::optional<std::u16string>(AText) : std::nullopt;
}

// True when the next call is to fail (its code set); the fake's calls start with it.
bool Failing() {
  // A silent failure clears the code to 0, so the binding has to spot failure by the return value,
  // not by a non-zero code.
  if (GFake.FailSilently) {
    GFake.LastError = 0;
    return true;
  }
  if (GFake.FailWith == 0) return false;
  GFake.LastError = GFake.FailWith;
  return true;
}

// The two-call convention in units of AUnitBytes (1: characters, 2: bytes).
wevt::TBool Give(const std::u16string& AText, uint32_t ASize, void* ABuffer, uint32_t* AUsed, bool AInBytes) {
  // Counts the NUL: "Abc" gives 4 units, reported as 4 characters or as 8 bytes when AInBytes is
  // set.
  const uint32_t units = static_cast<uint32_t>(AText.size() + 1);
  *AUsed = AInBytes ? units * 2 : units;
  // The required size is written before this check, so a first call with no buffer still learns
  // the size. A null buffer fails even when ASize is large enough.
  if (ASize < *AUsed || !ABuffer) {
    GFake.LastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  // Always copies two bytes per unit, NUL included, whichever unit the size was reported in.
  std::memcpy(ABuffer, AText.c_str(), units * 2);
  return 1;
}

// Each entry is a captureless lambda turned into a plain function pointer, so all state lives in
// GFake. Every entry starts with Failing, except EvtOpenSession and EvtSubscribe, which record
// their arguments first.
TWevtFunctions FakeFunctions() {
  TWevtFunctions f{};
  // Records the server and password before deciding on failure, so the text conversion can be
  // checked even on a call that fails.
  f.EvtOpenSession = [](uint32_t, void* ALogin, uint32_t, uint32_t) -> wevt::THandle {
    const auto* login = static_cast<const wevt::TRpcLogin*>(ALogin);
    GFake.Server = Copy(login->Server);
    GFake.Password = Copy(login->Password);
    return Failing() ? nullptr : Handle();
  };
  f.EvtOpenLog = [](wevt::THandle, const char16_t*, uint32_t) -> wevt::THandle {
    return Failing() ? nullptr : Handle();
  };
  f.EvtCreateBookmark = [](const char16_t* AXml) -> wevt::THandle {
    GFake.Bookmark = Copy(AXml);
    return Failing() ? nullptr : Handle();
  };
  f.EvtCreateRenderContext = [](uint32_t, const char16_t**, uint32_t) -> wevt::THandle {
    return Failing() ? nullptr : Handle();
  };
  // Hands back the same Xml as EvtRender, but sized in characters rather than bytes, so the
  // binding's size conversion is tested for both units.
  f.EvtFormatMessage = [](wevt::THandle, wevt::THandle, uint32_t, uint32_t, wevt::TVariant*, uint32_t,
                          uint32_t ASize, char16_t* ABuffer, uint32_t* AUsed) -> wevt::TBool {
    return Failing() ? 0 : Give(GFake.Xml, ASize, ABuffer, AUsed, false);
  };
  // Fills one variant (733, type 10) without looking at the size it was given. The short-buffer
  // failure the test expects for an 8-byte buffer is therefore not produced here.
  f.EvtGetLogInfo = [](wevt::THandle, uint32_t, uint32_t, wevt::TVariant* ABuffer, uint32_t* AUsed) -> wevt::TBool {
    if (Failing()) return 0;
    *AUsed = sizeof(wevt::TVariant);
    ABuffer->UInt64Val = 733;
    ABuffer->Count = 0;
    ABuffer->Type = 10;
    return 1;
  };
  f.EvtOpenChannelEnum = [](wevt::THandle, uint32_t) -> wevt::THandle { return Failing() ? nullptr : Handle(); };
  // Publisher enumeration reuses the channel lambdas (see also EvtNextPublisherId below), so both
  // walk the same Names and NextName.
  f.EvtOpenPublisherEnum = f.EvtOpenChannelEnum;
  f.EvtOpenPublisherMetadata = [](wevt::THandle, const char16_t*, const char16_t*, uint32_t,
                                  uint32_t) -> wevt::THandle { return Failing() ? nullptr : Handle(); };
  // Sets the count to 0 first, so a failed call reports no events. On success it returns one
  // handle, or none when asked for none.
  f.EvtNext = [](wevt::THandle, uint32_t ASize, wevt::THandle* AEvents, uint32_t, uint32_t,
                 uint32_t* AReturned) -> wevt::TBool {
    *AReturned = 0;
    if (Failing()) return 0;
    AEvents[0] = Handle();
    *AReturned = ASize > 0 ? 1 : 0;
    return 1;
  };
  // The order of checks is forced failure, then the end of Names (ERROR_NO_MORE_ITEMS), then the
  // two-call size check on the current name.
  f.EvtNextChannelPath = [](wevt::THandle, uint32_t ASize, char16_t* ABuffer, uint32_t* AUsed) -> wevt::TBool {
    if (Failing()) return 0;
    if (GFake.NextName >= GFake.Names.size()) {
      GFake.LastError = ERROR_NO_MORE_ITEMS;
      return 0;
    }
    if (!Give(GFake.Names[GFake.NextName], ASize, ABuffer, AUsed, false)) return 0;
    ++GFake.NextName;  // the library moves on only once it handed the name out
    return 1;
  };
  f.EvtNextPublisherId = f.EvtNextChannelPath;
  // Keeps the signal, channel, query and flags before failing, so a test can see what the binding
  // passed.
  f.EvtSubscribe = [](wevt::THandle, void* ASignal, const char16_t* AChannel, const char16_t* AQuery, wevt::THandle,
                      void*, void*, uint32_t AFlags) -> wevt::THandle {
    GFake.Signal = ASignal;
    GFake.Channel = Copy(AChannel);
    GFake.Query = Copy(AQuery);
    GFake.SubscribeFlags = AFlags;
    return Failing() ? nullptr : Handle();
  };
  // Any flag other than values (event XML, bookmark) returns Xml with its size counted in bytes.
  f.EvtRender = [](wevt::THandle, wevt::THandle, uint32_t AFlags, uint32_t ASize, void* ABuffer, uint32_t* AUsed,
                   uint32_t* ACount) -> wevt::TBool {
    if (Failing()) return 0;
    if (AFlags != EvtRenderEventValues) return Give(GFake.Xml, ASize, ABuffer, AUsed, true);
    // The variants, then the strings they point at, as the library lays them out.
    std::vector<wevt::TVariant> values = GFake.Values;
    // The variant array comes first, then each type-1 string with its NUL, as UTF-16. For example,
    // two variants where one holds "ab" need 2*sizeof(TVariant) + 6 bytes.
    size_t needed = values.size() * sizeof(wevt::TVariant);
    for (const auto& value : values)
      if (value.Type == 1) needed += (std::u16string_view(value.StringVal).size() + 1) * 2;
    *AUsed = static_cast<uint32_t>(needed);
    *ACount = static_cast<uint32_t>(values.size());
    // The size and count are set before this check, so the first call reports both.
    if (ASize < needed) {
      GFake.LastError = ERROR_INSUFFICIENT_BUFFER;
      return 0;
    }
    // The strings start right after the variant array inside the caller's buffer.
    auto* text = reinterpret_cast<char16_t*>(static_cast<char*>(ABuffer) + values.size() * sizeof(wevt::TVariant));
    for (auto& value : values) {
      if (value.Type != 1) continue;
      const std::u16string_view string(value.StringVal);
      std::memcpy(text, string.data(), string.size() * 2);
      text[string.size()] = u'\0';
      // Repoints the copy into the caller's buffer, so the returned variants stay valid after this
      // call returns.
      value.StringVal = text;
      text += string.size() + 1;
    }
    // The variants go in last, once their pointers are rewritten. The guard skips memcpy when the
    // vector's data may be null.
    if (!values.empty()) std::memcpy(ABuffer, values.data(), values.size() * sizeof(wevt::TVariant));
    return 1;
  };
  f.EvtUpdateBookmark = [](wevt::THandle, wevt::THandle) -> wevt::TBool { return Failing() ? 0 : 1; };
  f.EvtClose = [](wevt::THandle) -> wevt::TBool { return Failing() ? 0 : 1; };
  return f;
}

// SignalHandle hands the TEvent's own address to the library as its event, which is why the
// subscription test expects GFake.Signal to equal &FSignal.
TWevtHost FakeHost() {
  TWevtHost host;
  host.LastError = [] { return GFake.LastError; };
  host.SignalHandle = [](TEvent* AEvent) -> void* { return AEvent; };
  return host;
}

EVT_HANDLE FakeHandle() { return static_cast<EVT_HANDLE>(Handle()); }

class WevtApiTest : public testing::Test {
 protected:
  // GFake is global and shared, so each test starts from a default fake: no failure, no names, no
  // values.
  void SetUp() override { GFake = TFake{}; }

  // Renders AFlags of the fake's event with the two calls callers make.
  std::string RenderText(uint32_t AFlags) {
    // The first call, with size 0 and no buffer, must fail with ERROR_INSUFFICIENT_BUFFER and
    // report the full size. The second call must fill exactly that size, and std::string stops at
    // the NUL.
    uint32_t used = 0;
    uint32_t count = 0;
    EXPECT_FALSE(FApi.EvtRender(nullptr, FakeHandle(), AFlags, 0, nullptr, &used, &count));
    EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<char> buffer(used);
    EXPECT_TRUE(FApi.EvtRender(nullptr, FakeHandle(), AFlags, used, buffer.data(), &used, &count));
    EXPECT_EQ(used, buffer.size());
    return std::string(buffer.data());
  }

  // Built from the fake table and host when the fixture is constructed. FakeFunctions only stores
  // lambdas, so SetUp resetting GFake afterwards changes nothing here.
  TWevtApi FApi{FakeFunctions(), FakeHost()};
  TEvent FSignal;
};

TEST(WevtApiLoadTest, MissingLibraryNamesItWithTheLoadersCode) {
  try {
    (void)TWevtApi::Open("no-such-wevtapi.dll", FakeHost());
    FAIL() << "a missing library loaded";
  } catch (const EZorError& e) {
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the library name and the loader's code.
    EXPECT_EQ(std::string(e.what()).rfind("Error loading library no-such-wevtapi.dll: 126. ", 0), 0u) << e.what();
  }
}

TEST(WevtApiLoadTest, LibraryWithoutTheFunctionsNamesTheFirstMissing) {
  // A real library, loaded, that has none of them.
  try {
    (void)TWevtApi::Open(ZOR_TEST_SYSTEM_LIBRARY, FakeHost());
    FAIL() << "a library without the functions was taken";
  } catch (const EZorError& e) {
    // The first function looked up, EvtOpenSession, is the one reported.
    EXPECT_EQ(std::string(e.what()).rfind("Error getting function address for EvtOpenSession: 127. ", 0), 0u)
        << e.what();
  }
  // One the service never calls is needed all the same.
  static int address;
  // Returns a resolver that gives a dummy address for every name except AMissing. For that name it
  // fills in the not-found code and text, much as a loader would.
  const auto allBut = [](const char* AMissing) {
    return [AMissing](const char* AName, uint32_t& ACode, std::string& AText) -> void* {
      if (std::strcmp(AName, AMissing) != 0) return &address;
      ACode = ERROR_PROC_NOT_FOUND;
      AText = "The specified procedure could not be found.";
      return nullptr;
    };
  };
  for (const char* missing : {"EvtGetExtendedStatus", "EvtClose"}) {
    try {
      (void)TWevtFunctions::Resolve(allBut(missing));
      ADD_FAILURE() << "resolved without " << missing;
    } catch (const EZorError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Error getting function address for ") + missing +
                                           ": 127. The specified procedure could not be found.");
    }
  }
  // "none" matches no function, so every lookup succeeds and each entry holds the dummy address.
  const TWevtFunctions functions = TWevtFunctions::Resolve(allBut("none"));
  EXPECT_EQ(reinterpret_cast<void*>(functions.EvtClose), static_cast<void*>(&address));
}

// Every call the callers make, failing with each code they tell apart: the
// result says failure and the caller's last error is the library's code.
TEST_F(WevtApiTest, LibraryErrorCodesReachTheCaller) {
  // Each entry returns true on success. The EvtNext entry starts returned at 9, so it also counts
  // as success if a failed call leaves the count non-zero.
  const struct {
    const char* Name;
    std::function<bool(TWevtApi&, TEvent&)> Call;
  } calls[] = {
      {"EvtOpenSession", [](TWevtApi& A, TEvent&) { EVT_RPC_LOGIN login; return A.EvtOpenSession(EvtRpcLogin, &login, 0, 0) != nullptr; }},
      {"EvtSubscribe", [](TWevtApi& A, TEvent& S) { return A.EvtSubscribe(nullptr, &S, "System", "", nullptr, nullptr, nullptr, EvtSubscribeStartAtOldestRecord) != nullptr; }},
      {"EvtNext", [](TWevtApi& A, TEvent&) { EVT_HANDLE events[4]; uint32_t returned = 9; const bool ok = A.EvtNext(FakeHandle(), 4, events, INFINITE, 0, &returned); return ok || returned != 0; }},
      {"EvtCreateRenderContext", [](TWevtApi& A, TEvent&) { const char* paths[] = {"Event/System/Provider/@Name"}; return A.EvtCreateRenderContext(1, paths, EvtRenderContextValues) != nullptr; }},
      {"EvtRender xml", [](TWevtApi& A, TEvent&) { char b[64]; uint32_t used = 0, count = 0; return A.EvtRender(nullptr, FakeHandle(), EvtRenderEventXml, sizeof b, b, &used, &count); }},
      {"EvtRender values", [](TWevtApi& A, TEvent&) { char b[64]; uint32_t used = 0, count = 0; return A.EvtRender(FakeHandle(), FakeHandle(), EvtRenderEventValues, sizeof b, b, &used, &count); }},
      {"EvtFormatMessage", [](TWevtApi& A, TEvent&) { char b[64]; uint32_t used = 0; return A.EvtFormatMessage(FakeHandle(), FakeHandle(), 0, 0, nullptr, EvtFormatMessageXml, sizeof b, b, &used); }},
      {"EvtOpenPublisherEnum", [](TWevtApi& A, TEvent&) { return A.EvtOpenPublisherEnum(nullptr, 0) != nullptr; }},
      {"EvtNextPublisherId", [](TWevtApi& A, TEvent&) { uint32_t used = 0; return A.EvtNextPublisherId(FakeHandle(), 0, nullptr, &used); }},
      {"EvtOpenPublisherMetadata", [](TWevtApi& A, TEvent&) { return A.EvtOpenPublisherMetadata(nullptr, "P", nullptr, 0, 0) != nullptr; }},
      {"EvtCreateBookmark", [](TWevtApi& A, TEvent&) { return A.EvtCreateBookmark("<BookmarkList/>") != nullptr; }},
      {"EvtUpdateBookmark", [](TWevtApi& A, TEvent&) { return A.EvtUpdateBookmark(FakeHandle(), FakeHandle()); }},
      {"EvtOpenLog", [](TWevtApi& A, TEvent&) { return A.EvtOpenLog(nullptr, "System", EvtOpenChannelPath) != nullptr; }},
      {"EvtGetLogInfo", [](TWevtApi& A, TEvent&) { EVT_VARIANT v{}; uint32_t used = 0; return A.EvtGetLogInfo(FakeHandle(), EvtLogNumberOfLogRecords, sizeof v, &v, &used); }},
      {"EvtOpenChannelEnum", [](TWevtApi& A, TEvent&) { return A.EvtOpenChannelEnum(nullptr, 0) != nullptr; }},
      {"EvtNextChannelPath", [](TWevtApi& A, TEvent&) { uint32_t used = 0; return A.EvtNextChannelPath(FakeHandle(), 0, nullptr, &used); }},
      {"EvtClose", [](TWevtApi& A, TEvent&) { return A.EvtClose(FakeHandle()); }},
  };
  // Each code is set as the fake's failure, and the caller's last error is cleared first, so a
  // stale value cannot satisfy the check.
  const uint32_t codes[] = {ERROR_NO_MORE_ITEMS, ERROR_INVALID_PARAMETER, ERROR_EVT_CHANNEL_NOT_FOUND,
                            ERROR_INVALID_OPERATION, ERROR_EVT_MESSAGE_NOT_FOUND, ERROR_ACCESS_DENIED,
                            RPC_S_SERVER_UNAVAILABLE, ERROR_EVT_INVALID_QUERY};
  for (const auto& call : calls) {
    for (const uint32_t code : codes) {
      SCOPED_TRACE(std::string(call.Name) + " failing with " + std::to_string(code));
      GFake.FailWith = code;
      TWinEvt::SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(call.Call(FApi, FSignal));
      EXPECT_EQ(TWinEvt::GetLastError(), code);
    }
    // A failure the library gives no code for is still a failure to the
    // caller, never "success" (wine's stand-ins do that).
    SCOPED_TRACE(std::string(call.Name) + " failing without a code");
    // FailWith still holds the last code from the loop and must be cleared, or Failing would
    // report that code instead of failing silently.
    GFake.FailWith = 0;
    GFake.FailSilently = true;
    EXPECT_FALSE(call.Call(FApi, FSignal));
    // With no code from the library, the binding reports ERROR_INVALID_OPERATION in its place.
    EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_OPERATION);
    GFake.FailSilently = false;
    // And succeeding clears the code.
    EXPECT_TRUE(call.Call(FApi, FSignal) || std::string(call.Name) == "EvtNextPublisherId" ||
                std::string(call.Name) == "EvtNextChannelPath");
  }
}

TEST_F(WevtApiTest, TextIsUtf8OnOurSideAndUtf16OnTheLibrarys) {
  // Two-byte, three-byte and four-byte UTF-8 (a surrogate pair in UTF-16).
  GFake.Xml = u"<Event><Data>\u00e9\u20ac\U0001F600</Data></Event>";
  const std::string xml = "<Event><Data>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</Data></Event>";
  // Both the event XML and the bookmark go through the fake's non-values branch, so both come back
  // as the same converted text.
  EXPECT_EQ(RenderText(EvtRenderEventXml), xml);
  EXPECT_EQ(RenderText(EvtRenderBookmark), xml);
  // Our sizes count UTF-8 bytes with the NUL, whatever the library counts.
  uint32_t used = 0;
  // The fake counts characters, with U+1F600 as two units, but the binding must report UTF-8
  // bytes, where that character takes four, plus one for the NUL.
  EXPECT_FALSE(FApi.EvtFormatMessage(FakeHandle(), FakeHandle(), 0, 0, nullptr, EvtFormatMessageXml, 4,
                                     std::vector<char>(4).data(), &used));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(used, xml.size() + 1);
  std::vector<char> buffer(used);
  ASSERT_TRUE(FApi.EvtFormatMessage(FakeHandle(), FakeHandle(), 0, 0, nullptr, EvtFormatMessageXml, used,
                                    buffer.data(), &used));
  EXPECT_EQ(std::string(buffer.data()), xml);

  // The UTF-8 login fields must reach the fake as UTF-16, compared through the optionals recorded
  // by Copy.
  EVT_RPC_LOGIN login;
  login.Server = "h\xc3\xb4te";
  login.Password = "p\xc3\xa4ss";
  EXPECT_NE(FApi.EvtOpenSession(EvtRpcLogin, &login, 0, 0), nullptr);
  EXPECT_EQ(GFake.Server, u"h\u00f4te");
  EXPECT_EQ(GFake.Password, u"p\u00e4ss");
  EXPECT_NE(FApi.EvtCreateBookmark("<BookmarkList><Bookmark Channel='Caf\xc3\xa9' RecordId='7'/></BookmarkList>"),
            nullptr);
  EXPECT_EQ(GFake.Bookmark, u"<BookmarkList><Bookmark Channel='Caf\u00e9' RecordId='7'/></BookmarkList>");
}

TEST_F(WevtApiTest, SubscriptionArgumentsAreWhatTheLibraryAccepts) {
  const struct {
    const char* Query;
    std::optional<std::u16string> Channel, Query16;
  } cases[] = {
      // No query, or a blank one, selects everything: the library is given none.
      {nullptr, u"System", std::nullopt},
      {"", u"System", std::nullopt},
      {" \r\n", u"System", std::nullopt},
      {"*[System[EventID=7036]]", u"System", u"*[System[EventID=7036]]"},
      // A QueryList names its channels: the library wants no path beside it.
      {" <QueryList><Query Id='0'><Select Path='Application'>*</Select></Query></QueryList>", std::nullopt,
       u" <QueryList><Query Id='0'><Select Path='Application'>*</Select></Query></QueryList>"},
  };
  // The same fixture runs every case; each subscribe overwrites the fake's recorded arguments, so
  // each case checks only its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query ? c.Query : "(null)");
    ASSERT_NE(FApi.EvtSubscribe(nullptr, &FSignal, "System", c.Query, nullptr, nullptr, nullptr,
                                EvtSubscribeStartAfterBookmark | EvtSubscribeKeepSystemValues),
              nullptr);
    // A null, empty or whitespace-only query, or a QueryList, changes what reaches the library.
    // Only a plain XPath query is passed through unchanged along with the channel.
    EXPECT_EQ(GFake.Channel, c.Channel);
    EXPECT_EQ(GFake.Query, c.Query16);
    // Our own flag stays with us; the event is the host's handle of ours.
    EXPECT_EQ(GFake.SubscribeFlags, static_cast<uint32_t>(EvtSubscribeStartAfterBookmark));
    EXPECT_EQ(GFake.Signal, &FSignal);
  }
  // Callbacks are not offered.
  int callback = 0;
  // The seventh argument is a callback; any non-null one makes the binding refuse with
  // ERROR_NOT_SUPPORTED.
  EXPECT_EQ(FApi.EvtSubscribe(nullptr, &FSignal, "System", "", nullptr, nullptr, &callback, 1), nullptr);
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_NOT_SUPPORTED);
  // An empty bookmark is asked for with no text.
  EXPECT_NE(FApi.EvtCreateBookmark(""), nullptr);
  EXPECT_EQ(GFake.Bookmark, std::nullopt);
}

TEST_F(WevtApiTest, AChannelNameIsNotLostToAShortBuffer) {
  // The library moves on once it hands a name out; our size query must not
  // make it skip one.
  GFake.Names = {u"Application", u"Microsoft-Windows-Sysmon/Operational", u"S\u00e9curit\u00e9"};
  std::vector<std::string> names;
  for (;;) {
    uint32_t used = 0;
    // A size query that succeeds would just loop again. With non-empty names it always fails,
    // either with the end of the list or with the size needed.
    if (FApi.EvtNextChannelPath(FakeHandle(), 0, nullptr, &used)) continue;
    if (TWinEvt::GetLastError() == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<char> name(used);
    // Uses the byte size from the query. NextName has not moved, so this call gets the same name.
    ASSERT_TRUE(FApi.EvtNextChannelPath(FakeHandle(), used, name.data(), &used));
    names.emplace_back(name.data());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Application", "Microsoft-Windows-Sysmon/Operational",
                                             "S\xc3\xa9" "curit\xc3\xa9"}));
}

TEST_F(WevtApiTest, RenderedValuesAreTheTextTheXmlShows) {
  static const uint8_t guid[16] = {0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49,
                                   0xa5, 0xba, 0x3e, 0x3b, 0x03, 0x28, 0xc3, 0x0d};
  static const uint8_t sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // v{} zeroes every field, so Count is 0 and only the 64-bit value and the type are set.
  const auto variant = [](uint32_t AType, uint64_t ABits) {
    wevt::TVariant v{};
    v.UInt64Val = ABits;
    v.Type = AType;
    return v;
  };
  // Sets the pointer field instead, for values the fake copies as they are. The guid and sid
  // arrays are static, so these pointers stay valid.
  const auto pointing = [](uint32_t AType, const void* APointer) {
    wevt::TVariant v{};
    v.Pointer = APointer;
    v.Type = AType;
    return v;
  };
  // Nine values. Only the type-1 string is laid out by the fake; the binding has to turn the rest
  // into text or a null type.
  GFake.Values = {pointing(1, u"Service Control Manager"),
                  variant(10, 64199),
                  variant(17, 133292402331670895ull),  // FILETIME
                  pointing(15, guid),
                  pointing(19, sid),
                  variant(6, 7036),
                  variant(21, 0x8080000000000000ull),
                  variant(0, 0),
                  variant(1 | 0x80, 0)};
  const char* const paths[] = {"Event/System/Provider/@Name"};
  const EVT_HANDLE context = FApi.EvtCreateRenderContext(1, paths, EvtRenderContextValues);
  uint32_t used = 0;
  uint32_t count = 0;
  ASSERT_FALSE(FApi.EvtRender(context, FakeHandle(), EvtRenderEventValues, 0, nullptr, &used, &count));
  ASSERT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Rounds up to whole 8-byte words, so the variants are aligned. For example, used = 150 gives 19
  // words, or 152 bytes.
  std::vector<uint64_t> buffer((used + 7) / 8);
  ASSERT_TRUE(FApi.EvtRender(context, FakeHandle(), EvtRenderEventValues, used, buffer.data(), &used, &count));
  ASSERT_EQ(count, GFake.Values.size());
  const auto* values = reinterpret_cast<const EVT_VARIANT*>(buffer.data());
  const char* expected[] = {"Service Control Manager", "64199", "2023-05-22T14:43:53.1670895Z",
                            "{54849625-5478-4994-a5ba-3e3b0328c30d}", "S-1-5-18", "7036", "0x8080000000000000",
                            nullptr, nullptr};
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // The last two inputs must come back with a null type and no text.
    if (!expected[i]) {
      EXPECT_EQ(values[i].Type, EvtVarTypeNull);
      continue;
    }
    ASSERT_EQ(values[i].Type, EvtVarTypeString);
    EXPECT_STREQ(values[i].StringVal, expected[i]);
  }

  EVT_VARIANT figure{};
  // Log info goes through as the library's variant: type and value are unchanged, not turned into
  // text.
  ASSERT_TRUE(FApi.EvtGetLogInfo(FakeHandle(), EvtLogNumberOfLogRecords, sizeof figure, &figure, &used));
  EXPECT_EQ(figure.Type, EvtVarTypeUInt64);
  EXPECT_EQ(figure.UInt64Val, 733u);
  // An 8-byte buffer is smaller than one variant, so the call fails and reports the variant's full
  // size.
  EXPECT_FALSE(FApi.EvtGetLogInfo(FakeHandle(), EvtLogNumberOfLogRecords, 8, &figure, &used));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(used, sizeof(EVT_VARIANT));
}

// Every record of a channel, read from its oldest as the subscriber reads:
// sets of EvtNext, each event's XML, and the bookmark after the last one.
std::vector<std::string> ReadWhole(TWinEvt& AApi, const char* AChannel) {
  TEvent signal;
  std::vector<std::string> texts;
  // Queries the size and then fills the buffer. It keeps used - 1 bytes to drop the NUL, and gives
  // an empty string when nothing was reported.
  const auto text = [&](EVT_HANDLE AHandle, uint32_t AFlags) {
    uint32_t used = 0;
    uint32_t count = 0;
    EXPECT_FALSE(AApi.EvtRender(nullptr, AHandle, AFlags, 0, nullptr, &used, &count));
    std::vector<char> buffer(used);
    EXPECT_TRUE(AApi.EvtRender(nullptr, AHandle, AFlags, used, buffer.data(), &used, &count))
        << TWinEvt::SysErrorMessage(TWinEvt::GetLastError());
    return std::string(buffer.data(), buffer.empty() ? 0 : used - 1);
  };
  // TEvtHandleCloser closes through the same AApi, whether that is the store or the binding.
  const TEvtHandle subscription(
      AApi.EvtSubscribe(nullptr, &signal, AChannel, "", nullptr, nullptr, nullptr, EvtSubscribeStartAtOldestRecord),
      TEvtHandleCloser{&AApi});
  // Made from no text, then moved forward by each event read.
  const TEvtHandle bookmark(AApi.EvtCreateBookmark(nullptr), TEvtHandleCloser{&AApi});
  EXPECT_TRUE(subscription && bookmark);
  EVT_HANDLE events[4];
  uint32_t returned = 0;
  // Reads up to four events at a time until EvtNext fails. That failure must be the end of the
  // records, not some other error.
  while (AApi.EvtNext(subscription.get(), 4, events, INFINITE, 0, &returned)) {
    for (uint32_t i = 0; i < returned; ++i) {
      // Wrapping each event closes it at the end of its iteration, after its XML is taken and the
      // bookmark is moved to it.
      const TEvtHandle event(events[i], TEvtHandleCloser{&AApi});
      texts.push_back(text(event.get(), EvtRenderEventXml));
      EXPECT_TRUE(AApi.EvtUpdateBookmark(bookmark.get(), event.get()));
    }
  }
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_NO_MORE_ITEMS);
  // The last entry is the bookmark after the final event, so two sources match only if they end at
  // the same place.
  texts.push_back(text(bookmark.get(), EvtRenderBookmark));
  return texts;
}

// The stand-in library over the store, read through the binding, gives what
// the store gives: every record once, the same text (non-ASCII included), the
// same bookmark.
TEST(WevtStandInTest, ThroughTheLibraryEveryRecordReadsAsFromTheStore) {
  // Each sample is copied into a fresh temporary root as Sample.evtx, so both readers open the
  // channel "Sample".
  const std::string samples = std::string(ZOR_SHARED_DIR) + "/evtx-samples/";
  for (const char* sample : {"eas_defender_1116_1117.evtx", "omer_msexchange_wec.evtx"}) {
    SCOPED_TRACE(sample);
    test::TempDir root;
    std::filesystem::copy_file(samples + sample, root.Path() / "Sample.evtx");
    TEvtStoreApi store(root.Path());
    const std::vector<std::string> direct = ReadWhole(store, "Sample");
    test::TWevtStandIn::Open(root.Path(), [](void* AEvent) { static_cast<TEvent*>(AEvent)->Set(); });
    TWevtHost host;
    host.LastError = [] { return test::TWevtStandIn::LastError(); };
    host.SignalHandle = [](TEvent* AEvent) -> void* { return AEvent; };
    {
      TWevtApi api(test::TWevtStandIn::Functions(), host);
      EXPECT_EQ(ReadWhole(api, "Sample"), direct);
    }
    test::TWevtStandIn::Close();
    // More than one text means at least one record was read besides the bookmark, so the
    // comparison is not trivial.
    EXPECT_GT(direct.size(), 1u);
  }
}

}  // namespace
}  // namespace zor
