// The forward command against real receivers: rsyslog over TCP and RELP and
// the test bulk endpoint, a run killed and resumed, receivers that refuse.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/BulkReceiver.h"
#include "support/ChildProcess.h"
#include "support/RsyslogRunner.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

using test::TRsyslogRunner;
using TInput = TRsyslogRunner::TInput;

std::vector<std::string> SortedLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A line as rsyslog writes what it received: each control character as '#'
// and three octal digits.
std::string RsyslogEscaped(const std::string& ALine) {
  std::string escaped;
  for (const char c : ALine) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20) {
      escaped.push_back(c);
      continue;
    }
    escaped += '#';
    escaped += static_cast<char>('0' + (code >> 6));
    escaped += static_cast<char>('0' + ((code >> 3) & 7));
    escaped += static_cast<char>('0' + (code & 7));
  }
  return escaped;
}

class ForwardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!TRsyslogRunner::Available()) GTEST_SKIP() << "rsyslogd is not installed (scripts/setup.sh installs it)";
    std::filesystem::create_directories(FDir / "out");
    std::filesystem::create_directories(FDir / "rsyslog");
    std::filesystem::create_directories(FArchive / "sub");
    // 3 + 4 + 72 records.
    std::filesystem::copy_file(FSamples / "mdec_dns_server.evtx", FArchive / "dns.evtx");
    std::filesystem::copy_file(FSamples / "eas_powershell_4104.evtx", FArchive / "sub" / "ps.evtx");
    std::filesystem::copy_file(FSamples / "mdec_application_sqlserver.evtx", FArchive / "sub" / "sql.evtx");
    FCertificate = std::make_unique<test::TTestCertificate>(FDir / "rsyslog");
    FRsyslog = std::make_unique<TRsyslogRunner>(FDir / "rsyslog", *FCertificate);
    FBulk = std::make_unique<test::TBulkReceiver>();
  }

  std::vector<std::string> Arguments(std::vector<std::string> AArguments) const {
    AArguments.insert(AArguments.begin(), {"--programdata", FDir.Path().string()});
    return AArguments;
  }
  int Run(const std::vector<std::string>& AArguments, std::string* AOut = nullptr, std::string* AErr = nullptr) {
    return test::RunProgram(ZOR_BINARY, Arguments(AArguments), FDir / "out", AOut, AErr);
  }
  std::string SyslogURL(const char* AScheme, TInput AInput) const {
    return std::string(AScheme) + "://127.0.0.1:" + std::to_string(FRsyslog->Port(AInput));
  }
  std::string BeatURL() const { return "http://127.0.0.1:" + std::to_string(FBulk->Port()); }
  std::vector<std::string> AllDocuments() const {
    std::vector<std::string> documents;
    for (const auto& [index, list] : FBulk->Documents()) documents.insert(documents.end(), list.begin(), list.end());
    std::sort(documents.begin(), documents.end());
    return documents;
  }

  test::TempDir FDir;
  const std::filesystem::path FSamples = std::filesystem::path(ZOR_SHARED_DIR) / "evtx-samples";
  const std::filesystem::path FArchive = FDir / "archive";
  std::unique_ptr<test::TTestCertificate> FCertificate;
  std::unique_ptr<TRsyslogRunner> FRsyslog;
  std::unique_ptr<test::TBulkReceiver> FBulk;
};

