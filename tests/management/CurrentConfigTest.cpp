/*
 * Tests the owner of the service's configuration file. Load reads the file into an immutable
 * snapshot that is handed out as a shared pointer. ApplyJson, RemoveReader and Adopt return a
 * TConfigChange whose outcome is applied, unchanged or rejected, with a rejection's problems
 * listed in order. An applied change is saved to the file, swapped in as a new snapshot and
 * signalled by a WM_RECONFIGURE post, while a rejected one leaves the file, the snapshot and the
 * queue as they were. Each test writes the file and loads it before changing anything, and counts
 * posts by draining its own thread's queue.
 */
#include "management/CurrentConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "management/StoredPasswords.h"
#include "platform/ControlWindow.h"
#include "platform/MessageQueue.h"
#include "support/ServiceFolders.h"
#include "support/TempDir.h"

namespace zor {
namespace {

using TOutcome = TConfigChange::TOutcome;

// Three readers, two of whose names ("Security" and "security") differ only in case, so a removal
// by name that ignores case must pick the first. ReaderNames lists paths, here Security, System
// and Application, which tell the two apart. Log level 3 is the value a refused change must leave
// in place.
const char* const TwoReaders = R"({"logLevel": 3, "userName": "admin", "interfaces": [
  {"name": "Security", "path": "Security", "syslogReceivers": [{"host": "127.0.0.1", "port": 514}]},
  {"name": "System", "path": "System", "syslogReceivers": [{"host": "127.0.0.1", "port": 515}]},
  {"name": "security", "path": "Application", "syslogReceivers": [{"host": "127.0.0.1", "port": 516}]}]})";

// A configuration owner on a file in a temporary folder, posting to a
// control window of the test's thread so that posts can be counted.
class CurrentConfigTest : public testing::Test {
 protected:
  // FConfig is given the window to post to; the window's own handler does nothing, so posts stay
  // queued for Posts to count.
  CurrentConfigTest() : FWindow([](const TMessage&) {}), FConfig(File(), &FWindow) {}

  std::string File() const { return (FDir / "SvcConfig.json").string(); }
  // The text goes through a TCollector and is saved in its form, so the file looks as the service
  // itself would write it.
  void WriteFile(const std::string& AText) const {
    TCollector collector;
    collector.SetAsJSONString(AText);
    collector.SaveAsJson(File());
  }
  std::string FileText() const { return test::ReadFile(File()); }
  // Drains the queue and counts only WM_RECONFIGURE, so each call sees just the posts made since
  // the previous call.
  int Posts() {
    int count = 0;
    TMessage message;
    while (FQueue.PeekMessage(message)) count += message.Message == WM_RECONFIGURE ? 1 : 0;
    return count;
  }
  // Reader paths, not names, in list order; for TwoReaders this gives Security, System,
  // Application.
  std::vector<std::string> ReaderNames() const {
    std::vector<std::string> names;
    for (const auto& reader : FConfig.Snapshot()->InterfaceList()) names.push_back(reader->Path());
    return names;
  }

  // Members are built in declaration order: FDir comes first because File() reads it in FConfig's
  // initializer, and FWindow comes before FConfig, which is handed its address.
  test::TempDir FDir;
  TMessageQueue FQueue;
  TControlWindow FWindow;
  TCurrentConfig FConfig;
};

