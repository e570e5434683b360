// The Event Log API substitute over a temporary event log root: live
// subscriptions on growing, replaced and late channel files, the three start
// modes, bookmarks across restarts, rendering and the error codes callers see.
#include "collection/EvtStoreApi.h"
#include "platform/DirectoryWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "collection/ChannelWatcher.h"
#include "evtx/EvtxReader.h"
#include "evtx/XmlChannel.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

using test::WaitUntil;

// Root of the shared sample files; the macro comes from the build, and every sample path below is
// joined onto this folder.
const std::string SamplesDir = std::string(ZOR_SHARED_DIR) + "/evtx-samples/";
// 733 records in 8 chunks, ids 1..733 in file order.
const std::string GrowingSample = SamplesDir + "mdec_system_service_install.evtx";
// The .evtx layout puts a 4096-byte file header before a run of 65536-byte chunks, so a cut at
// HeaderBytes plus a whole number of ChunkBytes leaves a file that ends on a chunk boundary.
constexpr size_t HeaderBytes = 4096;
constexpr size_t ChunkBytes = 65536;

// Reads the whole file as raw bytes; the two iterators copy the stream to its end, so a file that
// cannot be opened gives an empty string.
std::string ReadFileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Either truncates or appends, so one helper both writes a fresh channel file and grows an
// existing one, as the tests that feed a file piece by piece need.
void WriteFileBytes(const std::filesystem::path& APath, std::string_view ABytes, bool AAppend = false) {
  std::ofstream out(APath, std::ios::binary | (AAppend ? std::ios::app : std::ios::trunc));
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

// The offset 15 is the length of "<EventRecordID>". Twenty characters cover the longest 64-bit
// decimal, and stoull stops at the first non-digit, so "42</EventRecordID>" gives 42. XML with no
// such element gives 0.
uint64_t RecordIdInXml(std::string_view AXml) {
  const size_t at = AXml.find("<EventRecordID>");
  return at == std::string::npos ? 0 : std::stoull(std::string(AXml.substr(at + 15, 20)));
}

// The EventRecordIDs of a whole file, in the reader's order.
std::vector<uint64_t> RecordIdsOf(const std::string& APath) {
  // Reads the file directly, without the store, to get the order the subscription tests compare
  // against.
  TEvtxReader reader(APath);
  std::vector<uint64_t> ids;
  TEvtxRecord record;
  while (reader.Next(record)) ids.push_back(RecordIdInXml(record.Xml));
  return ids;
}

// Builds the exact text Render returns for a one-bookmark list: CRLF line breaks, a two-space
// indent and single-quoted attributes, with the bookmark marked current.
std::string BookmarkText(const std::string& AChannel, uint64_t ARecordId) {
  return "<BookmarkList>\r\n  <Bookmark Channel='" + AChannel + "' RecordId='" + std::to_string(ARecordId) +
         "' IsCurrent='true'/>\r\n</BookmarkList>";
}

// Bookmark XML without the Offset attributes (where each record starts in its
// file), which the tests that are about record ids leave aside.
std::string WithoutOffsets(std::string AXml) {
  // The search restarts at the same position because the erase moves the rest of the text back.
  // Nine is the length of " Offset='", so the closing quote is searched after the value; for
  // example " Offset='4096'" goes from its leading space through that quote.
  for (size_t at = AXml.find(" Offset='"); at != std::string::npos; at = AXml.find(" Offset='", at))
    AXml.erase(at, AXml.find('\'', at + 9) + 1 - at);
  return AXml;
}

class EvtStoreApiTest : public testing::Test {
 protected:
  // The closer keeps the raw pointer of the current FApi, so every owned handle must be gone
  // before FApi is replaced. The tests that simulate a restart put their handles in an inner scope
  // for this reason.
  TEvtHandle Own(EVT_HANDLE AHandle) { return TEvtHandle(AHandle, TEvtHandleCloser{FApi.get()}); }

  TEvtHandle Subscribe(const char* AChannel, const char* AQuery, uint32_t AFlags, EVT_HANDLE ABookmark = nullptr,
                       EVT_HANDLE ASession = nullptr) {
    // FSignal is handed in as the signal event; the store sets it when records are waiting, and
    // Collect polls it.
    EVT_HANDLE handle = FApi->EvtSubscribe(ASession, &FSignal, AChannel, AQuery, ABookmark, nullptr, nullptr, AFlags);
    // A failed subscription is reported with the system message for the thread's last error, but a
    // null handle is still wrapped and returned, so the test goes on and fails at its next check.
    EXPECT_NE(handle, nullptr) << TWinEvt::SysErrorMessage(TWinEvt::GetLastError());
    return Own(handle);
  }

  std::string Render(EVT_HANDLE AHandle, uint32_t AFlags) {
    uint32_t used = 0;
    uint32_t count = 0;
    // First call of the two-call convention: with no buffer it must fail with
    // ERROR_INSUFFICIENT_BUFFER and put the needed byte count in used.
    EXPECT_FALSE(FApi->EvtRender(nullptr, AHandle, AFlags, 0, nullptr, &used, &count));
    EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::string buffer(used, '\0');
    EXPECT_TRUE(FApi->EvtRender(nullptr, AHandle, AFlags, used, buffer.data(), &used, &count));
    // The byte count includes the terminating NUL, which is dropped so the result compares equal
    // to plain string literals.
    buffer.resize(used - 1);
    return buffer;
  }

  // One pass of the subscriber: every available set, the bookmark following
  // the last event of each set; ends with no-more-items.
  std::vector<std::string> Drain(EVT_HANDLE ASubscription, uint32_t ABatch = 50, EVT_HANDLE ABookmark = nullptr,
                                 size_t AMaxSets = SIZE_MAX) {
    std::vector<std::string> events;
    std::vector<EVT_HANDLE> handles(ABatch);
    uint32_t returned = 0;
    // AMaxSets stops the pass after that many sets even though more records are waiting, as a
    // subscriber does when asked to stop part-way.
    for (size_t set = 0; set < AMaxSets; ++set) {
      // With an INFINITE timeout the call still returns at once when nothing is waiting, failing
      // with ERROR_NO_MORE_ITEMS; an empty Drain depends on this and does not block.
      if (!FApi->EvtNext(ASubscription, ABatch, handles.data(), INFINITE, 0, &returned)) {
        EXPECT_EQ(TWinEvt::GetLastError(), ERROR_NO_MORE_ITEMS) << TWinEvt::SysErrorMessage(TWinEvt::GetLastError());
        break;
      }
      EXPECT_GE(returned, 1u);
      EXPECT_LE(returned, ABatch);
      for (uint32_t i = 0; i < returned; ++i) {
        events.push_back(Render(handles[i], EvtRenderEventXml));
        // The bookmark moves only to the last event of each set, so after a pass cut short it
        // names the last record actually delivered.
        if (ABookmark && i + 1 == returned) {
          EXPECT_TRUE(FApi->EvtUpdateBookmark(ABookmark, handles[i]));
        }
        // Each event handle is closed once it is rendered; later tests depend on freed handles
        // being reused.
        EXPECT_TRUE(FApi->EvtClose(handles[i]));
      }
    }
    return events;
  }

  static std::vector<uint64_t> Ids(const std::vector<std::string>& AEvents) {
    std::vector<uint64_t> ids;
    for (const std::string& xml : AEvents) ids.push_back(RecordIdInXml(xml));
    return ids;
  }

  // Waits for the signal, as the subscriber does, and collects until ACount
  // records have come.
  testing::AssertionResult Collect(EVT_HANDLE ASubscription, size_t ACount, std::vector<uint64_t>& AIds) {
    // WaitUntil retries the lambda for up to 30 seconds. The signal is reset before draining, so a
    // record written during the drain sets it again and is picked up on the next round. AIds keeps
    // whatever it held before, so ACount is a running total: growing-file tests pass the whole
    // file's count after a first Collect.
    return WaitUntil(
        [&] {
          if (FSignal.IsSet()) {
            FSignal.Reset();
            for (uint64_t id : Ids(Drain(ASubscription))) AIds.push_back(id);
          }
          return AIds.size() >= ACount;
        },
        std::chrono::seconds(30), std::to_string(ACount) + " records");
  }

  uint64_t Write(const std::string& AChannel, uint32_t AEventId = 1, uint64_t ATime = 0) {
    TNewEvent event;
    event.Channel = AChannel;
    event.Provider = "TestProvider";
    event.EventId = AEventId;
    event.Computer = "host1";
    // A fixed default creation time, so tests that do not care about time still write equal,
    // predictable events; the merge test passes its own times instead.
    event.TimeCreated = ATime ? ATime : 133540000000000000ull;
    // A CRLF inside a data value checks that line breaks survive the one-line-per-record XML
    // channel and come back as written.
    event.Data = {{"Text", "line one\r\nline two"}};
    // The file name comes from the channel through TChannelStore::FileStem; the Sysmon test shows
    // a '/' becoming "%4". The returned value is the new record's id, which the log-info test
    // expects to run on from the records already in the file.
    return TXmlChannel::Append(FDir / (TChannelStore::FileStem(AChannel) + ".xml"), event);
  }

  // Declared before FApi so the temporary folder exists before the store opens it and is removed
  // only after the store is destroyed.
  test::TempDir FDir;
  std::unique_ptr<TEvtStoreApi> FApi = std::make_unique<TEvtStoreApi>(FDir.Path());
  // Set by the store when the subscription has records to deliver, and reset by the tests before
  // each drain they start by hand.
  TEvent FSignal;
};

TEST_F(EvtStoreApiTest, XmlChannelDeliversEveryNewRecordOnceInOrder) {
  for (int i = 0; i < 3; ++i) Write("Application");
  const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeStartAtOldestRecord);
  // Records are already in the file, so the signal must be set at once, before any write.
  ASSERT_TRUE(FSignal.IsSet());
  FSignal.Reset();

  // A batch of two over three records takes two sets, two records then one, and they must still
  // come back as 1, 2, 3.
  const std::vector<std::string> first = Drain(subscription.get(), 2);
  EXPECT_EQ(Ids(first), (std::vector<uint64_t>{1, 2, 3}));
  // Line breaks inside values come back as the characters Windows renders.
  EXPECT_NE(first[0].find("<Data Name='Text'>line one\r\nline two</Data>"), std::string::npos) << first[0];

  // Records written on another thread while Collect waits check that growth during a live
  // subscription is seen.
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) Write("Application");
  });
  std::vector<uint64_t> ids;
  EXPECT_TRUE(Collect(subscription.get(), 5, ids));
  writer.join();
  ids.clear();
  // One more pass once the writer is done must find nothing: any record delivered twice would show
  // up here.
  for (uint64_t id : Ids(Drain(subscription.get()))) ids.push_back(id);
  EXPECT_TRUE(ids.empty());
}

