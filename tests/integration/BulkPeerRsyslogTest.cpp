// A peer check of the test bulk endpoint: rsyslog's omelasticsearch, a real
// bulk client, posts documents in bulk to three nodes of it. Every document
// arrives once over the nodes together and no body breaks the grammar, so
// the endpoint the beat tests rely on reads what real clients send.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/BulkReceiver.h"
#include "support/ChildProcess.h"
#include "support/RsyslogRunner.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

using test::TBulkReceiver;

TEST(BulkPeerRsyslogTest, OmelasticsearchPostsToThreeNodes) {
  const std::filesystem::path rsyslogd = test::TRsyslogRunner::Program();
  ASSERT_FALSE(rsyslogd.empty()) << "rsyslogd not found (scripts/setup.sh installs it)";
  test::TempDir folder;
  std::vector<std::unique_ptr<TBulkReceiver>> nodes;
  std::string servers;
  for (int i = 0; i < 3; ++i) {
    nodes.push_back(std::make_unique<TBulkReceiver>());
    servers += std::string(i ? ", " : "") + "\"http://127.0.0.1:" + std::to_string(nodes.back()->Port()) + "\"";
  }
  constexpr int Documents = 300;
  const std::filesystem::path input = folder / "documents.json";
  {
    std::ofstream out(input);
    // Every line carries its own event_id, so all 300 documents differ and a repeat shows up as a
    // duplicate in the set below.
    for (int i = 1; i <= Documents; ++i) out << "{\"event_id\":" << i << ",\"message\":\"peer check\"}\n";
  }
  std::filesystem::create_directories(folder / "work");
  const std::filesystem::path config = folder / "rsyslog.conf";
  // imfile polls the input each second, the string template passes each line on unchanged,
  // dequeueBatchSize 20 splits the 300 documents into many bulk requests that can go to different
  // nodes, and resumeRetryCount -1 retries without limit.
  std::ofstream(config) << "global(workDirectory=\"" << (folder / "work").string() << "\")\n"
                        << "module(load=\"imfile\" mode=\"polling\" pollingInterval=\"1\")\n"
                        << "module(load=\"omelasticsearch\")\n"
                        << "template(name=\"document\" type=\"string\" string=\"%msg%\")\n"
                        << "input(type=\"imfile\" file=\"" << input.string() << "\" tag=\"zor\" ruleset=\"bulk\")\n"
                        << "ruleset(name=\"bulk\" queue.type=\"LinkedList\" queue.dequeueBatchSize=\"20\") {\n"
                        << "  action(type=\"omelasticsearch\" server=[" << servers << "] template=\"document\"\n"
                        << "         searchIndex=\"winlogbeat-peer\" searchType=\"winLogBeat\" bulkmode=\"on\"\n"
                        << "         action.resumeRetryCount=\"-1\")\n"
                        << "}\n";
  test::TChildProcess rsyslog(rsyslogd.string(),
                              {"-n", "-f", config.string(), "-i", (folder / "rsyslogd.pid").string()}, folder.Path());
  // A document may land on any of the three nodes, so arrival is counted over all of them
  // together.
  const auto stored = [&] {
    size_t count = 0;
    for (const auto& node : nodes) count += node->DocumentCount();
    return count;
  };
  EXPECT_TRUE(test::WaitUntil([&] { return stored() >= Documents; }, std::chrono::seconds(60), "every document"))
      << rsyslog.StandardOutput() << rsyslog.StandardError();
  // Stops rsyslog and waits for it to exit, so that it posts nothing more while the nodes'
  // documents are read.
  rsyslog.Signal(SIGTERM);
  (void)rsyslog.WaitForExit();

  std::set<std::string> seen;
  for (const auto& node : nodes) {
    // Each node's documents are checked against the same set, so a document that reached two
    // nodes, or one node twice, fails here.
    EXPECT_EQ(node->GrammarErrors(), 0u) << node->LastGrammarError();
    for (const std::string& document : node->Documents("winlogbeat-peer")) EXPECT_TRUE(seen.insert(document).second);
  }
  // With no duplicates, exactly 300 distinct documents means none was lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(Documents));
}

}  // namespace
}  // namespace zor