TEST_F(CurrentConfigTest, APutOfOneKeyKeepsEveryOtherSettingSavesAndPosts) {
  WriteFile(TwoReaders);
  // Load returns the snapshot it installed; holding it across ApplyJson keeps the old object alive
  // beside its replacement.
  const std::shared_ptr<const TCollector> before = FConfig.Load(true);
  ASSERT_EQ(Posts(), 0);

  // Only logLevel is present, so every other key, the three readers among them, comes from the
  // loaded configuration.
  const TConfigChange change = FConfig.ApplyJson(R"({"logLevel": 5})");
  EXPECT_EQ(change.Outcome, TOutcome::coApplied);
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(FConfig.Snapshot()->LogLevel(), 5);
  EXPECT_EQ(ReaderNames(), (std::vector<std::string>{"Security", "System", "Application"}));
  EXPECT_EQ(before->LogLevel(), 3) << "a snapshot never changes under its reader";
  TCollector saved;
  saved.LoadFromJson(File());
  // Reading the file back and finding no difference from the snapshot shows that ApplyJson saved
  // before it returned.
  EXPECT_FALSE(TCollector::HasChanged(saved, *FConfig.Snapshot()));

  // A present "interfaces" replaces every reader.
  ASSERT_EQ(FConfig.ApplyJson(R"({"interfaces": [{"name": "Only", "path": "Setup",
      "beatReceivers": [{"host": "127.0.0.1", "port": 9200}]}]})").Outcome, TOutcome::coApplied);
  // Exactly the one new reader, whose path is Setup, while the level of the earlier change stays 5
  // because this body has no logLevel.
  EXPECT_EQ(ReaderNames(), (std::vector<std::string>{"Setup"}));
  EXPECT_EQ(FConfig.Snapshot()->LogLevel(), 5);
}

// A configuration without a user gets "admin" with a new password, which
// only this account can read in clear; one with a user, or one that opted
// out over http, is left alone.
TEST_F(CurrentConfigTest, AMissingUserIsCreatedWithAPasswordOnlyThisAccountCanRead) {
  const std::string passwordFile = (FDir / "EndPointPassword.txt").string();
  // The third case opts out with no protocol, and so over http, where no user is made. The fourth
  // opts out too but with HTTPS, where the opt-out does not count and the user is still made.
  const struct {
    const char* File;
    bool Created;
  } cases[] = {
      {R"({"logLevel": 3})", true},
      {R"({"userName": "me"})", false},
      {R"({"loopbackChangesWithoutCredentials": true})", false},
      {R"({"loopbackChangesWithoutCredentials": true, "protocol": "HTTPS"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    // Removed first, so that the file's presence afterwards shows what this case alone did.
    std::filesystem::remove(passwordFile);
    WriteFile(c.File);
    (void)FConfig.Load(true);
    EXPECT_EQ(FConfig.ProvideEndPointUser(passwordFile), c.Created);
    EXPECT_EQ(std::filesystem::exists(passwordFile), c.Created);
    if (!c.Created) continue;
    const std::string password = test::ReadFile(passwordFile);
    // 24 characters and a newline. find_first_not_of returning 24 means the first 24 are all
    // letters, digits, '-' or '_', and the 25th is the newline that LocalAPIPassword lacks.
    ASSERT_EQ(password.size(), 25u);
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), 24u);
    // Exactly owner read and write, with no group or other bits.
    EXPECT_EQ(std::filesystem::status(passwordFile).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TCollector saved;
    saved.LoadFromJson(File());
    EXPECT_EQ(saved.LocalAPIUsername(), "admin");
    EXPECT_EQ(saved.LocalAPIPassword() + "\n", password);
    // LoadFromJson gives the password back in clear, yet the file's text does not contain those 24
    // characters.
    EXPECT_EQ(FileText().find(password.substr(0, 24)), std::string::npos) << "stored in clear";
    EXPECT_EQ(FConfig.Snapshot()->LocalAPIPassword() + "\n", password);
    // The file now names a user, so a second call makes none.
    EXPECT_FALSE(FConfig.ProvideEndPointUser(passwordFile)) << "once only";
  }
  // Creating the user saved the file but posted nothing in any case.
  EXPECT_EQ(Posts(), 0);
}