TEST_F(EvtStoreApiTest, EvtxChannelGrowingChunkByChunkDeliversEachRecordOnce) {
  const std::string sample = ReadFileBytes(GrowingSample);
  const std::vector<uint64_t> all = RecordIdsOf(GrowingSample);
  ASSERT_EQ(all.size(), 733u);
  // 4096 + 3 * 65536 = 200704 bytes, which is the header and the first three chunks.
  const size_t firstPart = HeaderBytes + 3 * ChunkBytes;
  WriteFileBytes(FDir / "System.evtx", std::string_view(sample).substr(0, firstPart));

  const TEvtHandle subscription = Subscribe("System", "", EvtSubscribeStartAtOldestRecord);
  std::vector<uint64_t> ids;
  ASSERT_TRUE(Collect(subscription.get(), 1, ids));
  // The first part must hold fewer records than the whole file, or the growth below would check
  // nothing.
  ASSERT_LT(ids.size(), all.size());

  // Appends two chunks at a time from the end of the first part; substr stops at the end of the
  // sample, so the last piece is whatever remains.
  for (size_t at = firstPart; at < sample.size(); at += 2 * ChunkBytes)
    WriteFileBytes(FDir / "System.evtx", std::string_view(sample).substr(at, 2 * ChunkBytes), true);
  EXPECT_TRUE(Collect(subscription.get(), all.size(), ids));
  // All records, in file order and each once, though the file grew under a live subscription
  // several times.
  EXPECT_EQ(ids, all);
}

