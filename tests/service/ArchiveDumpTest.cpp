// dump of many files at once, in its three formats, with its selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zor {
namespace {

class ArchiveDumpTest : public testing::Test {
 protected:
  int Run(std::vector<std::string> AArguments, std::string* AOut = nullptr, std::string* AErr = nullptr) {
    AArguments.insert(AArguments.begin(), {"--programdata", FDir.Path().string(), "dump"});
    return test::RunProgram(ZOR_BINARY, AArguments, FDir / "out", AOut, AErr);
  }

  static size_t CountLines(const std::string& AText) { return static_cast<size_t>(std::count(AText.begin(), AText.end(), '\n')); }

  void SetUp() override { std::filesystem::create_directory(FDir / "out"); }

  test::TempDir FDir;
  const std::filesystem::path FSamples = std::filesystem::path(ZOR_SHARED_DIR) / "evtx-samples";
};

// The whole folder in one process gives exactly the per-file dumps one after
// the other in name order, whatever the number of decoding threads; damaged
// files are named with offsets on standard error and turn the exit status.
TEST_F(ArchiveDumpTest, AFolderGivesThePerFileDumpsInNameOrder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(FSamples))
    if (entry.path().extension() == ".evtx") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 34u);

  std::string expected;
  bool anyDamaged = false;
  for (const auto& file : files) {
    std::string out, err;
    const int status = Run({file.string(), "--threads", "1"}, &out, &err);
    ASSERT_TRUE(status == 0 || status == 2) << file << err;
    anyDamaged = anyDamaged || status == 2;
    expected += out;
  }
  ASSERT_TRUE(anyDamaged);
  for (const char* threads : {"1", "2", "3"}) {
    SCOPED_TRACE(threads);
    std::string out, err;
    EXPECT_EQ(Run({FSamples.string(), "--threads", threads}, &out, &err), 2) << err;
    EXPECT_TRUE(out == expected) << CountLines(out) << " lines against " << CountLines(expected);
    EXPECT_NE(err.find((FSamples / "omer_bad_chunk_magic.evtx").string() + ": offset "), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(CountLines(expected)) + " records\n"), std::string::npos) << err;
  }
}

// A folder is searched recursively for .evtx files of any letter case, in
// the order of their paths; other files are left alone. An undamaged set
// exits 0.
TEST_F(ArchiveDumpTest, FoldersAreSearchedRecursivelyForEvtxFiles) {
  const std::filesystem::path folder = FDir / "archive";
  std::filesystem::create_directories(folder / "b" / "c");
  std::filesystem::copy_file(FSamples / "mdec_dns_server.evtx", folder / "b" / "c" / "one.EVTX");
  std::filesystem::copy_file(FSamples / "eas_powershell_4104.evtx", folder / "a.evtx");
  std::filesystem::copy_file(FSamples / "MANIFEST.md", folder / "b" / "notes.md");
  std::string single, whole, err;
  ASSERT_EQ(Run({(folder / "a.evtx").string(), (folder / "b" / "c" / "one.EVTX").string()}, &single, &err), 0) << err;
  ASSERT_EQ(Run({folder.string()}, &whole, &err), 0) << err;
  EXPECT_EQ(whole, single);
  EXPECT_EQ(CountLines(whole), 7u);  // 4 + 3 records
}

// --query and --exclude keep the records a reader with them would read, in
// every format.
TEST_F(ArchiveDumpTest, QueryAndExclusionsSelectRecords) {
  const std::string file = (FSamples / "mdec_security_firewall_disabled.evtx").string();
  std::string all, err;
  ASSERT_EQ(Run({file}, &all, &err), 0) << err;
  size_t with4688 = 0;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);)
    with4688 += line.find("<EventID>4688</EventID>") != std::string::npos ? 1 : 0;
  ASSERT_GT(with4688, 0u);
  ASSERT_LT(with4688, CountLines(all));

  struct TCase {
    std::vector<std::string> Arguments;
    size_t Lines;
  } cases[] = {
      {{"--query", "*[System[EventID=4688]]"}, with4688},
      {{"--exclude", "<EventID>4688</EventID>"}, CountLines(all) - with4688},
      {{"--exclude", "<EventID>4688</EventID>", "--exclude", "Security"}, 0},
      {{"--query", "*[System[EventID=4688]]", "--format", "json"}, with4688},
      {{"--exclude", "<EventID>4688</EventID>", "--format", "rendered", "--threads", "2"}, CountLines(all) - with4688},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> arguments = {file};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::string out;
    ASSERT_EQ(Run(arguments, &out, &err), 0) << err;
    EXPECT_EQ(CountLines(out), c.Lines);
  }
}

// JSON lines are compact documents, one per record; rendered lines are
// syslog lines by --version, line breaks taken out as a reader does.
TEST_F(ArchiveDumpTest, JsonAndRenderedLines) {
  const std::string file = (FSamples / "mdec_dns_server.evtx").string();
  std::string json, bsd, ietf, err;
  ASSERT_EQ(Run({file, "--format", "json"}, &json, &err), 0) << err;
  ASSERT_EQ(Run({file, "--format", "rendered"}, &bsd, &err), 0) << err;
  ASSERT_EQ(Run({file, "--format", "rendered", "--version", "1"}, &ietf, &err), 0) << err;
  ASSERT_EQ(CountLines(json), 3u);
  ASSERT_EQ(CountLines(bsd), 3u);
  ASSERT_EQ(CountLines(ietf), 3u);
  EXPECT_EQ(json.rfind("{\"@timestamp\":\"", 0), 0u) << json;
  EXPECT_NE(json.find("\"log_name\":\"DNS Server\""), std::string::npos) << json;
  // BSD: <PRI>Mmm dd hh:mm:ss HOST ...; IETF: <PRI>1 YYYY-...
  EXPECT_TRUE(bsd.starts_with("<")) << bsd;
  EXPECT_EQ(bsd.find(">1 "), std::string::npos) << bsd;
  EXPECT_NE(ietf.find(">1 20"), std::string::npos) << ietf;
  EXPECT_EQ(std::count(bsd.begin(), bsd.end(), '\r'), 0);
}

// The lines of a file decoded on several threads are made on those threads:
// the same lines, skipped records and exit status as with one.
TEST_F(ArchiveDumpTest, LinesAreTheSameWhateverTheThreads) {
  for (const char* name : {"omer_security.evtx", "omer_bad_chunk_magic.evtx"}) {
    for (const char* format : {"json", "rendered"}) {
      SCOPED_TRACE(std::string(name) + " " + format);
      const std::string file = (FSamples / name).string();
      std::string one, several, err;
      const int status = Run({file, "--format", format, "--threads", "1"}, &one, &err);
      ASSERT_TRUE(status == 0 || status == 2) << err;
      ASSERT_GT(CountLines(one), 10u);
      EXPECT_EQ(Run({file, "--format", format, "--threads", "3"}, &several, &err), status) << err;
      EXPECT_TRUE(several == one) << CountLines(several) << " lines against " << CountLines(one);
    }
  }
}

// Command lines that cannot run: nothing on standard output, status 1.
TEST_F(ArchiveDumpTest, RefusedCommandLines) {
  struct TCase {
    std::vector<std::string> Arguments;
    const char* Message;
  } cases[] = {
      {{(FSamples / "mdec_dns_server.evtx").string(), "--exclude", "("}, "invalid exclusion expression"},
      {{(FSamples / "mdec_dns_server.evtx").string(), (FDir / "missing").string()}, "no file or channel"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    std::string out, err;
    EXPECT_EQ(Run(c.Arguments, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find(c.Message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace zor