// An API key is never shown (GET /config hides it behind the placeholder),
// and a configuration sent back with the placeholder keeps the stored key of
// the same receiver (the reader of its name, the receiver of its address). The
// console sends back what it read, with defaults of its own ("opType"
// "index", a compression level without compression), which are no problem.
TEST_F(CurrentConfigTest, APutOfTheHiddenApiKeyKeepsTheStoredOne) {
  // Reader A has receivers 4 and 5, and reader B has one receiver. Only A's second receiver and
  // B's receiver get an API key, set after parsing and saved with the file.
  TCollector collector;
  collector.SetAsJSONString(R"({"loopbackChangesWithoutCredentials": true, "interfaces": [
      {"name": "A", "path": "A", "beatReceivers": [{"receiverId": 4, "host": "h", "port": 1},
                                                   {"receiverId": 5, "host": "h", "port": 2}]},
      {"name": "B", "path": "B", "beatReceivers": [{"host": "h", "port": 3}]}]})");
  collector.GetInterface(0).BeatReceivers().GetListItem(1).SetApiKey("key-a5");
  collector.GetInterface(1).BeatReceivers().GetListItem(0).SetApiKey("key-b");
  collector.SaveAsJson(File());
  (void)FConfig.Load(true);

  // The snapshot as GET /config would answer it: Hide puts the placeholder in place of each stored
  // key.
  TJSONValue shown = *FConfig.Snapshot()->ToJSONObject();
  TStoredPasswords::Hide(shown);
  const std::string text = Json::Compact(shown);
  const std::string placeholder = std::string(R"("apiKey":")") + TStoredPasswords::Placeholder + "\"";
  size_t placeholders = 0;
  // Searching again from at + 1 counts every occurrence. The 2 expected are the two keys set, so
  // receiver 4, which has none, shows no placeholder.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + 1))
    ++placeholders;
  EXPECT_EQ(placeholders, 2u);
  EXPECT_EQ(text.find(Json::Text((*collector.ToJSONObject())["interfaces"][1]["beatReceivers"][0]["apiKey"])),
            std::string::npos);

  // The readers swapped, A's receivers swapped, and defaults sent as values.
  TJSONValue body = TJSONValue::object();
  // B now comes first and A's receiver 5 comes before receiver 4. The new first reader's receiver
  // also gets explicit opType and compressionLevel values.
  body["interfaces"] = TJSONValue::array({shown["interfaces"][1], shown["interfaces"][0]});
  std::swap(body["interfaces"][1]["beatReceivers"][0], body["interfaces"][1]["beatReceivers"][1]);
  body["interfaces"][0]["beatReceivers"][0]["opType"] = "index";
  body["interfaces"][0]["beatReceivers"][0]["compressionLevel"] = 1;
  const TConfigChange change = FConfig.ApplyJson(Json::Compact(body));
  ASSERT_EQ(change.Outcome, TOutcome::coApplied) << Json::Compact(change.Problems);
  const std::shared_ptr<const TCollector> applied = FConfig.Snapshot();
  // Keys follow the reader's name and the receiver's address, not the position. key-b lands on B
  // at index 0, key-a5 on receiver 5, now at index 0 of A, and receiver 4 stays without a key.
  EXPECT_EQ(applied->GetInterface(0).BeatReceivers().GetListItem(0).ApiKey(), "key-b");
  EXPECT_EQ(applied->GetInterface(1).BeatReceivers().GetListItem(0).ApiKey(), "key-a5");
  EXPECT_EQ(applied->GetInterface(1).BeatReceivers().GetListItem(1).ApiKey(), "");
}