TEST_F(EvtStoreApiTest, EvtxChannelReplacedByALongerCopy) {
  const std::string sample = ReadFileBytes(GrowingSample);
  // Header plus two chunks, under a name that differs from the channel only in letter case.
  WriteFileBytes(FDir / "system.EVTX", std::string_view(sample).substr(0, HeaderBytes + 2 * ChunkBytes));
  // Channel and file names match without regard to letter case.
  const TEvtHandle subscription = Subscribe("System", nullptr, EvtSubscribeStartAtOldestRecord);
  std::vector<uint64_t> ids;
  ASSERT_TRUE(Collect(subscription.get(), 1, ids));

  WriteFileBytes(FDir / "copy.tmp", sample);
  // Windows refuses to replace a file that the store holds open: there the
  // copy cannot happen.
  std::error_code refused;
  // The rename puts a full, longer copy in place of the file being read, rather than appending to
  // it.
  std::filesystem::rename(FDir / "copy.tmp", FDir / "system.EVTX", refused);
  if (refused) GTEST_SKIP() << "the system keeps a file held open from being replaced: " << refused.message();
  // The total includes the records delivered before the copy came in, so matching the whole file's
  // ids means the store carried on after them without starting over.
  EXPECT_TRUE(Collect(subscription.get(), 733, ids));
  EXPECT_EQ(ids, RecordIdsOf(GrowingSample));
}

TEST_F(EvtStoreApiTest, ChannelFileAppearingAfterSubscribingIsRead) {
  const TEvtHandle subscription = Subscribe("Microsoft-Windows-Sysmon/Operational", nullptr,
                                            EvtSubscribeStartAtOldestRecord);
  // The signal is reset and the drain is expected empty, because no file for the channel exists
  // yet.
  FSignal.Reset();
  EXPECT_TRUE(Drain(subscription.get()).empty());
  Write("Microsoft-Windows-Sysmon/Operational");
  // The '/' of the channel name is written as "%4" in the file name.
  EXPECT_TRUE(std::filesystem::exists(FDir / "Microsoft-Windows-Sysmon%4Operational.xml"));
  std::vector<uint64_t> ids;
  EXPECT_TRUE(Collect(subscription.get(), 1, ids));
  EXPECT_EQ(ids, (std::vector<uint64_t>{1}));
}

TEST_F(EvtStoreApiTest, FutureEventsOnlySeesRecordsWrittenAfterSubscribing) {
  for (int i = 0; i < 3; ++i) Write("Application");
  const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeToFutureEvents);
  // The three earlier records are skipped by EvtSubscribeToFutureEvents.
  EXPECT_TRUE(Drain(subscription.get()).empty());
  Write("Application");
  std::vector<uint64_t> ids;
  EXPECT_TRUE(Collect(subscription.get(), 1, ids));
  // The new record gets id 4, after the three already in the file, although only it is delivered.
  EXPECT_EQ(ids, (std::vector<uint64_t>{4}));
}

TEST_F(EvtStoreApiTest, ResumingFromASavedBookmarkHasNoGapAndNoDuplicate) {
  for (int i = 0; i < 5; ++i) Write("Application");
  std::string saved;
  {
    const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(nullptr));
    // A bookmark created from no XML renders as an empty list.
    EXPECT_EQ(Render(bookmark.get(), EvtRenderBookmark), "<BookmarkList>\r\n</BookmarkList>");
    const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeStartAtOldestRecord);
    // One set of two, as a pass cut short by a stop request.
    EXPECT_EQ(Ids(Drain(subscription.get(), 2, bookmark.get(), 1)), (std::vector<uint64_t>{1, 2}));
    // Rendered inside the scope so the text survives after the handles are closed and FApi is
    // replaced.
    saved = Render(bookmark.get(), EvtRenderBookmark);
  }
  EXPECT_EQ(WithoutOffsets(saved), BookmarkText("Application", 2));
  // The new store instance knows nothing of the old one, so resuming depends only on the saved
  // bookmark text.
  FApi = std::make_unique<TEvtStoreApi>(FDir.Path());  // a new process
  // This record gets id 6, after the five already written.
  Write("Application");

  const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(saved.c_str()));
  ASSERT_NE(bookmark, nullptr);
  const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeStartAfterBookmark, bookmark.get());
  // A batch of four takes records 3 to 6 in one set: nothing before 3 again, and nothing missing
  // up to the record written after the restart.
  EXPECT_EQ(Ids(Drain(subscription.get(), 4, bookmark.get())), (std::vector<uint64_t>{3, 4, 5, 6}));
  EXPECT_EQ(WithoutOffsets(Render(bookmark.get(), EvtRenderBookmark)), BookmarkText("Application", 6));
}

TEST_F(EvtStoreApiTest, BookmarkOfAVanishedRecordResumesAtTheOldestRecordAfterIt) {
  // A channel whose records 1..9 are gone (a wrapped log): ids 10..12 remain.
  std::string lines;
  for (uint64_t id = 10; id <= 12; ++id) {
    TNewEvent event;
    event.Provider = "P";
    // Each record is made one line of XML with an explicit id; no Channel is set on the event.
    AppendOneLine(lines, RenderNewEvent(event, id));
    lines += '\n';
  }
  WriteFileBytes(FDir / "Application.xml", lines);
  // Record 4 does not exist in the file, so the subscription must begin at the first record after
  // it.
  const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(BookmarkText("Application", 4).c_str()));
  const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeStartAfterBookmark, bookmark.get());
  EXPECT_EQ(Ids(Drain(subscription.get())), (std::vector<uint64_t>{10, 11, 12}));
}

