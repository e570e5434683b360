// Readers whose channel file is no event log (random bytes; a few bytes that
// are not yet a file header): each is at most that reader's error,
// shown on /health, and the service with its other readers goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/ChildProcess.h"
#include "support/Json.h"
#include "support/LoopbackSink.h"
#include "support/ServiceFolders.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

using test::WaitUntil;

class ReaderFailureTest : public testing::Test, protected test::TServiceFolders {
 protected:
  TJSONValue Health(uint16_t APort) {
    std::string out;
    std::string err;
    (void)test::RunProgram("/usr/bin/curl",
                           {"-s", "--max-time", "10", "-u", "admin:" + AdminPassword(),
                            "http://127.0.0.1:" + std::to_string(APort) + "/health"},
                           FRoot.Path(), &out, &err);
    try {
      return Json::Parse(out);
    } catch (const std::exception&) {
      return TJSONValue::object();
    }
  }

  static const TJSONValue* Reader(const TJSONValue& AHealth, const std::string& AName) {
    const auto readers = AHealth.find("readers");
    if (readers == AHealth.end()) return nullptr;
    for (const TJSONValue& reader : *readers)
      if (reader.value("reader", "") == AName) return &reader;
    return nullptr;
  }
};

TEST_F(ReaderFailureTest, ChannelFilesThatAreNoEventLogFailTheirReaderAlone) {
  std::filesystem::create_directories(EventLogDir());
  // Fixed seed, so every run writes the same 70000 bytes of noise.
  std::mt19937 random(24);
  std::string noise(70000, '\0');
  // Each draw keeps only its low byte after the cast, so every byte value can occur, zeros
  // included.
  for (char& c : noise) c = static_cast<char>(random());
  std::ofstream(EventLogDir() / "Noise.evtx", std::ios::binary) << noise;
  // Five bytes: enough to open the file but too few to hold a file header.
  std::ofstream(EventLogDir() / "Short.evtx", std::ios::binary) << "hello";
  std::filesystem::copy_file(std::string(ZOR_SHARED_DIR) + "/evtx-samples/eas_powershell_4104.evtx",
                             EventLogDir() / "Good.evtx");
  const auto sink = test::TLoopbackSink::Udp();
  // One UDP receiver fragment is spliced into all three interfaces, so any forwarded record from
  // any reader lands in the same sink.
  const std::string receiver = R"("syslogReceivers": [{"host": "127.0.0.1", "port": )" + std::to_string(sink->Port()) + "}]";
  WriteConfig(R"({"port": 0, "interfaces": [
    {"name": "noise", "path": "Noise", "batchSize": 10, )" + receiver + R"(},
    {"name": "short", "path": "Short", "batchSize": 10, )" + receiver + R"(},
    {"name": "good", "path": "Good", "batchSize": 10, )" + receiver + "}]}");
  auto service = Start();
  ASSERT_TRUE(LogHas("Event log manager started")) << service->StandardError();
  const uint16_t port = EndPointPort();

  TJSONValue health;
  // Polls until the good reader has read records and has none left behind, and the noise reader
  // has counted an error; the short reader only has to appear. The defaults (recordsBehind 1,
  // errors 0) keep a missing field from passing.
  ASSERT_TRUE(WaitUntil([&] {
    health = Health(port);
    // Pointers into health are taken fresh on each poll, because the next assignment replaces the
    // object they point into.
    const TJSONValue* good = Reader(health, "good");
    const TJSONValue* noise = Reader(health, "noise");
    const TJSONValue* shortOne = Reader(health, "short");
    return good && noise && shortOne && good->value("recordsRead", 0) > 0 && good->value("recordsBehind", 1) == 0 &&
           noise->value("errors", 0) > 0;
  })) << Json::Compact(health) << service->StandardError();
  // An empty exit status means the process is still running despite the failing readers.
  EXPECT_FALSE(service->ExitStatus().has_value()) << "the service ended";
  EXPECT_EQ(Reader(health, "good")->value("errors", -1), 0);
  EXPECT_NE(Reader(health, "noise")->value("lastError", "").find("not an EVTX file"), std::string::npos);
  EXPECT_TRUE(LogHas("ERROR - [noise]Error in EvtNext"));
  // At least one byte at the UDP sink shows the good reader forwarded while the others failed.
  EXPECT_TRUE(sink->WaitForBytes(1));

  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitForExit(), 0) << service->StandardError();
}

}  // namespace
}  // namespace zor