// A body that reads well but would stop or cripple the start, or that holds
// something the service would not take as written, changes nothing.
TEST_F(CurrentConfigTest, ABodyThatFailsTheCheckChangesNothingAndNamesEveryProblem) {
  // Every case is applied to the same loaded configuration and must be refused whole, with its
  // problems in the order listed.
  WriteFile(TwoReaders);
  (void)FConfig.Load(true);
  const std::string fileBefore = FileText();
  const struct {
    std::string Body;
    std::vector<std::string> Problems;
  } cases[] = {
      {R"({"logLevel": 5, "interfaces": [{"name": "R", "exclusionRegex": ["(unclosed"],
          "syslogReceivers": [{"host": "h", "port": 0}]}, {"name": "Mute"}]})",
       {"interfaces[0].exclusionRegex[0]: ", "interfaces[0].syslogReceivers[0].port: a receiver needs a port other than 0",
        "interfaces[1]: an enabled reader needs a syslog or beat receiver"}},
      {R"({"port": "abc", "bogus": 1})", {"port: \"abc\" is read as 0", "bogus: unknown key, ignored"}},
      {R"({"ip": "not-an-address"})", {"ip: \"not-an-address\" is not an IP address"}},
      {R"({"protocol": "https", "certFile": "missing.pem"})",
       {"certFile: \"missing.pem\" cannot be used", "keyFile: \"\" cannot be used"}},
      // A reader reads channels of the event log root only.
      {R"({"interfaces": [{"name": "R", "path": "/var/log/secret.evtx", "syslogReceivers": [{"host": "h"}]},
                          {"name": "S", "path": "../../etc/x", "syslogReceivers": [{"host": "h"}]}]})",
       {"interfaces[0].path: \"/var/log/secret.evtx\" is refused: a reader reads channels of the event log root only",
        "interfaces[1].path: \"../../etc/x\" is refused"}},
      {R"({"processingThreads": 3000})",
       {"processingThreads: 3000 is outside the bounds 1.." + std::to_string(TCollector::MaxProcessingThreads())}},
      {R"({"interfaces": {"name": "x"}})", {"interfaces: expected a JSON array, found object"}},
      {R"({"userName": "", "password": ""})", {"userName: the endpoint needs a user name and password"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const TConfigChange change = FConfig.ApplyJson(c.Body);
    EXPECT_EQ(change.Outcome, TOutcome::coRejected);
    ASSERT_EQ(change.Problems.size(), c.Problems.size());
    // Only prefixes are compared, so the regex problem may end in whatever text its check adds.
    for (size_t i = 0; i < c.Problems.size(); ++i)
      EXPECT_TRUE(change.Problems[i].starts_with(c.Problems[i])) << change.Problems[i];
  }
  EXPECT_EQ(Posts(), 0);
  EXPECT_EQ(FileText(), fileBefore);
  // Even the first case, which also set logLevel 5, left the file, the snapshot and the queue
  // alone.
  EXPECT_EQ(FConfig.Snapshot()->LogLevel(), 3);
}