// Channels whose ids repeat and go backwards: an .evtx file that holds
// several generations of records, and an XML channel of lines put together
// from elsewhere. A subscription cut short after any number of sets and
// resumed from its bookmark in a new process delivers the rest: together,
// every record a dump shows, in file order, each once.
TEST_F(EvtStoreApiTest, ResumingAnywhereInChannelsWithIdsOutOfOrderDeliversEveryRecordOnce) {
  // The test reads the copy through the store and the original directly, so the two never share a
  // file.
  std::filesystem::copy_file(SamplesDir + "omer_ts_remoteconnmgr.evtx", FDir / "Generations.evtx");
  std::vector<std::string> generations;
  {
    TEvtxReaderOptions options;
    // EveryRecord makes the reader give every record in the file, ids repeated or not; this list
    // is the whole expected delivery.
    options.EveryRecord = true;
    TEvtxReader reader(SamplesDir + "omer_ts_remoteconnmgr.evtx", std::move(options));
    TEvtxRecord record;
    while (reader.Next(record)) generations.emplace_back(record.Xml);
  }
  ASSERT_EQ(generations.size(), 1774u);

  std::vector<std::string> forwarded;
  std::string lines;
  for (uint64_t i = 0; i < 300; ++i) {
    TNewEvent event;
    event.Provider = "P";
    event.Data = {{"Line", std::to_string(i)}};
    // Seven and fifty share no factor, so over 300 lines each id from 1 to 50 comes up six times.
    // For example, i = 7 gives 49 % 50 + 1 = 50, and i = 8 gives 56 % 50 + 1 = 7.
    forwarded.push_back(RenderNewEvent(event, (i * 7) % 50 + 1));  // 1, 8, ..., 50, 7, 14, ...
    AppendOneLine(lines, forwarded.back());
    lines += '\n';
  }
  WriteFileBytes(FDir / "Forwarded.xml", lines);

  struct TCase {
    const char* Channel;
    const std::vector<std::string>* Expected;
    size_t SetsBeforeStop;
  };
  // Stops after 1, 9 and 30 sets of fifty for the 1774 records, and after 1, 3 and 5 for the 300
  // lines, which take six sets. A record id alone would not fix a place when ids repeat; the
  // Offset kept in the saved bookmark gives it.
  const TCase cases[] = {{"Generations", &generations, 1},  {"Generations", &generations, 9},
                         {"Generations", &generations, 30}, {"Forwarded", &forwarded, 1},
                         {"Forwarded", &forwarded, 3},      {"Forwarded", &forwarded, 5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Channel << " stopped after " << c.SetsBeforeStop << " sets");
    std::vector<std::string> got;
    std::string saved;
    {
      // A fresh store for each run; the previous run's handles have all closed by the end of the
      // last loop pass.
      FApi = std::make_unique<TEvtStoreApi>(FDir.Path());
      const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(nullptr));
      const TEvtHandle subscription = Subscribe(c.Channel, nullptr, EvtSubscribeStartAtOldestRecord);
      got = Drain(subscription.get(), 50, bookmark.get(), c.SetsBeforeStop);
      saved = Render(bookmark.get(), EvtRenderBookmark);
    }
    FApi = std::make_unique<TEvtStoreApi>(FDir.Path());
    const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(saved.c_str()));
    ASSERT_NE(bookmark, nullptr);
    const TEvtHandle subscription = Subscribe(c.Channel, nullptr, EvtSubscribeStartAfterBookmark, bookmark.get());
    for (std::string& xml : Drain(subscription.get(), 50)) got.push_back(std::move(xml));
    ASSERT_EQ(got.size(), c.Expected->size());
    // Compares whole XML strings, not only ids, so each record must come back exactly as the
    // reader or RenderNewEvent gave it.
    EXPECT_TRUE(got == *c.Expected);
  }
}

TEST_F(EvtStoreApiTest, BookmarkXmlForms) {
  struct TCase {
    const char* Xml;
    uint32_t Error;  // ERROR_SUCCESS: accepted
    const char* Rendered;
  };
  const TCase cases[] = {
      {"", ERROR_SUCCESS, "<BookmarkList>\r\n</BookmarkList>"},
      {"<BookmarkList><Bookmark Channel='Security' RecordId='2226' IsCurrent='true'/></BookmarkList>", ERROR_SUCCESS,
       "<BookmarkList>\r\n  <Bookmark Channel='Security' RecordId='2226' IsCurrent='true'/>\r\n</BookmarkList>"},
      {"\xEF\xBB\xBF<BookmarkList>\n <Bookmark Channel=\"A&amp;B\" RecordId=\"18446744073709551615\" IsCurrent=\"True\"/>"
       "\n <Bookmark Channel=\"System\" RecordId=\"7\"/></BookmarkList>",
       ERROR_SUCCESS,
       "<BookmarkList>\r\n  <Bookmark Channel='A&amp;B' RecordId='18446744073709551615' IsCurrent='true'/>\r\n"
       "  <Bookmark Channel='System' RecordId='7'/>\r\n</BookmarkList>"},
      // The place of the record in its file goes along; one that cannot be read is left out.
      {"<BookmarkList><Bookmark Channel='A' RecordId='3' Offset='4096' IsCurrent='true'/><Bookmark Channel='B' "
       "RecordId='4' Offset='-1'/></BookmarkList>",
       ERROR_SUCCESS,
       "<BookmarkList>\r\n  <Bookmark Channel='A' RecordId='3' Offset='4096' IsCurrent='true'/>\r\n"
       "  <Bookmark Channel='B' RecordId='4'/>\r\n</BookmarkList>"},
      {"not xml", ERROR_XML_PARSE_ERROR, nullptr},
      {"<BookmarkList><Bookmark Channel='A' RecordId='1'/>", ERROR_XML_PARSE_ERROR, nullptr},
      {"<Bookmarks/>", ERROR_INVALID_PARAMETER, nullptr},
      {"<BookmarkList><Bookmark Channel='A' RecordId='x'/></BookmarkList>", ERROR_INVALID_PARAMETER, nullptr},
      {"<BookmarkList><Bookmark Channel='A' RecordId='18446744073709551616'/></BookmarkList>", ERROR_INVALID_PARAMETER,
       nullptr},
      {"<BookmarkList><Bookmark RecordId='1'/></BookmarkList>", ERROR_INVALID_PARAMETER, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Xml);
    const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(c.Xml));
    if (c.Error != ERROR_SUCCESS) {
      // A refused form yields no handle, and the reason is left in the thread's last error.
      EXPECT_EQ(bookmark, nullptr);
      EXPECT_EQ(TWinEvt::GetLastError(), c.Error);
      continue;
    }
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(Render(bookmark.get(), EvtRenderBookmark), c.Rendered);
  }
}

