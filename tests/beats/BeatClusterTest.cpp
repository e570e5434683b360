// The beat sender against several nodes of the test bulk endpoint: requests
// spread over the nodes in service, a node that dies or answers 503 is put
// aside and comes back, and the options of the wire: gzip bodies, create
// actions with an index pattern and an ingest pipeline, API keys.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "beats/BeatSender.h"
#include "beats/WinLogBeat.h"
#include "support/BulkReceiver.h"
#include "support/ChildProcess.h"
#include "support/ServiceFolders.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

using test::TBulkReceiver;
using test::WaitUntil;

// 2024-03-05 23:30 UTC, as a day count since 1899-12-30.
constexpr double March5 = 45356 + 23.5 / 24;

// Documents AFirst.. of record ids (and event ids) AFirst.., with identities.
TBeatSender::TItemList Records(int AFirst, int ACount) {
  TBeatSender::TItemList list;
  for (int i = AFirst; i < AFirst + ACount; ++i) {
    auto document = std::make_unique<TWinLogBeat>();
    document->SetLogDate(March5);
    document->SetTimeStamp(March5);
    document->SetEventID(i);
    document->SetComputerName("HOST-1");
    document->SetLogName("Security");
    document->SetRecord_Number(std::to_string(i));
    list.push_back(std::move(document));
  }
  return list;
}

int IdOf(const std::string& AText) {
  const size_t at = AText.find("\"event_id\":");
  return at == std::string::npos ? -1 : std::stoi(AText.substr(at + 11));
}

// The distinct event ids stored by the nodes together (what a cluster, whose
// nodes share their indexes, holds); ADuplicates counts ids stored on more
// than one node or more than once on one.
std::set<int> StoredIds(const std::vector<std::unique_ptr<TBulkReceiver>>& ANodes, size_t* ADuplicates = nullptr) {
  std::set<int> ids;
  size_t duplicates = 0;
  for (const auto& node : ANodes)
    for (const auto& [index, documents] : node->Documents())
      for (const std::string& text : documents) duplicates += ids.insert(IdOf(text)).second ? 0 : 1;
  if (ADuplicates) *ADuplicates = duplicates;
  return ids;
}

std::set<int> Range(int AFirst, int ACount) {
  std::set<int> ids;
  for (int i = AFirst; i < AFirst + ACount; ++i) ids.insert(i);
  return ids;
}

class BeatClusterTest : public testing::Test {
 protected:
  void StartNodes(size_t ACount) {
    for (size_t i = 0; i < ACount; ++i) FNodes.push_back(std::make_unique<TBulkReceiver>());
  }
  // To the nodes of AOptions, or else to those started.
  std::unique_ptr<TBeatSender> Start(TBeatSenderOptions AOptions, size_t AMaxBulk = 10) {
    AOptions.CreateTemplate = false;
    AOptions.ESVersion = 8;
    AOptions.DocumentId = true;
    if (AOptions.Nodes.empty())
      for (const auto& node : FNodes) AOptions.Nodes.push_back(TBeatNode{"http", "127.0.0.1", node->Port()});
    TBeatSenderTuning tuning;
    tuning.RetryInitialMilliseconds = 20;
    tuning.RetryMaxMilliseconds = 200;
    tuning.MaxBulkDocuments = AMaxBulk;
    tuning.Posters = 1;
    auto sender = std::make_unique<TBeatSender>(BeatNodesText(AOptions.Nodes), 0, "", "", AOptions, tuning);
    EXPECT_TRUE(sender->ThreadStart(false, INFINITE));
    return sender;
  }
  // The counters of node AIndex of ASender.
  std::shared_ptr<TDestinationCounters> Node(const TBeatSender& ASender, size_t AIndex) {
    return ASender.CountersObject()->Node("http://127.0.0.1:" + std::to_string(FNodes[AIndex]->Port()));
  }

  std::vector<std::unique_ptr<TBulkReceiver>> FNodes;
};

// Round robin: every node takes requests, and the documents they indexed add
// up to every document once.
TEST_F(BeatClusterTest, SpreadsRequestsOverEveryNode) {
  StartNodes(3);
  auto sender = Start({});
  sender->AddBeatBatch(Records(1, 300));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 300; }));
  uint64_t documents = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(Node(*sender, i)->Requests.load(), 5u) << "node " << i;
    EXPECT_EQ(FNodes[i]->BulkRequests(), Node(*sender, i)->Requests.load()) << "node " << i;
    documents += Node(*sender, i)->Sent.load();
  }
  EXPECT_EQ(documents, 300u);
  size_t duplicates = 0;
  EXPECT_EQ(StoredIds(FNodes, &duplicates), Range(1, 300));
  EXPECT_EQ(duplicates, 0u);
}