// Every record of a folder reaches rsyslog over TCP and RELP and the bulk
// endpoint exactly once; the documents are the lines of dump --format json,
// and rsyslog's messages the lines of dump --format rendered.
TEST_F(ForwardTest, EveryRecordReachesEveryReceiverOnce) {
  std::string out, err;
  ASSERT_EQ(Run({"forward", FArchive.string(), "--syslog", SyslogURL("tcp", TInput::Tcp), "--syslog",
                 SyslogURL("relp", TInput::Relp), "--beat", BeatURL()},
                &out, &err),
            0)
      << out << err;
  EXPECT_NE(out.find("records: read 79, excluded 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("receiver RELP 127.0.0.1:" + std::to_string(FRsyslog->Port(TInput::Relp)) +
                     ": sent 79, refused 0, not delivered 0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("every record was delivered\n"), std::string::npos) << out;

  // RELP lines are written before they are acknowledged; TCP lines may still be on their way.
  EXPECT_EQ(FRsyslog->Lines(TInput::Relp).size(), 79u);
  ASSERT_TRUE(FRsyslog->WaitForLines(TInput::Tcp, 79));
  EXPECT_EQ(FRsyslog->Lines(TInput::Tcp).size(), 79u);
  EXPECT_EQ(FBulk->DocumentCount(), 79u);

  std::string json, rendered;
  ASSERT_EQ(Run({"dump", FArchive.string(), "--format", "json"}, &json, &err), 0) << err;
  EXPECT_EQ(AllDocuments(), SortedLines(json));
  ASSERT_EQ(Run({"dump", FArchive.string(), "--format", "rendered"}, &rendered, &err), 0) << err;
  std::vector<std::string> received = FRsyslog->Lines(TInput::Tcp);
  std::sort(received.begin(), received.end());
  std::vector<std::string> dumped = SortedLines(rendered);
  for (std::string& line : dumped) line = RsyslogEscaped(line);
  std::sort(dumped.begin(), dumped.end());
  ASSERT_EQ(received.size(), dumped.size());
  for (size_t i = 0; i < dumped.size(); ++i) ASSERT_EQ(received[i], dumped[i]) << "line " << i;
}

// A run killed with SIGKILL half-way goes on with --resume where it stopped:
// every record arrives at least once, and the second run reads only what the
// first had not delivered.
TEST_F(ForwardTest, AKilledRunResumes) {
  const std::string file = (FSamples / "mdec_system_service_install.evtx").string();  // 733 records
  const std::string state = (FDir / "state").string();
  const std::vector<std::string> command = {
      "forward", file, "--beat", BeatURL(), "--beat-option", "documentId=true", "--reader-option", "batchSize=20",
      "--resume", state};
  FBulk->SetDelay(std::chrono::milliseconds(50));
  {
    test::TChildProcess first(ZOR_BINARY, Arguments(command), FDir / "out");
    ASSERT_TRUE(test::WaitUntil([&] { return FBulk->DocumentCount() >= 200; }, std::chrono::seconds(60)));
    first.Signal(SIGKILL);
    ASSERT_EQ(first.WaitForExit(), -SIGKILL);
  }
  const size_t before = FBulk->DocumentCount();
  ASSERT_LT(before, 733u);
  FBulk->SetDelay(std::chrono::milliseconds(0));
  std::string out, err;
  ASSERT_EQ(Run(command, &out, &err), 0) << out << err;
  EXPECT_EQ(FBulk->DocumentCount(), 733u);
  EXPECT_NE(out.find("every record was delivered\n"), std::string::npos) << out;
  // Read again: what was not yet saved as taken, a couple of batches at most.
  const size_t at = out.find("records: read ");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t readAgain = std::stoul(out.substr(at + 14));
  // At most the batches on their way (two) and two taken but not yet saved.
  EXPECT_LE(readAgain, 733 - before + 4 * 20) << out;
  EXPECT_GE(readAgain, 733 - before) << out;
  // A third run finds everything delivered and sends nothing.
  ASSERT_EQ(Run(command, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("records: read 0, excluded 0\n"), std::string::npos) << out;
}

// Documents refused for good and a receiver that stays down are reported,
// and the exit status is 2.
TEST_F(ForwardTest, RefusedOrUndeliveredRecordsFailTheRun) {
  // The first document is refused for good (400), the others are taken.
  auto first = std::make_shared<std::atomic<bool>>(true);
  FBulk->RejectDocuments([first](std::string_view, std::string_view) { return first->exchange(false); });
  std::string out, err;
  EXPECT_EQ(Run({"forward", (FArchive / "dns.evtx").string(), "--beat", BeatURL()}, &out, &err), 2) << out << err;
  EXPECT_NE(out.find(": sent 2, refused 1, not delivered 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("NOT every record was delivered\n"), std::string::npos) << out;

  FRsyslog->Stop();
  EXPECT_EQ(Run({"forward", (FArchive / "dns.evtx").string(), "--syslog", SyslogURL("tcp", TInput::Tcp), "--idle", "2"},
                &out, &err),
            2)
      << out << err;
  EXPECT_NE(out.find(": sent 0, refused 0, not delivered 3\n"), std::string::npos) << out;
}

// --config takes the receivers of the file's enabled readers only.
TEST_F(ForwardTest, ReceiversOfAConfigurationFile) {
  const std::filesystem::path config = FDir / "config.json";
  std::ofstream(config) << R"({"interfaces": [
      {"name": "On", "path": "Application", "batchSize": 10, "beatReceivers": [
        {"protocol": "http", "host": "127.0.0.1", "port": )" << FBulk->Port() << R"(}]},
      {"name": "Off", "path": "System", "enabled": false, "syslogReceivers": [
        {"host": "127.0.0.1", "port": 9, "transport": "TCP"}]}]})";
  std::string out, err;
  ASSERT_EQ(Run({"forward", (FArchive / "dns.evtx").string(), "--config", config.string()}, &out, &err), 0)
      << out << err;
  EXPECT_EQ(FBulk->DocumentCount(), 3u);
  EXPECT_EQ(out.find("127.0.0.1:9"), std::string::npos) << out;
}

// Command lines and configurations the service would not run with start nothing.
TEST_F(ForwardTest, RefusedCommandLines) {
  const std::filesystem::path config = FDir / "bad.json";
  {
    std::ofstream(config) << R"({"interfaces": [{"name": "R", "path": "Application", "syslogReceivers": [
        {"host": "127.0.0.1", "port": 514, "transport": "TCP"}], "exclusionRegex": ["("]}]})";
  }
  const std::string file = (FArchive / "dns.evtx").string();
  struct TCase {
    std::vector<std::string> Arguments;
    const char* Message;
  } cases[] = {
      {{"forward", file}, "no receiver"},
      {{"forward", file, "--syslog", "ftp://127.0.0.1:21"}, "the scheme is not udp, tcp, tls or relp"},
      {{"forward", file, "--syslog", "tcp://127.0.0.1:70000"}, "the port is not a number"},
      {{"forward", file, "--beat", "https://127.0.0.1"}, "no port"},
      {{"forward", file, "--beat", BeatURL(), "--beat-option", "esVersion"}, "expected KEY=VALUE"},
      {{"forward", file, "--beat", BeatURL(), "--exclude", "("}, "exclusionRegex"},
      {{"forward", file, "--config", config.string()}, "exclusionRegex"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    std::string out, err;
    EXPECT_EQ(Run(c.Arguments, &out, &err), 1) << out;
    EXPECT_NE(err.find(c.Message), std::string::npos) << err;
  }
  EXPECT_EQ(FBulk->BulkRequests(), 0u);
}

}  // namespace
}  // namespace zor
