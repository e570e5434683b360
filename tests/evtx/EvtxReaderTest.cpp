// The EVTX reader over the real sample logs: Windows' own rendering, record
// counts, well-formed XML, damaged bytes, positions and growing files.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "evtx/EvtxReader.h"
#include "platform/ProcessFigures.h"
#include "support/EvtxBuilder.h"
#include "support/TempDir.h"

namespace zor {
namespace {

// Build-defined base path with a trailing slash, so a sample's file name can be appended directly.
const std::string SamplesDir = std::string(ZOR_SHARED_DIR) + "/evtx-samples/";

// The whole file as bytes. A file that cannot be opened gives an empty vector, because the
// iterator then equals the end iterator at once.
std::vector<uint8_t> ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file is truncated, so each write to the same path replaces every byte of the earlier copy,
// not just a prefix.
void WriteBytes(const std::filesystem::path& APath, const std::vector<uint8_t>& ABytes) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

// Ids, Offsets and Xml run in parallel: index i of each describes the same record. Issues keep the
// order in which the reader reported them.
struct TReadResult {
  std::vector<uint64_t> Ids;
  std::vector<uint64_t> Offsets;
  std::vector<std::string> Xml;
  std::vector<TEvtxIssue> Issues;
  // Matches both the kind and the exact file offset, so a test pins down where the reader located
  // the damage, not only that it noticed.
  bool HasIssue(TEvtxIssueKind AKind, uint64_t AOffset) const {
    return std::any_of(Issues.begin(), Issues.end(),
                       [&](const TEvtxIssue& i) { return i.Kind == AKind && i.FileOffset == AOffset; });
  }
};

// Options arrive by value and OnIssue is overwritten with a collector, so any handler a caller set
// is replaced. The same record object is passed to every Next, so each field is copied out before
// the next call.
TReadResult ReadAll(const std::string& APath, TEvtxReaderOptions AOptions = {}) {
  TReadResult result;
  // Capturing result by reference is sound: the reader that calls this lambda is destroyed before
  // ReadAll returns.
  AOptions.OnIssue = [&](const TEvtxIssue& AIssue) { result.Issues.push_back(AIssue); };
  TEvtxReader reader(APath, std::move(AOptions));
  TEvtxRecord record;
  while (reader.Next(record)) {
    result.Ids.push_back(record.RecordId);
    result.Offsets.push_back(record.FileOffset);
    result.Xml.emplace_back(record.Xml);
  }
  return result;
}

// Joins issue messages one per line for failure output; it is empty when nothing was reported.
std::string IssueText(const std::vector<TEvtxIssue>& AIssues) {
  std::string text;
  for (const auto& i : AIssues) text += i.Message + "\n";
  return text;
}

// The reference file holds Windows' rendering with one record per line. Only the first five lines
// are compared here; the dump test below compares all of them.
TEST(EvtxReaderTest, FirstRecordsRenderExactlyAsWindows) {
  const TReadResult r = ReadAll(SamplesDir + "pyevtx_system.evtx");
  std::ifstream expected(SamplesDir + "pyevtx_system.windows.xml");
  std::string line;
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(std::getline(expected, line));
    // Stops with a clear failure if the reader produced fewer than five records, instead of
    // indexing past the end.
    ASSERT_LT(i, r.Xml.size());
    EXPECT_EQ(line, r.Xml[i]) << "record " << i;
  }
}

TEST(EvtxReaderTest, LegacyProfileWritesNineDigitsAndUpperCaseGuids) {
  TEvtxReaderOptions options;
  options.Profile = TEvtxRenderProfile::erpLegacy;
  const TReadResult legacy = ReadAll(SamplesDir + "omer_security.evtx", options);
  const TReadResult current = ReadAll(SamplesDir + "omer_security.evtx");
  ASSERT_FALSE(legacy.Xml.empty());
  // The current profile writes GUID hex digits in lower case; the legacy assertion below expects
  // the same GUID in upper case.
  EXPECT_NE(current.Xml[0].find("Guid='{54849625-5478-4994-a5ba-3e3b0328c30d}'"), std::string::npos) << current.Xml[0];
  EXPECT_NE(legacy.Xml[0].find("Guid='{54849625-5478-4994-A5BA-3E3B0328C30D}'"), std::string::npos) << legacy.Xml[0];
  // Seven fraction digits followed by a literal "00", e.g. ".123456700Z". The seven pattern
  // requires Z straight after seven digits, e.g. ".1234567Z", so neither pattern matches the other
  // profile's output.
  const std::regex nine("SystemTime='\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{7}00Z'");
  const std::regex seven("SystemTime='\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{7}Z'");
  EXPECT_TRUE(std::regex_search(legacy.Xml[0], nine)) << legacy.Xml[0];
  EXPECT_TRUE(std::regex_search(current.Xml[0], seven)) << current.Xml[0];
}

struct TSample {
  const char* File;
  size_t Records;  // what a complete parser finds (the samples' evtxinfo counts)
};

// Expected counts include the samples with damaged chunks, checksums or strings named in their
// files; each must still yield its full count.
const TSample Samples[] = {
    {"dbc_application_many.evtx", 2216},          {"dbc_powershell_obfuscation_many.evtx", 302},
    {"dbc_wmi_activity.evtx", 901},               {"eas_bits_client.evtx", 1537},
    {"eas_defender_1116_1117.evtx", 11},          {"eas_etw_rpc_no_channel.evtx", 415},
    {"eas_powershell_4104.evtx", 4},              {"eas_sysmon_uacme.evtx", 530},
    {"mdec_application_sqlserver.evtx", 72},      {"mdec_defender_health.evtx", 455},
    {"mdec_dns_server.evtx", 3},                  {"mdec_powershell_wmi_registry.evtx", 132},
    {"mdec_ps_pipeshell.evtx", 30},               {"mdec_security_firewall_disabled.evtx", 998},
    {"mdec_system_service_install.evtx", 733},    {"omer_application_no_crc32.evtx", 17},
    {"omer_bad_chunk_magic.evtx", 267},           {"omer_capi2.evtx", 340},
    {"omer_grouppolicy_irregular_bool.evtx", 3028}, {"omer_hello_for_business.evtx", 5},
    {"omer_msexchange_wec.evtx", 1},              {"omer_rdpcorets.evtx", 1910},
    {"omer_security.evtx", 2261},                 {"omer_security_bad_string_cache.evtx", 2261},
    {"omer_security_size_t.evtx", 636},           {"omer_shell_core.evtx", 1146},
    {"omer_sysmon.evtx", 358},                    {"omer_system.evtx", 1881},
    {"omer_system_zero_data_size.evtx", 335},     {"omer_ts_remoteconnmgr.evtx", 1774},
    {"pyevtx_dns_malformed.evtx", 5},             {"pyevtx_sysmon_issue43.evtx", 1730},
    {"pyevtx_system.evtx", 1601},                 {"sigma_taskscheduler.evtx", 1},
};

class EvtxSampleTest : public testing::TestWithParam<TSample> {};

// EveryRecord is set so the count can be compared with a complete parser's count. The default mode
// is checked for order and uniqueness further down.
TEST_P(EvtxSampleTest, EveryRecordIsReadAsWellFormedEventXml) {
  TEvtxReaderOptions options;
  options.EveryRecord = true;
  const TReadResult r = ReadAll(SamplesDir + GetParam().File, options);
  // On a count mismatch the collected issue messages are printed, which usually tell where records
  // were lost.
  EXPECT_EQ(r.Ids.size(), GetParam().Records) << IssueText(r.Issues);
  for (size_t i = 0; i < r.Xml.size(); ++i) {
    std::string line;
    // AppendOneLine turns CR and LF into character references, so each record must come out as a
    // single line; the next assertion checks that none survive.
    AppendOneLine(line, r.Xml[i]);
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
    pugi::xml_document doc;
    // Parsed as UTF-8. A failure reports the record id, pugixml's description and the byte offset
    // within the line.
    const pugi::xml_parse_result parsed = doc.load_buffer(line.data(), line.size(), pugi::parse_default, pugi::encoding_utf8);
    ASSERT_TRUE(parsed) << "record " << r.Ids[i] << ": " << parsed.description() << " at " << parsed.offset << "\n" << line;
    // The root element must be Event, and Event must hold System with a Provider child; any other
    // root fails here.
    ASSERT_STREQ(doc.first_child().name(), "Event") << line;
    ASSERT_TRUE(doc.child("Event").child("System").child("Provider")) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, EvtxSampleTest, testing::ValuesIn(Samples),
                         [](const testing::TestParamInfo<TSample>& AInfo) {
                           // The test name is the file name up to its first dot, e.g.
                           // "omer_security" from "omer_security.evtx". gtest needs these to be
                           // unique and made of letters, digits and underscores.
                           std::string name = AInfo.param.File;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

TEST(EvtxReaderTest, FollowingModeDeliversIdsInIncreasingOrderOnce) {
  // A recovered file whose chunks hold identifiers from several generations.
  const TReadResult r = ReadAll(SamplesDir + "omer_ts_remoteconnmgr.evtx");
  ASSERT_FALSE(r.Ids.empty());
  // Sorted alone would allow repeats. Together with the adjacent_find check (no two equal
  // neighbours), the ids must be strictly increasing, so each is delivered once.
  EXPECT_TRUE(std::is_sorted(r.Ids.begin(), r.Ids.end()));
  EXPECT_EQ(std::adjacent_find(r.Ids.begin(), r.Ids.end()), r.Ids.end());
}

TEST(EvtxReaderTest, MissingOrForeignFileIsAFileError) {
  test::TempDir dir;
  // Four ways to be refused: a missing path, 8192 bytes of text, only eight bytes (the signature
  // without a header), and a directory.
  EXPECT_THROW(TEvtxReader((dir / "missing.evtx").string()), EEvtxFileError);
  WriteBytes(dir / "text.evtx", std::vector<uint8_t>(8192, 'x'));
  EXPECT_THROW(TEvtxReader((dir / "text.evtx").string()), EEvtxFileError);
  WriteBytes(dir / "short.evtx", {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0});
  EXPECT_THROW(TEvtxReader((dir / "short.evtx").string()), EEvtxFileError);
  EXPECT_THROW(TEvtxReader(dir.Path().string()), EEvtxFileError);
  // A reader that fails to open leaves no file descriptor behind.
  auto openFiles = [] { return TProcessFigures::Read().OpenFiles; };
  // The process's open-file figure, taken before the repeated failures below.
  const auto before = openFiles();
  // Fifty failed opens: a single leaked descriptor per attempt would raise the figure by 50, and
  // the comparison would fail.
  for (int i = 0; i < 50; ++i) EXPECT_THROW(TEvtxReader((dir / "text.evtx").string()), EEvtxFileError);
  EXPECT_EQ(openFiles(), before);
}

// Damaged copies of a clean multi-chunk sample (LevelDB style: exact bytes).
class EvtxDamageTest : public testing::Test {
 protected:
  // A clean read with no issues is required, so every issue in a damage test comes from the bytes
  // the test changed.
  void SetUp() override {
    FBytes = ReadBytes(SamplesDir + "pyevtx_system.evtx");
    // The sample must extend past the 4096-byte header and three 65536-byte chunk slots, since the
    // tests address chunks 0 to 2 and ChunkOffset(3).
    ASSERT_GT(FBytes.size(), 4096u + 3 * 65536u);
    FClean = ReadAll(SamplesDir + "pyevtx_system.evtx");
    ASSERT_TRUE(FClean.Issues.empty()) << IssueText(FClean.Issues);
  }
  // Points into FBytes, so it is valid only until FBytes is reassigned or resized.
  uint8_t* Chunk(size_t AIndex) { return FBytes.data() + 4096 + AIndex * 65536; }
  // Chunk slots follow the 4096-byte header at 65536-byte steps, e.g. index 1 gives 4096 + 65536 =
  // 69632.
  static uint64_t ChunkOffset(size_t AIndex) { return 4096 + AIndex * 65536; }
  // Counts clean records whose offset lies in [ChunkOffset(AIndex), ChunkOffset(AIndex + 1)).
  size_t CleanCountIn(size_t AIndex) const {
    return static_cast<size_t>(std::count_if(FClean.Offsets.begin(), FClean.Offsets.end(), [&](uint64_t o) {
      return o >= ChunkOffset(AIndex) && o < ChunkOffset(AIndex + 1);
    }));
  }
  // Each call rewrites the same damaged.evtx from the current FBytes, so a case sees only its own
  // damage.
  TReadResult Read(TEvtxReaderOptions AOptions = {}) {
    const auto path = FDir / "damaged.evtx";
    WriteBytes(path, FBytes);
    return ReadAll(path.string(), std::move(AOptions));
  }
  // Offset of the ANth record (0-based) of chunk AIndex, from the clean read.
  uint64_t RecordOffset(size_t AIndex, size_t ANth) const {
    // seen advances only for records inside the chunk, and the post-increment compares before
    // counting, so ANth 0 returns the first. No record lies at offset 0, which lies inside the
    // file header, so 0 is returned when the chunk has fewer than ANth + 1 records.
    size_t seen = 0;
    for (uint64_t o : FClean.Offsets) {
      if (o >= ChunkOffset(AIndex) && o < ChunkOffset(AIndex + 1) && seen++ == ANth) return o;
    }
    return 0;
  }

  test::TempDir FDir;
  std::vector<uint8_t> FBytes;
  TReadResult FClean;
};

TEST_F(EvtxDamageTest, BadChunkSignatureSkipsOnlyThatChunk) {
  // Flips one bit in the fourth byte of chunk 1, inside its signature. The test expects the whole
  // chunk to be skipped.
  Chunk(1)[3] ^= 0x20;
  const TReadResult r = Read();
  EXPECT_TRUE(r.HasIssue(TEvtxIssueKind::eikChunkSkipped, ChunkOffset(1))) << IssueText(r.Issues);
  // Only chunk 1's records are lost, and the last id still matches, so chunk 2 onwards is read.
  EXPECT_EQ(r.Ids.size(), FClean.Ids.size() - CleanCountIn(1));
  EXPECT_EQ(r.Ids.back(), FClean.Ids.back());
}

TEST_F(EvtxDamageTest, ChecksumMismatchesAreReportedAndRecordsStillRead) {
  struct TCase {
    const char* Name;
    size_t Offset;  // in chunk 0
    bool FixHeader;
    const char* Message;
  } cases[] = {
      {"records checksum", 0x34, true, "records checksum"},
      {"header checksum", 0x40, false, "header checksum"},
  };
  // Each case starts again from the clean bytes, so the first case's damage does not leak into the
  // second.
  const std::vector<uint8_t> clean = FBytes;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FBytes = clean;
    Chunk(0)[c.Offset] ^= 0x01;
    // Recomputes the header checksum over bytes 0..0x78 and 0x80..0x200 of the chunk and stores it
    // at 0x7C. Only the records checksum then disagrees, and the message must name it.
    if (c.FixHeader) test::PutU32(Chunk(0) + 0x7C, Crc32(Chunk(0) + 0x80, 0x180, Crc32(Chunk(0), 0x78)));
    const TReadResult r = Read();
    ASSERT_TRUE(r.HasIssue(TEvtxIssueKind::eikChecksum, ChunkOffset(0))) << IssueText(r.Issues);
    EXPECT_NE(IssueText(r.Issues).find(c.Message), std::string::npos) << IssueText(r.Issues);
    // A checksum mismatch is only reported: every record still comes out with the same XML.
    EXPECT_EQ(r.Xml, FClean.Xml);
    TEvtxReaderOptions unchecked;
    unchecked.VerifyChecksums = false;
    // With verification off, the same damage gives no issue at all.
    EXPECT_TRUE(Read(unchecked).Issues.empty());
  }
}

TEST_F(EvtxDamageTest, DamagedRecordHeaderEndsTheChunkWalkOnly) {
  const uint64_t third = RecordOffset(0, 2);
  ASSERT_NE(third, 0u);
  // The record's size, read from the four bytes after its first four.
  const uint32_t size = test::GetU32(FBytes.data() + third + 4);
  FBytes[third + size - 4] ^= 0x08;  // the size copy
  // Checksums are recomputed so that the record damage, not a checksum mismatch, is what the
  // reader meets.
  test::FixChunkChecksums(Chunk(0));
  const TReadResult r = Read();
  EXPECT_TRUE(r.HasIssue(TEvtxIssueKind::eikRecordsCut, third)) << IssueText(r.Issues);
  // The first two records of chunk 0 survive and the rest of that chunk is dropped. With 100
  // records in chunk 0, the read gives the clean total minus 98.
  EXPECT_EQ(r.Ids.size(), FClean.Ids.size() - CleanCountIn(0) + 2);
  EXPECT_EQ(r.Ids[0], FClean.Ids[0]);
  // Index 2 must be the first record of chunk 1, showing the walk resumed at the next chunk.
  EXPECT_EQ(r.Ids[2], FClean.Ids[CleanCountIn(0)]);
}

TEST_F(EvtxDamageTest, BadOffsetsInsideBinaryXmlSkipTheRecordOnly) {
  // First record of chunk 1: fragment header (4), instance token (2), template id (4),
  // then the definition offset; the definition follows inline, its body starts
  // 24 bytes later with a fragment header and the root element.
  const uint64_t record = RecordOffset(1, 0);
  // record + 34: the record header (24) plus the fragment header, instance token and template id.
  const size_t definitionOffset = record + 24 + 4 + 2 + 4;
  // 39 bytes past definitionOffset, following the layout in the comment above, to the root
  // element's name offset.
  const size_t rootNameOffset = definitionOffset + 4 + 24 + 4 + 1 + 2 + 4;
  struct TCase {
    const char* Name;
    size_t At;
    uint32_t Value;
    bool SharedTemplate;  // the damage is in a definition later records of the chunk use too
  } cases[] = {
      {"template definition past the chunk", definitionOffset, 0xFFFFFF00u, false},
      {"template definition at the end of the chunk", definitionOffset, 65530u, false},
      {"element name past the chunk", rootNameOffset, 0x7FFFFFF0u, true},
      {"element name at the end of the chunk", rootNameOffset, 65528u, true},
  };
  const std::vector<uint8_t> clean = FBytes;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FBytes = clean;
    // Huge values point past the chunk; 65530 and 65528 fall inside it but leave too few bytes to
    // read there.
    test::PutU32(FBytes.data() + c.At, c.Value);
    // Chunk 1's checksums are redone so the bad offset itself is what gets reported.
    test::FixChunkChecksums(Chunk(1));
    const TReadResult r = Read();
    ASSERT_FALSE(r.Issues.empty());
    if (!c.SharedTemplate) {
      // Damage to a definition that later records share may skip several records. Otherwise
      // exactly one record must go.
      EXPECT_EQ(r.Issues.size(), 1u) << IssueText(r.Issues);
    }
    for (const TEvtxIssue& issue : r.Issues) {
      EXPECT_EQ(issue.Kind, TEvtxIssueKind::eikRecordSkipped) << issue.Message;
      EXPECT_GE(issue.FileOffset, ChunkOffset(1));
      EXPECT_LT(issue.FileOffset, ChunkOffset(2));
    }
    // The first issue names chunk 1's first record, whose id sits at index CleanCountIn(0) of the
    // clean ids because chunk 0's records come first.
    EXPECT_EQ(r.Issues[0].RecordId, FClean.Ids[CleanCountIn(0)]);
    // Each issue accounts for exactly one missing record, and the last record is still read.
    EXPECT_EQ(r.Ids.size(), FClean.Ids.size() - r.Issues.size());
    EXPECT_EQ(r.Ids.back(), FClean.Ids.back());
  }
}

TEST_F(EvtxDamageTest, TruncatedFileReadsUpToTheCut) {
  // Seven bytes into the eleventh record (index 10) of chunk 1.
  const uint64_t cut = RecordOffset(1, 10) + 7;
  FBytes.resize(cut);
  const TReadResult r = Read();
  EXPECT_TRUE(r.HasIssue(TEvtxIssueKind::eikRecordsCut, ChunkOffset(1))) << IssueText(r.Issues);
  // All of chunk 0 plus the ten whole records of chunk 1 before the cut.
  EXPECT_EQ(r.Ids.size(), CleanCountIn(0) + 10);
}

TEST_F(EvtxDamageTest, WrappedLogIsReadOldestFirst) {
  // Move the first chunk to the slot after the others, as a circular log leaves it.
  size_t used = 0;
  while (CleanCountIn(used) > 0) ++used;
  // used is the number of leading chunk slots holding records; the loop stops at the first empty
  // slot.
  ASSERT_GE(used, 3u);
  std::vector<uint8_t> first(Chunk(0), Chunk(0) + 65536);
  // Overlapping copy toward lower addresses, which std::copy allows because Chunk(0) lies outside
  // [Chunk(1), Chunk(used)). With used 5 the slots then hold old chunks 1,2,3,4,0.
  std::copy(Chunk(1), Chunk(used), Chunk(0));
  std::copy(first.begin(), first.end(), Chunk(used - 1));
  const TReadResult r = Read();
  // The ids must equal the clean order, so output order cannot follow slot order.
  EXPECT_EQ(r.Ids, FClean.Ids);
}

TEST_F(EvtxDamageTest, StartsAfterAGivenRecord) {
  // Id of the fourth record of chunk 2.
  const uint64_t after = FClean.Ids[CleanCountIn(0) + CleanCountIn(1) + 3];
  TEvtxReaderOptions options;
  options.StartAfterRecordId = after;
  const TReadResult r = Read(options);
  ASSERT_FALSE(r.Ids.empty());
  // Expects the next id to be after + 1, so the ids in this sample are consecutive there.
  EXPECT_EQ(r.Ids.front(), after + 1);
  EXPECT_EQ(r.Ids.back(), FClean.Ids.back());

  const auto path = FDir / "damaged.evtx";
  // Read just wrote damaged.evtx with unmodified bytes, so this second reader sees the clean log.
  TEvtxReader reader(path.string());
  reader.SeekAfter(FClean.Ids[5]);
  TEvtxRecord record;
  ASSERT_TRUE(reader.Next(record));
  EXPECT_EQ(record.RecordId, FClean.Ids[6]);
  EXPECT_EQ(record.Xml, FClean.Xml[6]);
}

TEST_F(EvtxDamageTest, RefreshContinuesAGrowingFile) {
  const auto path = FDir / "growing.evtx";
  // First the file holds two chunks; then the rest of the log arrives.
  const std::vector<uint8_t> full = FBytes;
  // The header plus the first two chunk slots.
  std::vector<uint8_t> partial(full.begin(), full.begin() + 4096 + 2 * 65536);
  WriteBytes(path, partial);
  TEvtxReader reader(path.string());
  std::vector<uint64_t> ids;
  TEvtxRecord record;
  while (reader.Next(record)) ids.push_back(record.RecordId);
  ASSERT_EQ(ids.size(), CleanCountIn(0) + CleanCountIn(1));
  // A further Next after the end still returns false, without an error.
  EXPECT_FALSE(reader.Next(record));

  // Replaced by a new file (a new inode), as a copy of the grown log would be.
  // Windows refuses to replace a file that a reader holds open: there the
  // copy cannot happen, and the rest of this test has nothing to look at.
  WriteBytes(FDir / "growing.new", full);
  std::error_code refused;
  // The error_code overload reports a refused rename instead of throwing.
  std::filesystem::rename(FDir / "growing.new", path, refused);
  if (refused) GTEST_SKIP() << "the system keeps a file held open from being replaced: " << refused.message();
  reader.Refresh();
  while (reader.Next(record)) ids.push_back(record.RecordId);
  // After Refresh the reader continues after its last record, so the combined list has no repeats
  // and equals the clean one.
  EXPECT_EQ(ids, FClean.Ids);
  EXPECT_EQ(reader.LastRecordId(), FClean.Ids.back());

  // A vanished file is a file error; the position survives it.
  std::filesystem::remove(path);
  EXPECT_THROW(reader.Refresh(), EEvtxFileError);
  // The failed Refresh keeps the last id, so the reader can resume once the file is back.
  EXPECT_EQ(reader.LastRecordId(), FClean.Ids.back());
}

// The dump command: one record per line, the count on standard error.
TEST(EvtxReaderTest, DumpWritesOneRecordPerLine) {
  if (std::string_view(ZOR_BINARY).empty()) GTEST_SKIP() << "this build has no program";
  test::TempDir dir;
  // Runs the program through the shell with quoted paths, sending stdout and stderr to files in
  // dir. It returns std::system's status, which is 0 on success.
  auto dump = [&](const std::string& AFile) {
    const std::string command = std::string(ZOR_BINARY) + " dump '" + AFile + "' > '" + (dir / "out").string() +
                                "' 2> '" + (dir / "err").string() + "'";
    return std::system(command.c_str());
  };
  // A missing file gives an empty list.
  auto lines = [&](const char* AName) {
    std::ifstream in(dir / AName);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  };
  ASSERT_EQ(dump(SamplesDir + "dbc_powershell_obfuscation_many.evtx"), 0);
  const std::vector<std::string> out = lines("out");
  EXPECT_EQ(out.size(), 302u);
  // Over 100 lines keep encoded CR LF pairs, so multi-line values stay inside their record's
  // single line.
  EXPECT_GT(std::count_if(out.begin(), out.end(),
                          [](const std::string& l) { return l.find("&#13;&#10;") != std::string::npos; }),
            100)
      << "script blocks span lines";
  EXPECT_EQ(lines("err"), std::vector<std::string>{"302 records"});

  ASSERT_EQ(dump(SamplesDir + "pyevtx_system.evtx"), 0);
  std::ifstream windows(SamplesDir + "pyevtx_system.windows.xml");
  const std::vector<std::string> system = lines("out");
  ASSERT_EQ(system.size(), 1601u);
  std::string line;
  // Every line of the Windows reference is compared, not only the first five.
  for (size_t i = 0; std::getline(windows, line); ++i) EXPECT_EQ(system[i], line);

  // A text file must give a non-zero exit and name the cause on the first error line.
  EXPECT_NE(dump(SamplesDir + "MANIFEST.md"), 0);
  ASSERT_FALSE(lines("err").empty());
  EXPECT_NE(lines("err")[0].find("not an EVTX file"), std::string::npos) << lines("err")[0];
}

// SHA-256 of what ACommand writes on standard output, in lower-case hex.
std::string OutputDigest(const std::string& ACommand) {
  // pclose runs when pipe goes out of scope and waits for the command to finish.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(ACommand.c_str(), "r"), pclose);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // "no digest" contains a space, so it can never equal a hex digest, and the comparison fails.
  if (!pipe || !context || !EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr)) return "no digest";
  char buffer[65536];
  // Reads until fread returns 0, at end of output or on a read error.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) EVP_DigestUpdate(context.get(), buffer, n);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  std::string hex;
  // Two digits per byte, high nibble first, e.g. 0xA7 gives "a7"; SHA-256 gives 64 characters.
  for (unsigned i = 0; i < size; ++i) {
    static constexpr char Digits[] = "0123456789abcdef";
    hex += Digits[digest[i] >> 4];
    hex += Digits[digest[i] & 0xF];
  }
  return hex;
}

// The dump of every sample, byte for byte: the SHA-256 of its standard output
// is kept in tests/data/evtx/sample_dumps.sha256 (as `sha256sum` writes it).
// Work on the reader or the renderer must leave every one of them as it is.
// ZOR_REGENERATE_GOLDEN=1 rewrites the file from the current output instead
// of comparing; a changed line then needs its reason in the commit.
TEST(EvtxReaderTest, DumpOfEverySampleKeepsItsBytes) {
  if (std::string_view(ZOR_BINARY).empty()) GTEST_SKIP() << "this build has no program";
  const std::string digestFile = std::string(ZOR_TEST_DATA_DIR) + "/evtx/sample_dumps.sha256";
  std::map<std::string, std::string> expected;
  {
    std::ifstream in(digestFile);
    // sha256sum's layout is digest, two spaces, name; >> skips the spaces.
    for (std::string digest, name; in >> digest >> name;) expected[name] = digest;
  }
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(SamplesDir)) {
    if (entry.path().extension() != ".evtx") continue;
    const std::string name = entry.path().filename().string();
    // One thread and no stderr, so only the record output is hashed.
    found[name] = OutputDigest(std::string(ZOR_BINARY) + " dump --threads 1 '" + entry.path().string() + "' 2>/dev/null");
  }
  // Writes the file in sha256sum layout, sorted by name since std::map iterates in order, and
  // skips the comparison.
  if (std::getenv("ZOR_REGENERATE_GOLDEN") != nullptr) {
    std::ofstream out(digestFile, std::ios::binary | std::ios::trunc);
    for (const auto& [name, digest] : found) out << digest << "  " << name << "\n";
    return;
  }
  // 34 is the number of entries in Samples.
  EXPECT_EQ(found.size(), 34u);
  // expected[name] inserts an empty digest for an unlisted sample, so the comparison fails. The
  // insertion also makes the size check below fail only when the digest file names a sample that
  // no longer exists.
  for (const auto& [name, digest] : found) EXPECT_EQ(digest, expected[name]) << name;
  EXPECT_EQ(expected.size(), found.size());
}

TEST(EvtxReaderTest, AppendOneLineWritesLineBreaksAsReferences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<a>1\r\n2\n</a>\r", "<a>1&#13;&#10;2&#10;</a>&#13;"},
      {"\n\n\r\r<a/>", "&#10;&#10;&#13;&#13;<a/>"},
      {"<a>\n</a>\n\r", "<a>&#10;</a>&#10;&#13;"},
      {"<a/>", "<a/>"},
      {"", ""},
      {std::string_view(), ""},  // no pointer at all
  };
  for (const auto& [xml, expected] : cases) {
    // out starts with "x" to show that the text is appended, not replaced.
    std::string out = "x";
    AppendOneLine(out, xml);
    EXPECT_EQ(out, "x" + std::string(expected)) << xml;
    // HasLineBreak must be true exactly when conversion changed the text, since only CR and LF are
    // rewritten. The default string_view has a null pointer and must count as empty.
    EXPECT_EQ(HasLineBreak(xml), xml != expected) << xml;
  }
}

}  // namespace
}  // namespace zor