TEST_F(CurrentConfigTest, ABodyThatIsNoJsonObjectOrBeyondTheBoundsIsRefusedAndChangesNothing) {
  WriteFile(TwoReaders);
  (void)FConfig.Load(true);
  // Each body is refused with a single problem. The depth case nests the object and 33 arrays, 34
  // levels against the limit of 32. In the size case the value alone fills MaxDocumentBytes, so
  // the key and quotes take the body past it.
  const struct {
    std::string Body;
    std::string Problem;
  } cases[] = {
      {"[1,2]", "expected a JSON object"},
      {"\"text\"", "expected a JSON object"},
      {"{\"logLevel\": ", "Invalid JSON"},
      {"", "Invalid JSON"},
      {"{\"x\": " + std::string(33, '[') + std::string(33, ']') + "}", "nesting deeper than 32 levels"},
      {"{\"trainingMsg\": \"" + std::string(TCollector::MaxDocumentBytes, 'a') + "\"}",
       "a configuration document may hold at most 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // Only 40 characters are traced, so the megabyte body does not flood the output.
    SCOPED_TRACE(c.Body.substr(0, 40));
    const TConfigChange change = FConfig.ApplyJson(c.Body);
    EXPECT_EQ(change.Outcome, TConfigChange::TOutcome::coRejected);
    ASSERT_EQ(change.Problems.size(), 1u);
    EXPECT_NE(change.Problems[0].find(c.Problem), std::string::npos) << change.Problems[0];
  }
  EXPECT_EQ(Posts(), 0);
  EXPECT_EQ(FConfig.Snapshot()->LogLevel(), 3);
}

TEST_F(CurrentConfigTest, RemovingAReaderTakesTheFirstOfThatNameInAnyCaseAndAlwaysPosts) {
  WriteFile(TwoReaders);
  (void)FConfig.Load(true);
  // "SECURITY" matches both "Security" and "security" when case is ignored. The first in the list,
  // with path Security, is removed, and the one with path Application stays.
  EXPECT_EQ(FConfig.RemoveReader("SECURITY").Outcome, TOutcome::coApplied);
  EXPECT_EQ(ReaderNames(), (std::vector<std::string>{"System", "Application"}));
  EXPECT_EQ(Posts(), 1);
  const std::string fileBefore = FileText();
  EXPECT_EQ(FConfig.RemoveReader("nobody").Outcome, TOutcome::coUnchanged);
  // Posts drained the earlier post, so this one comes from the removal that matched nothing; the
  // file is not rewritten.
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(FileText(), fileBefore);
}

TEST_F(CurrentConfigTest, AdoptionKeepsTheLocalServerSettingsAndComparesWhatTheFileKeeps) {
  WriteFile(R"({"logLevel": 3, "userName": "admin", "configServer": "https://local:8443", "configServerUserName": "me",
      "configServerVerifyCertificate": true, "configServerCaFile": "/etc/cfg-ca.pem",
      "interfaces": [{"name": "A", "syslogReceivers": [{"host": "127.0.0.1", "port": 514}]},
                     {"name": "B", "syslogReceivers": [{"host": "127.0.0.1", "port": 515}]}]})");
  (void)FConfig.Load(true);
  // Parses text into a configuration as if received from a server, the form Adopt takes.
  const auto received = [](const std::string& AText) { return TCollector::GetFromJSONString(AText); };

  // The same readers in another order, another server, an address the file
  // does not keep while APM is off: nothing that the file keeps changes.
  EXPECT_EQ(FConfig.Adopt(*received(R"({"logLevel": 3, "configServer": "https://elsewhere", "apmServerIp": "10.1.1.1",
      "interfaces": [{"name": "B", "syslogReceivers": [{"host": "127.0.0.1", "port": 515}]},
                     {"name": "A", "syslogReceivers": [{"host": "127.0.0.1", "port": 514}]}]})")).Outcome,
            TOutcome::coUnchanged);
  EXPECT_EQ(Posts(), 0);

  // The level differs, so this adoption is applied. The body has no interfaces, so the saved file
  // has no readers, while the config server, its user, the certificate check and the CA file stay
  // those of the local file.
  EXPECT_EQ(FConfig.Adopt(*received(R"({"logLevel": 5, "configServer": "https://elsewhere",
                                         "configServerVerifyCertificate": false})")).Outcome,
            TOutcome::coApplied);
  EXPECT_EQ(Posts(), 1);
  TCollector saved;
  saved.LoadFromJson(File());
  EXPECT_EQ(saved.LogLevel(), 5);
  EXPECT_EQ(saved.ConfigServer(), "https://local:8443");
  EXPECT_EQ(saved.ConfigServerUserName(), "me");
  EXPECT_TRUE(saved.ConfigServerVerifyCertificate());
  EXPECT_EQ(saved.ConfigServerCAFile(), "/etc/cfg-ca.pem");
  EXPECT_EQ(saved.InterfaceCount(), 0);

  // A received configuration fails the same check as a PUT body and then leaves the file and the
  // queue untouched.
  const TConfigChange bad = FConfig.Adopt(*received(R"({"interfaces": [{"name": "Mute"}]})"));
  EXPECT_EQ(bad.Outcome, TOutcome::coRejected);
  EXPECT_EQ(bad.Problems, (std::vector<std::string>{"interfaces[0]: an enabled reader needs a syslog or beat receiver"}));
  EXPECT_EQ(Posts(), 0);
}

// Readers keep their snapshots while writers replace the configuration; no
// change is lost, since each runs whole under the owner's lock.
TEST_F(CurrentConfigTest, ConcurrentReadersAndWritersSeeWholeConfigurations) {
  WriteFile(TwoReaders);
  (void)FConfig.Load(true);
  // Readers loop until the writers are done. Every snapshot they take must show all three readers,
  // since trainingMsg changes leave the interfaces as loaded.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto snapshot = FConfig.Snapshot();
        EXPECT_EQ(snapshot->InterfaceCount(), 3);
        EXPECT_FALSE(snapshot->AsJSONString().empty());
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      // Two writers make ten changes each, every one with a distinct trainingMsg, so each is
      // applied.
      for (int i = 0; i < 10; ++i)
        EXPECT_EQ(FConfig.ApplyJson("{\"trainingMsg\": \"" + std::to_string(w * 100 + i) + "\"}").Outcome,
                  TOutcome::coApplied);
    });
  }
  for (auto& writer : writers) writer.join();
  stop = true;
  for (auto& reader : readers) reader.join();
  // 20 posts, one for each of the 2 × 10 applied changes, so none was lost between the writers.
  EXPECT_EQ(Posts(), 20);
}

}  // namespace
}  // namespace zor