TEST_F(EvtStoreApiTest, InvalidQueryFailsTheSubscriptionWithTheQueryError) {
  Write("Application");
  // Each of these, down to a query list left unclosed, must be refused when the subscription is
  // created, not later while reading.
  for (const char* query : {"//Data", "*[contains(EventData/Data,'x')]", "<QueryList><Query>"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(FApi->EvtSubscribe(nullptr, &FSignal, "Application", query, nullptr, nullptr, nullptr,
                                 EvtSubscribeStartAtOldestRecord),
              nullptr);
    EXPECT_EQ(TWinEvt::GetLastError(), ERROR_EVT_INVALID_QUERY);
    // rfind at position 0 checks that the message begins with this text; what follows it is left
    // unchecked.
    EXPECT_EQ(TWinEvt::SysErrorMessage(ERROR_EVT_INVALID_QUERY).rfind("The specified query is invalid. (", 0), 0u);
  }
}

TEST_F(EvtStoreApiTest, QueryFiltersRecordsAndQueryListMergesChannelsByTime) {
  // Subscribed before any write; with the oldest-record start, records written later are still
  // read by the drain below.
  const TEvtHandle filtered = Subscribe("Application", "*[System[EventID=7]]", EvtSubscribeStartAtOldestRecord);
  const uint64_t base = 133540000000000000ull;
  Write("Application", 7, base + 10);
  Write("System", 7, base + 20);
  Write("Application", 8, base + 30);
  Write("Application", 7, base + 40);
  Write("System", 8, base + 35);
  // Application gets ids 1 (event 7), 2 (event 8) and 3 (event 7), so the filter passes 1 and 3.
  // The System writes go to their own file and their own ids.
  EXPECT_EQ(Ids(Drain(filtered.get())), (std::vector<uint64_t>{1, 3}));

  // Both channels in one query, the second named in lower case: Application filtered to event 7,
  // and every System record.
  const char* queryList =
      "<QueryList><Query Id='0'><Select Path='Application'>*[System[EventID=7]]</Select><Select Path='system'>*"
      "</Select></Query></QueryList>";
  const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(nullptr));
  const TEvtHandle merged = Subscribe(nullptr, queryList, EvtSubscribeStartAtOldestRecord);
  std::vector<std::string> events = Drain(merged.get(), 10, bookmark.get());
  ASSERT_EQ(events.size(), 4u);
  // Merged by creation time: Application at +10, System at +20 and +35, then Application at +40,
  // even though the System record at +35 was written after the one at +40.
  const char* order[] = {"Application", "System", "System", "Application"};
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_NE(events[i].find(std::string("<Channel>") + order[i] + "</Channel>"), std::string::npos) << i;
  // One bookmark per channel, keeping the channel name as the query spelled it. The last event
  // delivered, Application 3, is marked current.
  EXPECT_EQ(WithoutOffsets(Render(bookmark.get(), EvtRenderBookmark)),
            "<BookmarkList>\r\n  <Bookmark Channel='Application' RecordId='3' IsCurrent='true'/>\r\n  <Bookmark "
            "Channel='system' RecordId='2'/>\r\n</BookmarkList>");
  // Resuming from it reads neither channel again.
  const TEvtHandle resumed = Subscribe(nullptr, queryList, EvtSubscribeStartAfterBookmark, bookmark.get());
  EXPECT_TRUE(Drain(resumed.get()).empty());
  Write("System", 9, base + 50);
  // The new System record gets id 3 in its channel and is the only one delivered.
  EXPECT_EQ(Ids(Drain(resumed.get())), (std::vector<uint64_t>{3}));
}

TEST_F(EvtStoreApiTest, RendersProviderNameValuesWithTheTwoCallConvention) {
  Write("Application");
  const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeStartAtOldestRecord);
  EVT_HANDLE event = nullptr;
  uint32_t returned = 0;
  // One event is fetched by hand so its handle can be given to the render calls.
  ASSERT_TRUE(FApi->EvtNext(subscription.get(), 1, &event, INFINITE, 0, &returned));
  const TEvtHandle owned = Own(event);

  const char* paths[] = {"Event/System/Provider/@Name", "Event/System/Missing/@Name", "Event/System/Computer"};
  const TEvtHandle context = Own(FApi->EvtCreateRenderContext(3, paths, EvtRenderContextValues));
  ASSERT_NE(context, nullptr);
  uint32_t used = 0;
  uint32_t count = 0;
  EXPECT_FALSE(FApi->EvtRender(context.get(), event, EvtRenderEventValues, 0, nullptr, &used, &count));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Allocated in whole EVT_VARIANT units, rounded up by one, so the buffer holds at least the byte
  // count the size call reported.
  std::vector<EVT_VARIANT> buffer(used / sizeof(EVT_VARIANT) + 1);
  ASSERT_TRUE(FApi->EvtRender(context.get(), event, EvtRenderEventValues, used, buffer.data(), &used, &count));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(buffer[0].Type, EvtVarTypeString);
  EXPECT_STREQ(buffer[0].StringVal, "TestProvider");
  // A path that matches nothing still takes its slot, as a null value, so the count stays at
  // three.
  EXPECT_EQ(buffer[1].Type, EvtVarTypeNull);
  EXPECT_STREQ(buffer[2].StringVal, "host1");

  // No publisher metadata exists here: the subscriber renders plain XML.
  EXPECT_EQ(FApi->EvtOpenPublisherMetadata(nullptr, "TestProvider", nullptr, 0, 0), nullptr);
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_EVT_PUBLISHER_METADATA_NOT_FOUND);
  char text[16];
  // Message text needs publisher metadata, which this store never has, so the call fails even with
  // a buffer.
  EXPECT_FALSE(FApi->EvtFormatMessage(nullptr, event, 0, 0, nullptr, EvtFormatMessageXml, sizeof text, text, &used));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_EVT_MESSAGE_NOT_FOUND);
  const char* badPath[] = {"Event/System[1]"};
  // A path with an index step is refused when the context is built.
  EXPECT_EQ(FApi->EvtCreateRenderContext(1, badPath, EvtRenderContextValues), nullptr);
}

