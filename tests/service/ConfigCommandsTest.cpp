/*
 * Runs the built program's check-config and encrypt-password commands as child processes, on
 * configuration files written into a temporary folder, and checks standard output, standard error
 * and exit status. A good file exits 0 and prints the effective settings, which read back as the
 * same configuration. Each problem goes to standard error as the file path, a colon and a place
 * such as interfaces[0].port, and a closing count line follows with exit status 1. Notes on
 * standard error leave the exit status at 0. SetUp makes the out folder that every run is given.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/Collector.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace zor {
namespace {

class CheckConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(FDir / "out"); }

  // Runs the program with AOptions, then check-config with AArguments.
  int Run(std::vector<std::string> AArguments, std::string* AOut, std::string* AErr,
          std::vector<std::string> AOptions = {}) {
    // check-config comes after AOptions, so options such as --programdata and --eventlog-dir
    // precede the command; AArguments, usually the file path, follow it.
    AOptions.push_back("check-config");
    AOptions.insert(AOptions.end(), AArguments.begin(), AArguments.end());
    return test::RunProgram(ZOR_BINARY, AOptions, FDir / "out", AOut, AErr);
  }

  // Writes the bytes unchanged in binary mode, creating parent folders first, so byte order marks
  // and UTF-16 bytes reach the file as given; returns the path for the command line.
  std::string Write(const std::string& AName, const std::string& ABytes) {
    const auto path = FDir / AName;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << ABytes;
    return path.string();
  }

  test::TempDir FDir;
};

// A file with no problems. logLevel and trainingMode are given as strings, and the one reader has
// no batchSize, which yields only a note.
const char* const GoodConfig = R"({
  "logLevel": "5", "trainingMode": "True", "processingThreads": 2, "userName": "admin",
  "interfaces": [{"name": "Security", "path": "Security", "exclusionRegex": ["4634"],
                  "syslogReceivers": [{"name": "s", "host": "10.0.0.5", "port": 514, "transport": "TCP"}],
                  "beatReceivers": [{"host": "es", "port": 9200, "userName": "elastic", "documentId": true}]}]
})";

TEST_F(CheckConfigTest, PrintsTheEffectiveConfigurationOfAGoodFile) {
  const std::string file = Write("good.json", GoodConfig);
  std::string out;
  std::string err;
  ASSERT_EQ(Run({file}, &out, &err), 0) << err;
  // A reader without "batchSize" reads in sets of the default: named, not refused.
  EXPECT_EQ(err, file + ": note: interfaces[0].batchSize: none set (or 0): the reader reads in sets of 100\n");
  // The printed form uses CRLF line ends and a two-space indent, and begins with an id of -1 that
  // the file does not contain.
  EXPECT_TRUE(out.starts_with("{\r\n  \"id\" : -1,\r\n")) << out;
  // The string "5" comes out as a number and "True" as a boolean.
  EXPECT_NE(out.find("  \"logLevel\" : 5,\r\n  \"trainingMode\" : true,\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"documentId\" : true"), std::string::npos) << out;

  // The printed form is a configuration file of its own: the same settings,
  // and checking it prints it unchanged.
  TCollector original;
  original.LoadFromJson(file);
  const std::string printed = Write("printed.json", out);
  TCollector reread;
  reread.LoadFromJson(printed);
  // HasChanged false means the file written from the output holds the same settings as the
  // original.
  EXPECT_FALSE(TCollector::HasChanged(original, reread));
  std::string again;
  ASSERT_EQ(Run({printed}, &again, &err), 0) << err;
  // Checking the printed file prints the same bytes again.
  EXPECT_EQ(again, out);
}

// A configuration server with an interval of 0 (or less) is asked once at
// start-up; check-config says so and still accepts the file.
TEST_F(CheckConfigTest, NotesAConfigServerAskedOnlyAtStartUp) {
  // No interval and a negative one both get the note, a positive interval gets none, and a blank
  // server value gets none either.
  const struct {
    const char* Settings;
    bool Noted;
  } cases[] = {{R"("configServer": "http://cfg:8080")", true},
               {R"("configServer": "http://cfg:8080", "configServerCheckInterval": -5)", true},
               {R"("configServer": "http://cfg:8080", "configServerCheckInterval": 10)", false},
               {R"("configServer": " ")", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Settings);
    const std::string file = Write("server.json", std::string("{") + c.Settings + "}");
    std::string out;
    std::string err;
    ASSERT_EQ(Run({file}, &out, &err), 0) << err;
    EXPECT_EQ(err.find("the configuration server is asked once at start-up and not again") != std::string::npos,
              c.Noted)
        << err;
  }
}

// A file without the endpoint's user still passes; check-config says that
// the service will create one, or that the opt-out opens the endpoint.
TEST_F(CheckConfigTest, NotesTheEndpointUserToBeCreatedOrTheOptOut) {
  // An empty Note means neither note may appear. The exit status is ignored in the loop because
  // the cases only concern notes.
  const struct {
    const char* Settings;
    const char* Note;  // empty: none
  } cases[] = {
      {"", "userName is not set: the endpoint takes no changes without credentials, so the service creates the user"},
      {R"("loopbackChangesWithoutCredentials": true)", "loopbackChangesWithoutCredentials is on and there is no userName"},
      {R"("userName": "me")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Settings);
    const std::string file = Write("user.json", std::string("{") + c.Settings + "}");
    std::string out;
    std::string err;
    (void)Run({file}, &out, &err);
    if (*c.Note == '\0') {
      EXPECT_EQ(err.find("note: userName"), std::string::npos) << err;
      EXPECT_EQ(err.find("note: loopback"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(std::string("note: ") + c.Note), std::string::npos) << err;
    }
  }
  // An empty object has no userName either; the run must still pass and name EndPointPassword.txt
  // on standard error.
  const std::string file = Write("user.json", "{}");
  std::string err;
  ASSERT_EQ(Run({file}, nullptr, &err), 0) << err;
  EXPECT_NE(err.find("EndPointPassword.txt"), std::string::npos) << err;
}

// Readers may read channels of the event log root only; numbers beyond their
// bounds are named with the value the service takes; the endpoint's TLS
// files are loaded as the endpoint loads them, and a file that cannot be used
// is said to be only that, whether it exists or not.
TEST_F(CheckConfigTest, NamesRefusedPathsBoundedNumbersAndUnusableTlsFiles) {
  // The root holds a real folder Peer, a real file Inside.evtx with a link Alias.evtx to it, and
  // two links, Linked.evtx and Away, that lead to a file and a folder outside the root.
  const std::filesystem::path root = FDir / "eventlogs";
  std::filesystem::create_directories(root / "Peer");
  Write("outside/Secret.evtx", "x");
  std::filesystem::create_symlink(FDir / "outside/Secret.evtx", root / "Linked.evtx");
  std::filesystem::create_symlink(FDir / "outside", root / "Away");
  Write("eventlogs/Inside.evtx", "x");
  std::filesystem::create_symlink(root / "Inside.evtx", root / "Alias.evtx");
  std::filesystem::create_directories(FDir / "other");
  // Two certificates in separate folders, so other's key does not match certificate's certificate.
  const test::TTestCertificate certificate(FDir.Path());
  const test::TTestCertificate other(FDir / "other");
  // Each reader gets a batch size and a syslog receiver, so that only its path or host can be a
  // problem.
  const std::string receiver = R"(, "batchSize": 10, "syslogReceivers": [{"host": "h"}]})";
  const auto reader = [&](const std::string& APath, const std::string& AHost = "") {
    return R"({"name": "r", "winHost": ")" + AHost + R"(", "path": ")" + APath + "\"" + receiver;
  };
  // The upper bound of processingThreads is taken from TCollector instead of being written here.
  const std::string threads = std::to_string(TCollector::MaxProcessingThreads());
  // The first case is accepted: a plain channel, a channel with a slash, a link that stays inside
  // the root, and a channel under winHost Peer. The third shows each number clamped to the nearer
  // bound, for example queueSecondsThreshold -4 read as 0 and batchSize 50000 read as 10000.
  const struct {
    std::string Settings;
    std::vector<std::string> Problems;  // empty: accepted
  } cases[] = {
      {R"("interfaces": [)" + reader("Security") + "," + reader("Microsoft-Windows-Sysmon/Operational") + "," +
           reader("Alias") + "," + reader("System", "Peer") + "]",
       {}},
      {R"("interfaces": [)" + reader(FDir.Path().string() + "/outside/Secret.evtx") + "," + reader("../outside/Secret") +
           "," + reader("a/./b") + "," + reader("C:Windows") + "," + reader("Linked") + "," +
           reader("Secret", "Away") + "," + reader("Secret", "..") + "]",
       {"interfaces[0].path: \"" + FDir.Path().string() + "/outside/Secret.evtx\" is refused: a reader reads channels "
        "of the event log root only (an absolute path is not a channel)",
        "interfaces[1].path: \"../outside/Secret\" is refused: a reader reads channels of the event log root only "
        "(\"..\" leads out of the event log root)",
        "interfaces[2].path: \"a/./b\" is refused", "interfaces[3].path: \"C:Windows\" is refused",
        "interfaces[4].path: \"Linked\" is refused: a reader reads channels of the event log root only (its file is "
        "a link that leads out of the event log root)",
        "interfaces[5].path: \"Secret\" is refused", "interfaces[6].path: \"Secret\" is refused"}},
      {R"("processingThreads": 3000, "queueCountThreshold": 5000000, "queueSecondsThreshold": -4,
          "configServerCheckInterval": 20000, "trainingMsgInterval": 100000, "interfaces": [{"name": "r",
          "path": "Security", "batchSize": 50000, "syslogReceivers": [{"host": "h"}]}])",
       {"processingThreads: 3000 is outside the bounds 1.." + threads + "; read as " + threads,
        "queueCountThreshold: 5000000 is outside the bounds 0..1000000; read as 1000000",
        "queueSecondsThreshold: -4 is outside the bounds 0..86400; read as 0",
        "configServerCheckInterval: 20000 is outside the bounds ..10080; read as 10080",
        "trainingMsgInterval: 100000 is outside the bounds ..86400; read as 86400",
        "interfaces[0].batchSize: 50000 is outside the bounds 0..10000; read as 10000"}},
      {R"("protocol": "https", "certFile": ")" + certificate.CertFile().string() + R"(", "keyFile": ")" +
           certificate.KeyFile().string() + "\"",
       {}},
      {R"("protocol": "https", "certFile": ")" + certificate.CertFile().string() + R"(", "keyFile": ")" +
           other.KeyFile().string() + "\"",
       {"keyFile: \"" + other.KeyFile().string() + "\" cannot be used: https needs a PEM certificate and the PEM key "
        "that matches it"}},
      {R"("protocol": "https", "certFile": "/etc/hostname", "keyFile": ")" + certificate.KeyFile().string() + "\"",
       {"certFile: \"/etc/hostname\" cannot be used"}},
      {R"("protocol": "https", "certFile": ")" + certificate.CertFile().string() + R"(", "keyFile": "/no/such/key.pem")",
       {"keyFile: \"/no/such/key.pem\" cannot be used"}},
      {R"("protocol": "https", "certFile": ")" + certificate.CertFile().string() + R"(", "keyFile": ")" +
           certificate.KeyFile().string() + R"(", "clientCaFile": ")" + certificate.KeyFile().string() + "\"",
       {"clientCaFile: \"" + certificate.KeyFile().string() + "\" cannot be used: a PEM file of CA certificates is needed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Settings);
    const std::string file = Write("case.json", "{" + c.Settings + "}");
    std::string err;
    // The event log root is passed before the command. A case with problems must exit 1, and one
    // without problems must exit 0.
    EXPECT_EQ(Run({file}, nullptr, &err, {"--eventlog-dir", root.string()}), c.Problems.empty() ? 0 : 1) << err;
    for (const auto& problem : c.Problems) EXPECT_NE(err.find(file + ": " + problem), std::string::npos) << problem;
    if (!c.Problems.empty()) {
      // The closing line agrees in number: one problem gives "1 problem found in", seven give "7
      // problems found in".
      EXPECT_TRUE(err.ends_with("\n" + std::to_string(c.Problems.size()) + " problem" +
                                (c.Problems.size() == 1 ? "" : "s") + " found in " + file + "\n"))
          << err;
    }
    // No message may say "not found", even for /no/such/key.pem, which must be reported only as
    // not usable.
    EXPECT_EQ(err.find("not found"), std::string::npos) << err;
  }
}

TEST_F(CheckConfigTest, ReadsTheServiceFileByDefault) {
  // The file sits at the default place below the data folder and has a UTF-8 byte order mark ahead
  // of the JSON.
  Write("data/Velmora/WinEvtSvc/Svc/SvcConfig.json", "\xEF\xBB\xBF{\"hostName\":\"default-file\"}");
  std::string out;
  std::string err;
  // With no file argument, check-config reads SvcConfig.json below the folder given by
  // --programdata.
  ASSERT_EQ(Run({}, &out, &err, {"--programdata", (FDir / "data").string()}), 0) << err;
  EXPECT_NE(out.find("\"hostName\" : \"default-file\""), std::string::npos);
}

TEST_F(CheckConfigTest, ReportsEveryProblemWithWhereItIs) {
  const std::string file = Write("bad.json", R"({
  "port": "abc", "trainingMode": "yes", "apmServerPort": 9000, "password": "abc", "bogus": 1,
  "interfaces": [
    {"enabled": "no", "defaultFacility": "userlevel",
     "syslogReceivers": [{"host": "h", "port": "514"}, 5, {"host": "x", "forwardIpList": ["1"], "transport": "tls1.2"}],
     "beatReceivers": {}},
    "oops",
    {"exclusionRegex": "x", "winAcctPassword": ""}]
})");
  std::string out;
  std::string err;
  EXPECT_EQ(Run({file}, &out, &err), 1);
  EXPECT_EQ(out, "");
  // Eighteen problems: four of the wrong JSON kind, ten values read otherwise or ignored, and four
  // that would stop the start. Only their presence is checked, not their order.
  const std::string expected[] = {
      "interfaces[0].syslogReceivers[1]: expected a JSON object, found number",
      "interfaces[0].beatReceivers: expected a JSON array, found object",
      "interfaces[1]: expected a JSON object, found string",
      "interfaces[2].exclusionRegex: expected a JSON array, found string",
      "port: \"abc\" is read as 0",
      "trainingMode: \"yes\" is read as false",
      "apmServerPort: ignored while apmEnabled is not true (9000)",
      "password: the stored password cannot be decrypted",
      "bogus: unknown key, ignored",
      "interfaces[0].enabled: \"no\" is read as true",
      "interfaces[0].defaultFacility: \"userlevel\" is read as \"LocalUseSeven\"",
      "interfaces[0].syslogReceivers[0].port: \"514\" is read as 0",
      "interfaces[0].syslogReceivers[2].forwardIpList: ignored: forwarding needs both",
      "interfaces[0].syslogReceivers[2].transport: \"tls1.2\" is read as \"UDP\"",
      // What would stop or cripple the start although it reads well.
      "interfaces[0].syslogReceivers[0].port: a receiver needs a port other than 0",
      "interfaces[0].syslogReceivers[1].host: a receiver needs a host",
      "interfaces[1]: an enabled reader needs a syslog or beat receiver",
      "interfaces[2]: an enabled reader needs a syslog or beat receiver",
  };
  for (const auto& line : expected) EXPECT_NE(err.find(file + ": " + line), std::string::npos) << line << "\n" << err;
  // The count must be exactly 18, so any problem beyond the listed ones fails the test.
  EXPECT_TRUE(err.ends_with("\n18 problems found in " + file + "\n")) << err;
  EXPECT_EQ(err.find("winAcctPassword"), std::string::npos) << "an empty stored password is no password";
}

// The keys of cluster receivers: a receiver with nodes needs no host or port,
// defaults written out are no problem, and what the service would not take
// is named.
TEST_F(CheckConfigTest, ChecksTheKeysOfClusterReceivers) {
  // The first receiver's hosts holds a URL and a bare host:port. The second has an empty hosts
  // list, with host and port given instead.
  const std::string file = Write("cluster.json", R"({"interfaces": [{"name": "C", "path": "System",
    "beatReceivers": [{"hosts": ["http://es1:9200", "es2:9200"], "compression": "zip", "compressionLevel": 1,
                       "opType": "index", "pipeline": "", "apiKey": "abc"},
                      {"hosts": [], "host": "es4", "port": 9200, "compression": "gzip", "compressionLevel": 12,
                       "opType": "upsert", "index": "logs-%Y"}]}]})");
  std::string out;
  std::string err;
  EXPECT_EQ(Run({file}, &out, &err), 1);
  // Exactly five problems, as the count line checks, so the empty pipeline, opType index, gzip,
  // compressionLevel 1 and the index pattern raise none.
  const std::string expected[] = {
      "interfaces[0].beatReceivers[0].hosts[1]: \"es2:9200\" is read as \"\"",
      "interfaces[0].beatReceivers[0].compression: \"zip\" is read as \"\"",
      "interfaces[0].beatReceivers[0].apiKey: the stored API key cannot be decrypted",
      "interfaces[0].beatReceivers[1].compressionLevel: 12 is read as 1",
      "interfaces[0].beatReceivers[1].opType: \"upsert\" is read as \"index\"",
  };
  for (const auto& line : expected) EXPECT_NE(err.find(file + ": " + line), std::string::npos) << line << "\n" << err;
  EXPECT_TRUE(err.ends_with("\n5 problems found in " + file + "\n")) << err;
}

// An exclusion expression that does not compile would stop the service's
// start: it is reported with PCRE2's message; empty ones are skipped, as the
// reader skips them.
TEST_F(CheckConfigTest, ExclusionExpressionsThatDoNotCompileAreProblems) {
  // Of the four expressions, the first compiles, the third is empty and skipped, and the second
  // and fourth fail, giving two problems.
  const std::string file = Write("regex.json", R"({"interfaces": [{"name": "R0", "path": "System",
      "exclusionRegex": ["Event(ID)?", "(unclosed", "", "[z-a]"],
      "syslogReceivers": [{"host": "127.0.0.1", "port": 514}]}]})");
  std::string err;
  EXPECT_EQ(Run({file}, nullptr, &err), 1);
  // The bracketed index counts the skipped empty expression, so the failing ones are [1] and [3].
  EXPECT_NE(err.find(file + ": interfaces[0].exclusionRegex[1]: "), std::string::npos) << err;
  EXPECT_NE(err.find("missing closing parenthesis"), std::string::npos) << err;
  EXPECT_NE(err.find(file + ": interfaces[0].exclusionRegex[3]: "), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\n2 problems found in " + file + "\n")) << err;
}

TEST_F(CheckConfigTest, BadFilesFailWithoutCrashing) {
  // Ten thousand and one numbers stand where reader objects belong, so the checker must stop
  // reporting values of the wrong kind.
  std::string manyWrongKinds = "{\"interfaces\":[1";
  for (int i = 0; i < 10000; ++i) manyWrongKinds += ",1";
  manyWrongKinds += "]}";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {"Empty", "", "is empty"},
      {"NotJson", "\n\nnot json", "Invalid JSON at line 3, column "},
      {"Truncated", R"({"interfaces":[{"name":)", "Invalid JSON at line 1"},
      {"TopLevelArray", R"([{"logLevel":5}])", "expected a JSON object at the top, found array"},
      {"TooDeep", std::string(1000, '[') + std::string(1000, ']'), "nesting deeper than"},
      {"ManyWrongKinds", manyWrongKinds, "more values of the wrong kind follow; checking stopped"},
      {"Enormous", "{\"trainingMsg\":\"" + std::string(17 * 1024 * 1024, 'x') + "\"}", "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Write(std::string(c.Name) + ".json", c.Bytes);
    std::string out;
    std::string err;
    EXPECT_EQ(Run({file}, &out, &err), 1);
    EXPECT_NE(err.find(c.Message), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  std::string err;
  // A missing file also exits 1, with a message naming its path.
  EXPECT_EQ(Run({(FDir / "missing.json").string()}, nullptr, &err), 1);
  EXPECT_NE(err.find("Config File " + (FDir / "missing.json").string() + " does not exist"), std::string::npos);
}

TEST_F(CheckConfigTest, AcceptsUtf16Files) {
  const std::string json = R"({"hostName":"h16"})";
  // UTF-16 little-endian: the FF FE byte order mark, then each ASCII character followed by a zero
  // byte.
  std::string bytes = "\xFF\xFE";
  for (char c : json) bytes += std::string{c, '\0'};
  std::string out;
  std::string err;
  ASSERT_EQ(Run({Write("utf16.json", bytes)}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"hostName\" : \"h16\""), std::string::npos);
}

}  // namespace
}  // namespace zor

namespace zor {
namespace {

// The stored form that encrypt-password prints is one the service reads
// back as the password typed, in every key that holds a password.
TEST_F(CheckConfigTest, EncryptPasswordPrintsTheStoredFormOfTheFirstLine) {
  std::string out;
  std::string err;
  // printf turns \303\244 into the two UTF-8 bytes of ä. The input is a first line ending in CRLF
  // and a second line without an end, and the expected password below is that first line without
  // its CR.
  const std::string command = std::string("printf 'p\\303\\244ss word:1\\r\\nsecond line' | '") + ZOR_BINARY +
                              "' encrypt-password";
  ASSERT_EQ(test::RunProgram("/bin/sh", {"-c", command}, FDir / "out", &out, &err), 0) << err;
  ASSERT_TRUE(out.ends_with("\n"));
  // The stored form is the output without its final newline, and it must contain no other line
  // break.
  const std::string stored = out.substr(0, out.size() - 1);
  EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);

  // The same stored form goes into both password and configServerPassword, and check-config must
  // accept the file.
  const std::string file = Write("with-password.json", R"({"userName": "admin", "password": ")" + stored +
                                                           R"(", "configServerUserName": "u", "configServerPassword": ")" +
                                                           stored + R"("})");
  ASSERT_EQ(Run({file}, nullptr, &err), 0) << err;
  TCollector collector;
  collector.LoadFromJson(file);
  // Both keys decrypt to the first input line, with the CR and the second line dropped.
  EXPECT_EQ(collector.LocalAPIPassword(), "p\xC3\xA4ss word:1");
  EXPECT_EQ(collector.ConfigServerPassword(), "p\xC3\xA4ss word:1");

  // Empty standard input holds no password, so encrypt-password exits 1.
  EXPECT_EQ(test::RunProgram("/bin/sh", {"-c", std::string("printf '' | '") + ZOR_BINARY + "' encrypt-password"},
                             FDir / "out", &out, &err),
            1);
  EXPECT_NE(err.find("no password on standard input"), std::string::npos) << err;
}

}  // namespace
}  // namespace zor