// One node killed mid-stream and brought back, another answering 503 for a
// while: nothing is lost or dropped, the failures show per node, and the
// node that came back takes requests again.
TEST_F(BeatClusterTest, ANodeThatDiesAndOneThatFailsLoseNothing) {
  StartNodes(3);
  auto sender = Start({});
  sender->AddBeatBatch(Records(1, 100));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent >= 30; }));
  FNodes[0]->Stop();
  FNodes[1]->FailRequestsFor(503, std::chrono::milliseconds(300));
  sender->AddBeatBatch(Records(101, 200));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 300; }));
  EXPECT_GE(Node(*sender, 0)->FailedAttempts.load(), 1u);
  EXPECT_GE(Node(*sender, 1)->FailedAttempts.load(), 1u);
  EXPECT_EQ(Node(*sender, 0)->Connected.load(), 0);

  FNodes[0]->Start();
  ASSERT_TRUE(WaitUntil([&] { return Node(*sender, 0)->Connected.load() == 1; }));
  const uint64_t before = Node(*sender, 0)->Requests.load();
  sender->AddBeatBatch(Records(301, 100));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 400; }));
  EXPECT_GT(Node(*sender, 0)->Requests.load(), before);
  EXPECT_EQ(sender->Counts().Dropped, 0u);
  EXPECT_EQ(StoredIds(FNodes), Range(1, 400));
}

// With every node down the documents wait, without a request lost, until a
// node answers again.
TEST_F(BeatClusterTest, EveryNodeDownWaitsForTheFirstBack) {
  StartNodes(2);
  FNodes[0]->Stop();
  FNodes[1]->Stop();
  auto sender = Start({});
  sender->AddBeatBatch(Records(1, 50));
  ASSERT_TRUE(WaitUntil([&] {
    return Node(*sender, 0)->FailedAttempts.load() >= 2 && Node(*sender, 1)->FailedAttempts.load() >= 2;
  }));
  EXPECT_EQ(sender->Counts().Sent, 0u);
  FNodes[1]->Start();
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 50; }));
  EXPECT_EQ(StoredIds(FNodes), Range(1, 50));
}

// A node that reads every body with Python's own gzip module: the bodies
// are whole gzip members of pairs of JSON lines, the node counts the bytes
// the sender counted, and they are at most a fifth of the decoded bodies.
TEST_F(BeatClusterTest, GzipBodiesReadWithPythonsGzip) {
  test::TempDir folder;
  const std::filesystem::path portFile = folder / "port";
  const std::filesystem::path log = folder / "requests.log";
  test::TChildProcess node("/usr/bin/python3",
                           {std::string(ZOR_SOURCE_DIR) + "/tests/tools/gzip_bulk_node.py", portFile.string(),
                            log.string()},
                           folder.Path());
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(portFile); })) << node.StandardError();
  const uint16_t port = static_cast<uint16_t>(std::stoi(test::ReadFile(portFile.string())));
  TBeatSenderOptions options;
  options.CompressionLevel = 1;
  options.Nodes = {TBeatNode{"http", "127.0.0.1", port}};
  auto sender = Start(options, 100);
  sender->AddBeatBatch(Records(1, 300));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 300; })) << node.StandardError();

  uint64_t wire = 0, body = 0, documents = 0, requests = 0;
  std::istringstream lines(test::ReadFile(log.string()));
  for (uint64_t w, b, d; lines >> w >> b >> d; ++requests) {
    wire += w;
    body += b;
    documents += d;
  }
  EXPECT_EQ(documents, 300u);
  EXPECT_EQ(requests, sender->CountersObject()->Requests.load());
  EXPECT_EQ(wire, sender->CountersObject()->Bytes.load());
  EXPECT_LE(wire * 5, body);
  node.Signal(SIGTERM);
  (void)node.WaitForExit();
}

// The test bulk endpoint takes gzip bodies as well (decoded by its server
// library) and counts their bytes as they came.
TEST_F(BeatClusterTest, TheTestEndpointTakesGzipBodies) {
  StartNodes(1);
  TBeatSenderOptions options;
  options.CompressionLevel = 6;
  auto sender = Start(options, 200);
  sender->AddBeatBatch(Records(1, 200));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 200; }));
  const TBulkReceiver& node = *FNodes[0];
  EXPECT_EQ(node.EncodedRequests(), node.BulkRequests());
  EXPECT_EQ(node.LastContentEncoding(), "gzip");
  EXPECT_EQ(node.GrammarErrors(), 0u);
  EXPECT_EQ(node.WireBytes(), Node(*sender, 0)->Bytes.load());
  EXPECT_LE(node.WireBytes() * 5, node.DecodedBytes());
  EXPECT_EQ(StoredIds(FNodes), Range(1, 200));
}

// Create actions into a named index through an ingest pipeline, authorised by
// an API key; a document sent again is a conflict (409) that counts as
// stored, not as dropped.
TEST_F(BeatClusterTest, CreateActionsTakeAConflictAsStored) {
  StartNodes(1);
  TBeatSenderOptions options;
  options.Create = true;
  options.IndexPattern = "logs-win-%Y.%m";
  options.Pipeline = "win pipe";
  options.ApiKey = "a2V5OnNlY3JldA==";
  auto sender = Start(options);
  sender->AddBeatBatch(Records(1, 20));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 20; }));
  sender->AddBeatBatch(Records(1, 20));
  ASSERT_TRUE(WaitUntil([&] { return sender->Counts().Sent == 40; }));
  const TBulkReceiver& node = *FNodes[0];
  EXPECT_EQ(sender->Counts().Dropped, 0u);
  EXPECT_EQ(node.Documents("logs-win-2024.03").size(), 20u);
  EXPECT_EQ(node.DocumentCount(), 20u);
  EXPECT_EQ(node.LastPipeline(), "win pipe");
  EXPECT_EQ(node.LastAuthorization(), "ApiKey a2V5OnNlY3JldA==");
  EXPECT_TRUE(sender->CountersObject()->Rejected().empty());
}

}  // namespace
}  // namespace zor