// A context keeps the last event's values between the size and fill calls;
// another event, an earlier one again, or a new event in a closed one's place
// must each get their own values.
TEST_F(EvtStoreApiTest, RenderedValuesBelongToTheEventAskedFor) {
  for (uint32_t id : {11u, 22u, 33u, 44u}) Write("Application", id);
  const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeStartAtOldestRecord);
  const char* paths[] = {"Event/System/EventID"};
  const TEvtHandle context = Own(FApi->EvtCreateRenderContext(1, paths, EvtRenderContextValues));
  ASSERT_NE(context, nullptr);
  // Runs both calls of the render convention with the one shared context. A failed fill or an
  // unexpected value gives "", which then shows up as a mismatch.
  const auto eventId = [&](EVT_HANDLE AEvent) -> std::string {
    uint32_t used = 0, count = 0;
    EXPECT_FALSE(FApi->EvtRender(context.get(), AEvent, EvtRenderEventValues, 0, nullptr, &used, &count));
    std::vector<EVT_VARIANT> buffer(used / sizeof(EVT_VARIANT) + 1);
    if (!FApi->EvtRender(context.get(), AEvent, EvtRenderEventValues, used, buffer.data(), &used, &count)) return "";
    return count == 1 && buffer[0].Type == EvtVarTypeString ? buffer[0].StringVal : "";
  };

  EVT_HANDLE events[2] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(FApi->EvtNext(subscription.get(), 2, events, INFINITE, 0, &returned));
  ASSERT_EQ(returned, 2u);
  EXPECT_EQ(eventId(events[0]), "11");
  EXPECT_EQ(eventId(events[1]), "22");
  // Asking for the first event again after the second must not return the second event's cached
  // value.
  EXPECT_EQ(eventId(events[0]), "11");
  // Both events are closed, so the events fetched next may reuse their addresses.
  for (EVT_HANDLE event : events) EXPECT_TRUE(FApi->EvtClose(event));

  // Freed events: the next ones may take their addresses.
  for (const char* expected : {"33", "44"}) {
    EVT_HANDLE event = nullptr;
    ASSERT_TRUE(FApi->EvtNext(subscription.get(), 1, &event, INFINITE, 0, &returned));
    EXPECT_EQ(eventId(event), expected);
    EXPECT_TRUE(FApi->EvtClose(event));
  }
}

// Values under Event/System come from the part of the event up to its System
// element; events where that cut would mislead must give what the whole
// event gives.
TEST_F(EvtStoreApiTest, SystemValuesMatchTheWholeEventWhereACutWouldMislead) {
  struct Case {
    const char* Xml;
    const char* Provider;  // nullptr: no value
  };
  const Case cases[] = {
      {"<Event><!-- </System> --><System><Provider Name='P1'/><EventRecordID>1</EventRecordID></System></Event>", "P1"},
      {"<Event><System/><EventData><Data><![CDATA[</System>]]></Data><Data><EventRecordID>2</EventRecordID></Data>"
       "</EventData><System><Provider Name='second'/></System></Event>",
       nullptr},
      {"<e:Event xmlns:e='urn:x'><e:System><e:Provider Name='P3'/><e:EventRecordID>3</e:EventRecordID></e:System>"
       "</e:Event><EventRecordID>3</EventRecordID>",
       "P3"},
      {"<Event><Wrapper><System><Provider Name='inner'/></System></Wrapper><System><Provider Name='P4'/>"
       "<EventRecordID>4</EventRecordID></System></Event>",
       "P4"},
      {"<Event><System><Provider Name='P5'/><EventRecordID>5</EventRecordID></System><EventData><Data>x</Data>"
       "</EventData></Event>",
       "P5"},
  };
  std::string lines;
  // One event per line, so the XML channel reads each case as one record.
  for (const Case& test : cases) lines += std::string(test.Xml) + "\n";
  WriteFileBytes(FDir / "Application.xml", lines);
  const TEvtHandle subscription = Subscribe("Application", nullptr, EvtSubscribeStartAtOldestRecord);
  const char* paths[] = {"Event/System/Provider/@Name"};
  const TEvtHandle context = Own(FApi->EvtCreateRenderContext(1, paths, EvtRenderContextValues));
  ASSERT_NE(context, nullptr);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Xml);
    EVT_HANDLE event = nullptr;
    uint32_t returned = 0;
    ASSERT_TRUE(FApi->EvtNext(subscription.get(), 1, &event, INFINITE, 0, &returned));
    const TEvtHandle owned = Own(event);
    // Sixteen variants are enough for one value, so this test makes a single render call without
    // the size call.
    std::vector<EVT_VARIANT> buffer(16);
    uint32_t used = 0, count = 0;
    ASSERT_TRUE(FApi->EvtRender(context.get(), event, EvtRenderEventValues,
                                static_cast<uint32_t>(buffer.size() * sizeof(EVT_VARIANT)), buffer.data(), &used,
                                &count));
    ASSERT_EQ(count, 1u);
    if (test.Provider == nullptr) {
      EXPECT_EQ(buffer[0].Type, EvtVarTypeNull);
    } else {
      ASSERT_EQ(buffer[0].Type, EvtVarTypeString);
      EXPECT_STREQ(buffer[0].StringVal, test.Provider);
    }
  }
}

TEST_F(EvtStoreApiTest, EnumeratesChannelsOfTheSessionAndNoPublishers) {
  Write("Application");
  // A Sysmon sample stored under its encoded file name must be listed with '/' in place of "%4".
  WriteFileBytes(FDir / "Microsoft-Windows-Sysmon%4Operational.evtx", ReadFileBytes(SamplesDir + "omer_sysmon.evtx"));
  // A file of another kind and a subfolder are in the root but must not appear among the local
  // channels.
  WriteFileBytes(FDir / "notes.txt", "not a channel");
  std::filesystem::create_directory(FDir / "srv01");
  WriteFileBytes(FDir / "srv01" / "Security.xml", "");

  auto names = [&](EVT_HANDLE ASession) {
    const TEvtHandle channels = Own(FApi->EvtOpenChannelEnum(ASession, 0));
    std::vector<std::string> result;
    while (true) {
      uint32_t used = 0;
      // The first call asks only for the size. Any error other than ERROR_INSUFFICIENT_BUFFER ends
      // the loop, and the check after the loop requires it to be ERROR_NO_MORE_ITEMS.
      if (!FApi->EvtNextChannelPath(channels.get(), 0, nullptr, &used)) {
        if (TWinEvt::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
      }
      std::string name(used, '\0');
      EXPECT_TRUE(FApi->EvtNextChannelPath(channels.get(), used, name.data(), &used));
      // The size includes the terminating NUL, which is cut off here.
      result.push_back(name.substr(0, used - 1));
    }
    EXPECT_EQ(TWinEvt::GetLastError(), ERROR_NO_MORE_ITEMS);
    return result;
  };
  EXPECT_EQ(names(nullptr), (std::vector<std::string>{"Application", "Microsoft-Windows-Sysmon/Operational"}));

  EVT_RPC_LOGIN login;
  login.Server = "srv01";
  login.User = "svc";
  login.Domain = "CORP";
  // The remote session's server name selects the subfolder of that name, so its channel list holds
  // only that folder's files.
  const TEvtHandle remote = Own(FApi->EvtOpenSession(EvtRpcLogin, &login, 0, 0));
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(names(remote.get()), (std::vector<std::string>{"Security"}));

  // A server with no folder, a parent step and a name containing a slash are all refused as an
  // unreachable server, so a session cannot name a folder outside the root.
  for (const char* server : {"nohost", "..", "a/b"}) {
    login.Server = server;
    EXPECT_EQ(FApi->EvtOpenSession(EvtRpcLogin, &login, 0, 0), nullptr) << server;
    EXPECT_EQ(TWinEvt::GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  }

  const TEvtHandle publishers = Own(FApi->EvtOpenPublisherEnum(nullptr, 0));
  uint32_t used = 0;
  // The publisher list is empty from the start: the first call already reports no more items.
  EXPECT_FALSE(FApi->EvtNextPublisherId(publishers.get(), 0, nullptr, &used));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST_F(EvtStoreApiTest, RemoteSessionSubscribesToTheComputersFolder) {
  std::filesystem::create_directory(FDir / "srv01");
  TNewEvent event;
  event.Provider = "P";
  TXmlChannel::Append(FDir / "srv01" / "Security.xml", event);
  TXmlChannel::Append(FDir / "srv01" / "Security.xml", event);
  // A local channel of the same name with one record, to show it is not what the remote
  // subscription reads.
  Write("Security");  // the local computer's channel of the same name

  EVT_RPC_LOGIN login;
  login.Server = "srv01";
  const TEvtHandle session = Own(FApi->EvtOpenSession(EvtRpcLogin, &login, 0, 0));
  const TEvtHandle subscription = Subscribe("Security", nullptr, EvtSubscribeStartAtOldestRecord, nullptr, session.get());
  // Two records, which are exactly the two in srv01's Security.xml.
  EXPECT_EQ(Drain(subscription.get()).size(), 2u);
}

// EvtGetLogInfo of each kind of channel: the oldest record's id and the
// count by ids, so that oldest + count - 1 is the newest record's id.
TEST_F(EvtStoreApiTest, LogInfoGivesTheOldestAndTheNewestRecordOfAChannel) {
  std::filesystem::copy_file(GrowingSample, FDir / "System.evtx");
  for (int i = 0; i < 5; ++i) Write("Application");
  const auto lineWithId = [](uint64_t AId) {
    TNewEvent event;
    event.Provider = "P";
    std::string text;
    AppendOneLine(text, RenderNewEvent(event, AId));
    return text + "\n";
  };
  // One-line records with explicit ids, used to build files whose ids do not follow file order.
  const std::string line = lineWithId(9);
  const std::string earlier = lineWithId(3);
  // Ids going backwards; a last line still being written does not count.
  WriteFileBytes(FDir / "Backwards.xml", line + earlier + "<Event><System><EventRecordID>77</EventRecordID>");
  // Over 64 KiB of lines without an id after the last record.
  WriteFileBytes(FDir / "Padded.xml", line + earlier + std::string(3000, '\n') + std::string(70000, 'x') + "\n");
  WriteFileBytes(FDir / "Empty.xml", "");

  struct TCase {
    const char* Channel;
    uint64_t Oldest;
    uint64_t Count;
  };
  const TCase cases[] = {{"System", 1, 733},  {"Application", 1, 5}, {"Backwards", 3, 1},
                         {"Padded", 3, 1},    {"Empty", 0, 0},       {"NotThereYet", 0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Channel);
    const TEvtHandle log = Own(FApi->EvtOpenLog(nullptr, c.Channel, EvtOpenChannelPath));
    ASSERT_NE(log, nullptr) << TWinEvt::SysErrorMessage(TWinEvt::GetLastError());
    const auto figure = [&](EVT_LOG_PROPERTY_ID AProperty) {
      EVT_VARIANT value{};
      uint32_t used = 0;
      EXPECT_TRUE(FApi->EvtGetLogInfo(log.get(), AProperty, sizeof value, &value, &used));
      EXPECT_EQ(used, sizeof value);
      EXPECT_EQ(value.Type, EvtVarTypeUInt64);
      return value.UInt64Val;
    };
    EXPECT_EQ(figure(EvtLogOldestRecordNumber), c.Oldest);
    EXPECT_EQ(figure(EvtLogNumberOfLogRecords), c.Count);
  }

  // The figures are those of the file at the call.
  const TEvtHandle log = Own(FApi->EvtOpenLog(nullptr, "Application", EvtOpenChannelPath));
  EXPECT_EQ(Write("Application"), 6u);
  EVT_VARIANT value{};
  uint32_t used = 0;
  ASSERT_TRUE(FApi->EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof value, &value, &used));
  EXPECT_EQ(value.UInt64Val, 6u);
  ASSERT_TRUE(FApi->EvtGetLogInfo(log.get(), EvtLogFileSize, sizeof value, &value, &used));
  EXPECT_EQ(value.UInt64Val, std::filesystem::file_size(FDir / "Application.xml"));
  // EvtOpenFilePath takes a full path to a file outside the channel naming; a relative path is
  // refused below.
  const TEvtHandle byPath = Own(FApi->EvtOpenLog(nullptr, (FDir / "System.evtx").string().c_str(), EvtOpenFilePath));
  ASSERT_TRUE(FApi->EvtGetLogInfo(byPath.get(), EvtLogNumberOfLogRecords, sizeof value, &value, &used));
  EXPECT_EQ(value.UInt64Val, 733u);

  // Refusals: a short buffer (with the size needed), a property not
  // offered, a handle of another kind, a relative file path.
  EXPECT_FALSE(FApi->EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof value - 1, &value, &used));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Even on refusal, used reports the size of one EVT_VARIANT, the buffer needed.
  EXPECT_EQ(used, sizeof value);
  EXPECT_FALSE(FApi->EvtGetLogInfo(log.get(), 7, sizeof value, &value, &used));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_NOT_SUPPORTED);
  const TEvtHandle bookmark = Own(FApi->EvtCreateBookmark(nullptr));
  EXPECT_FALSE(FApi->EvtGetLogInfo(bookmark.get(), EvtLogNumberOfLogRecords, sizeof value, &value, &used));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FApi->EvtOpenLog(nullptr, "System.evtx", EvtOpenFilePath), nullptr);
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(EvtStoreApiTest, HandlesAndArgumentsAreChecked) {
  EVT_HANDLE events[4];
  // Starts at 7 so the check below shows that a failed call sets the count to zero.
  uint32_t returned = 7;
  EXPECT_FALSE(FApi->EvtNext(nullptr, 4, events, INFINITE, 0, &returned));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(returned, 0u);

  Write("Application");
  // A raw handle rather than an owned one, because this test closes it by hand, twice.
  EVT_HANDLE subscription = FApi->EvtSubscribe(nullptr, &FSignal, "Application", nullptr, nullptr, nullptr, nullptr,
                                               EvtSubscribeStartAtOldestRecord);
  ASSERT_NE(subscription, nullptr);
  EXPECT_FALSE(FApi->EvtNext(subscription, 0, events, INFINITE, 0, &returned));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_PARAMETER);
  // A handle of the wrong kind, and a closed one.
  EXPECT_FALSE(FApi->EvtUpdateBookmark(subscription, subscription));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(FApi->EvtClose(subscription));
  EXPECT_FALSE(FApi->EvtClose(subscription));
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_HANDLE);

  // Starting after a bookmark with no bookmark given is refused as an invalid argument.
  EXPECT_EQ(FApi->EvtSubscribe(nullptr, &FSignal, "Application", nullptr, nullptr, nullptr, nullptr,
                               EvtSubscribeStartAfterBookmark),
            nullptr);
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FApi->EvtSubscribe(nullptr, &FSignal, "", nullptr, nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents),
            nullptr);
  EXPECT_EQ(TWinEvt::GetLastError(), ERROR_EVT_INVALID_CHANNEL_PATH);

  // The last error belongs to the thread that failed.
  std::thread([] { EXPECT_EQ(TWinEvt::GetLastError(), ERROR_SUCCESS); }).join();
}

TEST_F(EvtStoreApiTest, ClosingASubscriptionWhileAnotherThreadReadsIsSafe) {
  for (int i = 0; i < 200; ++i) Write("Application");
  EVT_HANDLE subscription = FApi->EvtSubscribe(nullptr, &FSignal, "Application", nullptr, nullptr, nullptr, nullptr,
                                               EvtSubscribeStartAtOldestRecord);
  std::atomic<bool> closed{false};
  // Reads in sets of three and closes each event, until the subscription is closed under it or
  // runs out of records.
  std::thread reader([&] {
    EVT_HANDLE events[3];
    uint32_t returned = 0;
    while (FApi->EvtNext(subscription, 3, events, INFINITE, 0, &returned))
      for (uint32_t i = 0; i < returned; ++i) (void)FApi->EvtClose(events[i]);
    const uint32_t error = TWinEvt::GetLastError();
    // Either ending is accepted: closed between or during calls gives ERROR_INVALID_HANDLE, and
    // draining all 200 records before the close gives ERROR_NO_MORE_ITEMS.
    EXPECT_TRUE(error == ERROR_INVALID_HANDLE || error == ERROR_NO_MORE_ITEMS) << error;
    closed = true;
  });
  EXPECT_TRUE(FApi->EvtClose(subscription));
  reader.join();
  EXPECT_TRUE(closed);
}

TEST(WinEvtLoadTest, ConcurrentLoadsShareOneInstance) {
  TWinEvt* loaded[2] = {};
  // Two threads call Load at the same time, and both must get the same non-null instance; a later
  // call must return it again.
  std::thread other([&] { loaded[1] = TWinEvt::Load(); });
  loaded[0] = TWinEvt::Load();
  other.join();
  EXPECT_NE(loaded[0], nullptr);
  EXPECT_EQ(loaded[0], loaded[1]);
  EXPECT_EQ(TWinEvt::Load(), loaded[0]);
}

class ChannelWatcherTest : public testing::Test {
 protected:
  test::TempDir FDir;
  // Counts the watcher's callbacks; atomic because the test thread reads it while the callback may
  // run on another thread.
  std::atomic<int> FCalls{0};
};

TEST_F(ChannelWatcherTest, PollingFindsChangesWithoutInotify) {
  TChannelWatcher::TOptions options;
  // Without inotify the watcher only polls, every 5 ms here.
  options.UseInotify = false;
  options.PollInterval = std::chrono::milliseconds(5);
  TChannelWatcher watcher(TChannelStore(FDir.Path()), {"Application"}, [&] { ++FCalls; }, options);
  // Watching reports a notifying watch, so it stays false in polling mode even though the folder
  // exists.
  EXPECT_FALSE(watcher.Watching());
  const int before = FCalls.load();
  WriteFileBytes(FDir / "Application.xml", "a\n");
  // Both the file's creation and the append after it must each bring at least one callback.
  EXPECT_TRUE(WaitUntil([&] { return FCalls.load() > before; }));
  const int afterCreate = FCalls.load();
  WriteFileBytes(FDir / "Application.xml", "b\n", true);
  EXPECT_TRUE(WaitUntil([&] { return FCalls.load() > afterCreate; }));
}

TEST_F(ChannelWatcherTest, FolderCreatedLaterIsWatchedOnceItExists) {
  // Folder notifications are needed for Watching to turn true, so on systems that only poll the
  // test is skipped.
  if (!TDirectoryWatch::Notifies()) GTEST_SKIP() << "this system's folder watch only polls";
  TChannelWatcher::TOptions options;
  options.PollInterval = std::chrono::milliseconds(5);
  const std::filesystem::path root = FDir / "EventLogs";
  // One channel name inside a root that does not exist yet, and one file path outside that root.
  TChannelWatcher watcher(TChannelStore(root), {"Application", (FDir / "archive.evtx").string()}, [&] { ++FCalls; },
                          options);
  EXPECT_FALSE(watcher.Watching());
  std::filesystem::create_directory(root);
  // The watch must begin by itself once the root folder is created.
  EXPECT_TRUE(WaitUntil([&] { return watcher.Watching(); }));
  const int before = FCalls.load();
  // An upper-case file name still counts as the Application channel.
  WriteFileBytes(root / "APPLICATION.xml", "a\n");
  EXPECT_TRUE(WaitUntil([&] { return FCalls.load() > before; }));
  const int afterRoot = FCalls.load();
  // A change to the file given by path, outside the root, must bring a callback too.
  WriteFileBytes(FDir / "archive.evtx", "x");
  EXPECT_TRUE(WaitUntil([&] { return FCalls.load() > afterRoot; }));
}

}  // namespace
}  // namespace zor
