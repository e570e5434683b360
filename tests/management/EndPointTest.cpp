/*
 * Tests the service's HTTP management endpoint in two ways. Its free-standing helpers are called
 * directly: access decisions, Basic credentials, path pieces, the log page, login throttling,
 * refusal logging, Host and Origin checks and client text. A whole endpoint is also started on a
 * loopback port chosen by the system, serving a TCurrentConfig whose file lies in a temporary
 * folder. Requests go through httplib clients, or through raw sockets where a test needs exact
 * header lines, a chosen source address or a connection that sends little or nothing. An accepted
 * change reaches the service only as a message posted to the control window, so tests drain and
 * count the queue.
 */
#include "management/EvtSyslogSvcEndPoint.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "management/ClientText.h"
#include "platform/ControlWindow.h"
#include "platform/MessageQueue.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

// While credentials are not checked, reads are allowed from anywhere, but PUT, POST and DELETE
// need both a loopback client and the opt-out; HEAD counts as a read. Once credentials are
// checked, absent ones are reported before the user name, which must match exactly in case and
// length, and the password is checked last.
TEST(EndPointAccessTest, CredentialsWhenCheckedAndChangesFromLoopbackOnlyWhenOpened) {
  using A = TEndPointAccess;
  const struct {
    const char* Name;
    bool Check;
    bool Open;  // loopback changes without credentials
    const char* Method;
    bool Loopback;
    bool HasAuth;
    const char* User;
    const char* Password;
    A Expected;
  } cases[] = {
      {"open read from anywhere", false, false, "GET", false, false, "", "", A::eaAllowed},
      {"no user: change from loopback", false, false, "PUT", true, false, "", "", A::eaForbidden},
      {"opened change from loopback", false, true, "PUT", true, false, "", "", A::eaAllowed},
      {"opened PUT from remote", false, true, "PUT", false, false, "", "", A::eaForbidden},
      {"opened POST from remote", false, true, "POST", false, false, "", "", A::eaForbidden},
      {"opened DELETE from remote", false, true, "DELETE", false, false, "", "", A::eaForbidden},
      {"opened HEAD from remote", false, true, "HEAD", false, false, "", "", A::eaAllowed},
      {"checked without auth", true, false, "GET", true, false, "", "", A::eaNoAuthInfo},
      {"checked user in other case", true, false, "GET", true, true, "ADMIN", "secret", A::eaBadUserName},
      {"checked user longer", true, false, "GET", true, true, "admin2", "secret", A::eaBadUserName},
      {"checked bad password", true, false, "PUT", false, true, "admin", "secreT", A::eaBadPassword},
      {"checked empty password", true, false, "PUT", false, true, "admin", "", A::eaBadPassword},
      {"checked good from remote", true, false, "DELETE", false, true, "admin", "secret", A::eaAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The configured user and password are "admin" and "secret" in every case.
    EXPECT_EQ(DecideAccess(c.Check, c.Open, "admin", "secret", c.Method, c.Loopback, c.HasAuth, c.User, c.Password),
              c.Expected);
  }
  // Without a configured user (https without one) no credentials are good,
  // the empty ones least of all.
  for (const char* given : {"", "x"})
    EXPECT_EQ(DecideAccess(true, false, "", "", "PUT", true, true, given, given), A::eaBadUserName) << given;
}

// The scheme matches in any case, and spaces around the token are skipped. The token must be
// strict base64, a multiple of 4 characters with padding only at its end and never alone. It must
// decode to text holding a colon, which splits user from password, so the password may hold spaces
// and both may be empty.
TEST(EndPointAccessTest, BasicCredentialsParseWithoutThrowingOnAnyHeader) {
  const struct {
    const char* Header;
    bool Parsed;
    const char* User;
    const char* Password;
  } cases[] = {
      {"Basic YTpi", true, "a", "b"},           // a:b
      {"basic  YWRtaW46c2VjIHJldA== ", true, "admin", "sec ret"},
      {"Basic Og==", true, "", ""},             // ":"
      {"Basic ====", false, "", ""},            // padding only
      {"Basic YTpi====", false, "", ""},
      {"Basic YT==Ymk=", false, "", ""},        // padding inside
      {"Basic YTp", false, "", ""},             // not a multiple of 4
      {"Basic YWJj", false, "", ""},            // "abc": no colon
      {"Bearer YTpi", false, "", ""},
      {"Basic ", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Header);
    // Both outputs start as "unset", and they are compared only after a successful parse.
    std::string user = "unset";
    std::string password = "unset";
    EXPECT_EQ(ParseBasicAuthorization(c.Header, user, password), c.Parsed);
    if (!c.Parsed) continue;
    EXPECT_EQ(user, c.User);
    EXPECT_EQ(password, c.Password);
  }
}

// Splitting at every '/' keeps a leading empty piece and every empty one between or after slashes,
// and leaves percent escapes as they are. Commands match on piece count, so "/config" and
// "/config/" differ.
TEST(EndPointPathTest, PiecesKeepEveryEmptySegment) {
  using V = std::vector<std::string>;
  EXPECT_EQ(TEvtSyslogSvcEndPoint::SplitPath("/config"), (V{"", "config"}));
  EXPECT_EQ(TEvtSyslogSvcEndPoint::SplitPath("/config/"), (V{"", "config", ""}));
  EXPECT_EQ(TEvtSyslogSvcEndPoint::SplitPath("//x//"), (V{"", "", "x", "", ""}));
  EXPECT_EQ(TEvtSyslogSvcEndPoint::SplitPath("/subscriber/a%20b"), (V{"", "subscriber", "a%20b"}));
}

// Each line has <, > and & replaced by entities and is followed by CR LF except the last, so a
// line holding "</pre>" cannot close the page's block.
TEST(EndPointPathTest, TheLogPageEscapesMarkup) {
  EXPECT_EQ(TEvtSyslogSvcEndPoint::LogPage({"a <b> & c", "</pre><script>"}),
            "<html><head><title>LogFile</title></head><body><pre>a &lt;b&gt; &amp; c\r\n"
            "&lt;/pre&gt;&lt;script&gt;</pre></body></html>");
}

// An endpoint on a loopback port of its own, with its configuration in a
// temporary folder and WM_RECONFIGURE counted on the test's thread.
class EndPointTest : public testing::Test {
 protected:
  // The file is written before the endpoint exists and loaded once. Every test therefore starts
  // from log level 3, the readers Security and System, and no user name.
  EndPointTest() : FWindow([](const TMessage&) {}), FConfig((FDir / "SvcConfig.json").string(), &FWindow) {
    TCollector initial;
    // Without a user name: changes from loopback are taken without one.
    initial.SetAsJSONString(R"({"logLevel": 3, "loopbackChangesWithoutCredentials": true, "interfaces": [
      {"name": "Security", "path": "Security", "syslogReceivers": [{"host": "127.0.0.1", "port": 514}]},
      {"name": "System", "path": "System", "syslogReceivers": [{"host": "127.0.0.1", "port": 515}]}]})");
    initial.SaveAsJson(FConfig.FileName());
    (void)FConfig.Load(true);
  }

  // Without a user, changes from loopback are opened unless AOpen is false.
  void StartEndPoint(const std::string& AProtocol = "http", const std::string& AUser = "",
                     const std::string& APassword = "", TEndPointLimits ALimits = TEndPointLimits(),
                     bool AOpen = true, const std::string& ARootCertFile = "", const std::string& AClientCA = "") {
    // Port 0 lets the system choose a free port, which is read back through Port(). FCertFile and
    // FKeyFile are empty unless a test set them first.
    FEndPoint = std::make_unique<TEvtSyslogSvcEndPoint>("127.0.0.1", 0, AProtocol, FCertFile, FKeyFile, ARootCertFile,
                                                        AUser, APassword, FConfig, AClientCA, ALimits);
    FEndPoint->SetLoopbackChangesWithoutCredentials(AOpen);
    ASSERT_TRUE(FEndPoint->Start());
  }
  // The status of a raw request (its head lines before the blank line) on a
  // connection of its own; 0 when none came.
  int RawStatus(const std::string& AHead, const std::string& ABody = "", std::string* AAnswer = nullptr) const {
    // Always adds a Content-Length header, 0 when there is no body, then reads until the head's
    // blank line or the connection's end. The status is bytes 9 to 11: "HTTP/1.1 403 Forbidden"
    // gives 403, while an answer of 12 bytes or fewer gives 0.
    const int handle = Connect();
    const std::string request = AHead + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
    EXPECT_EQ(::send(handle, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t got; answer.find("\r\n\r\n") == std::string::npos && (got = ::recv(handle, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<size_t>(got));
    ::close(handle);
    if (AAnswer != nullptr) *AAnswer = answer;
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
  }
  // A 10-second read timeout keeps a stalled answer from hanging the test.
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", FEndPoint->Port());
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
  }
  // Every message counts, whatever its kind. The queue is drained, so each call sees only what
  // came since the last.
  int Posts() {
    int count = 0;
    TMessage message;
    while (FQueue.PeekMessage(message)) ++count;
    return count;
  }
  // A raw connection to the endpoint.
  int Connect(const char* AFrom = nullptr) const {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    if (AFrom != nullptr) {
      address.sin_family = AF_INET;
      (void)::inet_pton(AF_INET, AFrom, &address.sin_addr);
      EXPECT_EQ(::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(FEndPoint->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return handle;
  }

  // FEndPoint is declared last, so it is destroyed before the FConfig and FWindow it was built
  // with.
  test::TempDir FDir;
  TMessageQueue FQueue;
  TControlWindow FWindow;
  TCurrentConfig FConfig;
  std::string FCertFile;
  std::string FKeyFile;
  std::unique_ptr<TEvtSyslogSvcEndPoint> FEndPoint;
};

TEST_F(EndPointTest, CommandsMatchInAnyCaseAndOnlyWithTheirPieceCount) {
  StartEndPoint();
  httplib::Client client = Client();
  const std::string config = FConfig.Snapshot()->AsJSONString();
  // Commands match in any letter case, but only with their exact pieces: "/config/" and
  // "/config/x" are not CONFIG. A GET that matches no command still answers 200 with an empty
  // body, and "/" answers the engine's name.
  const struct {
    const char* Path;
    std::string Body;
  } cases[] = {
      {"/CONFIG", config}, {"/config", config}, {"/cOnFiG", config}, {"/config/", ""}, {"/config/x", ""},
      {"/", "ZOR Windows Event Collector Engine"}, {"/nothing", ""}, {"/api/log/x", ""}, {"/status/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto result = client.Get(c.Path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, c.Body);
  }

  const auto status = client.Get("/Status");
  ASSERT_TRUE(status);
  const TJSONValue json = Json::Parse(status->body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The keys are compared as a list, so both their set and their order are fixed.
  EXPECT_EQ(keys, (std::vector<std::string>{"serviceType", "version", "arch", "machineOs", "machineName",
                                            "loggedInUser", "currentTime", "currentTimeUtc"}));
  EXPECT_EQ(json["serviceType"], "ZOR Event Log Exporter");
  EXPECT_EQ(json["arch"], "64 Bit");
  EXPECT_EQ(json["version"], "1.0.0.0");
  EXPECT_NE(json["loggedInUser"].get<std::string>().find('\\'), std::string::npos);

  // PATCH is no command of the endpoint: it gets 404 and posts nothing.
  const auto patch = client.Patch("/config", "{}", "application/json");
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 404);
  EXPECT_EQ(Posts(), 0);
}

// METRICS and HEALTH read the registry set on the endpoint; without one
// there is nothing to serve.
TEST_F(EndPointTest, MetricsAndHealthReadTheRegistry) {
  // This endpoint has no registry, so both paths answer 503.
  StartEndPoint();
  for (const char* path : {"/metrics", "/health"}) {
    const auto answer = Client().Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503) << path;
  }
  FEndPoint.reset();

  TMetricsRegistry registry;
  registry.BeginStartUp();
  registry.Reader("Security")->RecordsRead += 12;
  registry.SetState(TPipelineState::psFailed, "Duplicates not allowed");
  // SetMetrics is called before Start. The registry is read on each request, as the health answer
  // that follows SetState shows.
  FEndPoint = std::make_unique<TEvtSyslogSvcEndPoint>("127.0.0.1", 0, "http", "", "", "", "", "", FConfig);
  FEndPoint->SetMetrics(&registry);
  ASSERT_TRUE(FEndPoint->Start());
  httplib::Client client = Client();
  const auto metrics = client.Get("/METRICS");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  // The Prometheus text exposition format, version 0.0.4.
  EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics->body.find("zor_reader_records_read_total{reader=\"Security\"} 12\n"), std::string::npos);
  const auto failed = client.Get("/Health");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(Json::Parse(failed->body)["reason"], "Duplicates not allowed");
  registry.SetState(TPipelineState::psRunning);
  const auto running = client.Get("/health");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, 200);
  EXPECT_EQ(Json::Parse(running->body)["readers"][0]["recordsRead"], 12);
  // Reset before the registry, a local of this test, goes out of scope, since the endpoint still
  // reads it.
  FEndPoint.reset();
}

TEST_F(EndPointTest, ChangesAreCheckedSavedAndSignalled) {
  StartEndPoint();
  httplib::Client client = Client();

  // Text that is no configuration object is answered 400 with the problem.
  for (const std::string& body : std::vector<std::string>{"[1,2]", "{\"logLevel\": ", std::string(20000, '[') + std::string(20000, ']')}) {
    // The 40000-character body nests 20000 arrays, far beyond the depth limit, and is answered
    // like the others with a list of one problem.
    const auto refused = client.Put("/config", body, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << body.substr(0, 20);
    EXPECT_EQ(Json::Parse(refused->body).size(), 1u) << refused->body;
  }
  // A change to anything but the command itself changes nothing.
  for (const char* path : {"/config/", "//config", "/config/x"}) {
    const auto other = client.Put(path, R"({"logLevel": 5})", "application/json");
    ASSERT_TRUE(other);
    // A GET to such paths answers 200, but a PUT to them answers 404 and posts nothing.
    EXPECT_EQ(other->status, 404) << path;
  }
  EXPECT_EQ(Posts(), 0);

  auto result = client.Put("/config", R"({"logLevel": 5})", "text/plain");
  ASSERT_TRUE(result);
  // The body is valid, but text/plain alone is enough for a 415.
  EXPECT_EQ(result->status, 415);

  result = client.Put("/config", R"({"logLevel": 5, "interfaces": [{"name": "Mute"}]})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  // A failed check answers 400 with the problems as a JSON array of strings, and neither posts nor
  // changes the snapshot.
  EXPECT_EQ(result->body, R"(["interfaces[0]: an enabled reader needs a syslog or beat receiver"])");
  EXPECT_EQ(Posts(), 0);
  EXPECT_EQ(FConfig.Snapshot()->LogLevel(), 3);

  // "/Config" matches in any case. Success answers 200 with an empty body, posts once and keeps
  // both readers.
  result = client.Put("/Config", R"({"logLevel": 5})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "");
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(FConfig.Snapshot()->LogLevel(), 5);
  EXPECT_EQ(FConfig.Snapshot()->InterfaceCount(), 2);

  // Both the command and the reader name match in any case, so SYSTEM removes System and leaves
  // one reader.
  result = client.Delete("/Subscriber/SYSTEM");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(FConfig.Snapshot()->InterfaceCount(), 1);

  // A reload needs the JSON type too, so that no cross-site form can send it.
  result = client.Post("/config", "", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 415);
  EXPECT_EQ(Posts(), 0);
  // A POST to CONFIG with the JSON type posts once, even with an empty body and no setting
  // changed.
  result = client.Post("/config", "", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(Posts(), 1);
  result = client.Post("/elsewhere", "", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(Posts(), 0);

  // Without a user name and without the opt-out, nothing changes.
  FEndPoint.reset();
  StartEndPoint("http", "", "", TEndPointLimits(), false);
  result = Client().Put("/config", R"({"logLevel": 4})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 403);
  EXPECT_EQ(Posts(), 0);
}

// Requests of other sites' pages: a foreign Host (DNS rebinding) is refused
// before anything else, a foreign Origin for a change; every answer forbids
// framing and type guessing.
TEST_F(EndPointTest, ForeignHostsAndOriginsAreRefusedAndAnswersForbidFraming) {
  StartEndPoint();
  const std::string put = "PUT /config HTTP/1.1\r\nContent-Type: application/json\r\n";
  const std::string body = R"({"logLevel": 3})";
  // Host may be a literal address with any port, a bracketed IPv6 address, or localhost in any
  // case, and may be left out, even in the HTTP/1.1 PUT of the last case. A name that only starts
  // with localhost, or a colon with no port, is refused. A change's Origin must name http and the
  // same host and port.
  const struct {
    const char* Name;
    std::string Head;
    int Status;
  } cases[] = {
      {"address", "GET /config HTTP/1.1\r\nHost: 127.0.0.1:8\r\n", 200},
      {"IPv6 address", "GET /config HTTP/1.1\r\nHost: [::1]:8\r\n", 200},
      {"localhost", "GET /config HTTP/1.1\r\nHost: LocalHost:8\r\n", 200},
      {"no host", "GET /config HTTP/1.0\r\n", 200},
      {"rebound name", "GET /config HTTP/1.1\r\nHost: evil.example:8\r\n", 403},
      {"localhost as a prefix", "GET /config HTTP/1.1\r\nHost: localhost.evil.example\r\n", 403},
      {"empty port", "GET /config HTTP/1.1\r\nHost: 127.0.0.1:\r\n", 403},
      {"own origin", put + "Host: 127.0.0.1:8\r\nOrigin: http://127.0.0.1:8\r\n", 200},
      {"foreign origin", put + "Host: 127.0.0.1:8\r\nOrigin: http://evil.example\r\n", 403},
      {"null origin", put + "Host: 127.0.0.1:8\r\nOrigin: null\r\n", 403},
      {"other scheme", put + "Host: 127.0.0.1:8\r\nOrigin: https://127.0.0.1:8\r\n", 403},
      {"form type", "PUT /config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n", 415},
      {"no type", "PUT /config HTTP/1.1\r\nHost: 127.0.0.1\r\n", 415},
      {"type with charset", "PUT /config HTTP/1.1\r\nContent-Type: Application/JSON; charset=utf-8\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string answer;
    EXPECT_EQ(RawStatus(c.Head, c.Head.starts_with("PUT") ? body : "", &answer), c.Status) << answer;
    // The three headers are checked on every answer, the 403 and 415 refusals included.
    for (const char* header : {"\r\nX-Frame-Options: DENY\r\n", "\r\nContent-Security-Policy: frame-ancestors 'none'\r\n",
                               "\r\nX-Content-Type-Options: nosniff\r\n"})
      EXPECT_NE(answer.find(header), std::string::npos) << header;
  }
  // Only the two PUTs answered 200 posted, once each, even though level 3 is the level already
  // held.
  EXPECT_EQ(Posts(), 2);
}

// Every password is answered as the placeholder; a change that carries the
// placeholder keeps the stored value, and one that removes the user is refused.
TEST_F(EndPointTest, PasswordsAreNeverAnsweredAndThePlaceholderKeepsThem) {
  // The user and the beat reader are set through ApplyJson. The secrets are then put in by editing
  // a copy of the snapshot and saving it, and the file is loaded again.
  ASSERT_EQ(FConfig.ApplyJson(R"({"userName": "admin", "password": "", "configServerPassword": "", "interfaces": [
      {"name": "Beats", "path": "Security", "beatReceivers": [{"host": "127.0.0.1", "port": 9200}]}]})")
                .Outcome,
            TConfigChange::TOutcome::coApplied);
  TCollector withPasswords(*FConfig.Snapshot());
  withPasswords.SetLocalAPIPassword("endpoint secret");
  withPasswords.SetLoopbackChangesWithoutCredentials(false);
  withPasswords.SetConfigServerPassword("server secret");
  withPasswords.GetInterface(0).BeatReceivers().GetListItem(0).SetUserName("elastic");
  withPasswords.GetInterface(0).BeatReceivers().GetListItem(0).SetPassword("beat secret");
  withPasswords.SaveAsJson(FConfig.FileName());
  (void)FConfig.Load(true);
  StartEndPoint("http", "admin", "endpoint secret");
  httplib::Client client = Client();
  client.set_basic_auth("admin", "endpoint secret");
  const auto got = client.Get("/config");
  ASSERT_TRUE(got);
  const TJSONValue config = Json::Parse(got->body);
  EXPECT_EQ(config["password"], "********");
  EXPECT_EQ(config["configServerPassword"], "********");
  EXPECT_EQ(config["interfaces"][0]["beatReceivers"][0]["password"], "********");
  // Not even part of a secret appears; all three held the word "secret".
  EXPECT_EQ(got->body.find("secret"), std::string::npos);

  // The whole configuration as the console sends it back, one level changed.
  TJSONValue back = config;
  // Every password in this body is the placeholder, so the stored ones must survive a PUT of the
  // whole configuration.
  back["logLevel"] = 5;
  const auto put = client.Put("/config", Json::Compact(back), "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  const std::shared_ptr<const TCollector> saved = FConfig.Snapshot();
  EXPECT_EQ(saved->LogLevel(), 5);
  EXPECT_EQ(saved->LocalAPIPassword(), "endpoint secret");
  EXPECT_EQ(saved->ConfigServerPassword(), "server secret");
  EXPECT_EQ(saved->GetInterface(0).BeatReceivers().GetListItem(0).Password(), "beat secret");

  // A receiver moved elsewhere does not take the old one's password along.
  back["interfaces"][0]["beatReceivers"][0]["port"] = 9201;
  ASSERT_EQ(client.Put("/config", Json::Compact(back), "application/json")->status, 200);
  // Port 9201 matches no stored receiver's address, so the placeholder finds no password to keep
  // and the password is left empty.
  EXPECT_EQ(FConfig.Snapshot()->GetInterface(0).BeatReceivers().GetListItem(0).Password(), "");

  const auto open = client.Put("/config", R"({"userName": "", "password": ""})", "application/json");
  ASSERT_TRUE(open);
  // Removing the user is refused with 400 and a problem naming userName, and the user stays.
  EXPECT_EQ(open->status, 400);
  EXPECT_NE(open->body.find("userName: "), std::string::npos) << open->body;
  EXPECT_EQ(FConfig.Snapshot()->LocalAPIUsername(), "admin");
}

// Failed logins slow their client address down: a guess right after a
// failure is not checked (429), the right password afterwards is taken.
TEST_F(EndPointTest, FailedLoginsAreSlowedDownPerClientAddress) {
  StartEndPoint("http", "admin", "secret");
  httplib::Client client = Client();
  client.set_basic_auth("admin", "guess");
  const auto first = client.Get("/status");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 401);
  client.set_basic_auth("admin", "secret");
  const auto second = client.Get("/status");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 429);
  EXPECT_EQ(second->get_header_value("Retry-After"), "1");
  // Polling until 200 shows that the right password gets through once the wait ends, with no reset
  // in between.
  EXPECT_TRUE(test::WaitUntil([&] {
    const auto later = client.Get("/status");
    return later && later->status == 200;
  }));
}

// The throttle's delays double per failure up to their cap and end with a
// success; the refusal log folds a flood into one line per interval.
TEST(EndPointGuardTest, ThrottleDelaysAndRefusalLogFolding) {
  using namespace std::chrono_literals;
  // Time is passed in, so no test waits; start is an hour past the clock's epoch.
  TLoginThrottle throttle;
  const auto start = TLoginThrottle::TClock::time_point() + 1h;
  EXPECT_EQ(throttle.Wait("a", start), 0ms);
  // Each failure doubles the wait from 250 ms, up to a cap of 16000 ms reached on the seventh
  // failure; the eighth stays at the cap.
  const std::chrono::milliseconds expected[] = {250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 16000ms};
  for (const auto delay : expected) {
    throttle.Failed("a", start);
    EXPECT_EQ(throttle.Wait("a", start), delay);
  }
  // Waits are kept per key, so "b" has none.
  EXPECT_EQ(throttle.Wait("b", start), 0ms);
  // The wait counts from the failure: 16 s after it, a's 16000 ms are used up.
  EXPECT_EQ(throttle.Wait("a", start + 16s), 0ms);
  // A success clears the count, so the next failure starts again at 250 ms.
  throttle.Succeeded("a");
  throttle.Failed("a", start);
  EXPECT_EQ(throttle.Wait("a", start), 250ms);

  // Refusals fold per kind within a 10-second interval. The first of each kind is returned whole,
  // and later ones inside the interval return false and are counted.
  TRefusalLog log(10s);
  EXPECT_EQ(log.Refused("password", "first", start), "first");
  EXPECT_EQ(log.Refused("host", "other kind", start), "other kind");
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(log.Refused("password", "again", start + 9s));
  // 10 s after the last line, the next refusal is returned with the 1000 folded ones named.
  EXPECT_EQ(log.Refused("password", "later", start + 10s), "later (1000 more password refusals since the last such line)");
  EXPECT_FALSE(log.Refused("password", "again", start + 11s));
  // Flush reports what is still folded, one line per kind and in the singular for 1; with nothing
  // folded it returns an empty list.
  EXPECT_EQ(log.Flush(), std::vector<std::string>{"[EndPoint] 1 more password refusal since the last such line"});
  EXPECT_TRUE(log.Flush().empty());
}

// Configured names of the machine are taken as Host, in any letter case and
// with a trailing dot; the Origin must be the endpoint's own scheme and Host.
TEST(EndPointGuardTest, ConfiguredHostNamesAndOwnOrigin) {
  // Built with true and one configured name; the Origin checks below show its origins must use
  // https.
  const TOriginCheck check(true, {"alias.example"});
  // Accepted: the name in any case, with a port or a trailing dot, localhost, and an IPv4 literal
  // with a port.
  for (const std::string host : {"ALIAS.example:6200", "alias.example.", "localhost", "10.1.2.3:1"})
    EXPECT_TRUE(check.AllowsHost(&host)) << host;
  // Refused: other names, the configured name followed by more labels, an unclosed bracket, a port
  // that is no number, and an empty Host.
  for (const std::string host : {"other.example", "alias.example.evil", "[::1", "a:b", ""})
    EXPECT_FALSE(check.AllowsHost(&host)) << host;
  const std::string host = "alias.example:6200";
  const std::string own = "https://ALIAS.example:6200";
  const std::string plain = "http://alias.example:6200";
  // The Origin's host matches the Host in any case but its scheme must be https, and without a
  // Host no Origin is taken.
  EXPECT_TRUE(check.AllowsOrigin(&own, &host));
  EXPECT_FALSE(check.AllowsOrigin(&plain, &host));
  EXPECT_FALSE(check.AllowsOrigin(&own, nullptr));
}

TEST(EndPointGuardTest, ClientTextEscapesEveryControlCharacter) {
  // Each control character, DEL and the backslash become \xHH in upper-case hex. The CR LF
  // therefore cannot start what reads as a separate log line, and a literal \x in the input cannot
  // pass for an escape.
  EXPECT_EQ(ClientText("/a\r\n2026-01-01 ERROR - forged\x1b[2J\x7f\\x"),
            "/a\\x0D\\x0A2026-01-01 ERROR - forged\\x1B[2J\\x7F\\x5Cx");
  // A limit of 4 keeps 4 characters and appends "...".
  EXPECT_EQ(ClientText(std::string(300, 'a'), 4), "aaaa...");
  // Bytes above 0x7F, as in UTF-8, are left as they are.
  EXPECT_EQ(ClientText("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST_F(EndPointTest, CredentialsAreAskedForOverHttpsAndOverHttpWhenAUserIsConfigured) {
  test::TTestCertificate certificate(FDir.Path());
  FCertFile = certificate.CertFile().string();
  FKeyFile = certificate.KeyFile().string();
  for (const char* protocol : {"HTTPS", "http"}) {
    SCOPED_TRACE(protocol);
    const bool https = std::string(protocol) == "HTTPS";
    StartEndPoint(protocol, "admin", "secret");
    // Both protocols are driven through ClientImpl, the SSL one with server verification off, so
    // one lambda serves both.
    std::unique_ptr<httplib::ClientImpl> client;
    if (https) {
      auto ssl = std::make_unique<httplib::SSLClient>("127.0.0.1", FEndPoint->Port());
      ssl->enable_server_certificate_verification(false);
      client = std::move(ssl);
    } else {
      client = std::make_unique<httplib::ClientImpl>("127.0.0.1", FEndPoint->Port());
    }
    // Each failure slows the next login down (429 until its wait is over).
    const auto get = [&] {
      // Retries while the answer is 429, so the status returned is the one for the credentials
      // given, not for the wait left by an earlier failure.
      httplib::Result answer = client->Get("/config");
      EXPECT_TRUE(test::WaitUntil([&] {
        if (answer && answer->status != 429) return true;
        answer = client->Get("/config");
        return false;
      }));
      return answer;
    };
    auto result = get();
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 401);
    // The challenge names the Basic scheme and its realm.
    EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Basic realm=\"Enter User name and Password\"");
    // The user name is compared with case, so "Admin" is refused like a wrong password.
    client->set_basic_auth("Admin", "secret");
    result = get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
    client->set_basic_auth("admin", "wrong");
    result = get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
    client->set_basic_auth("admin", "secret");
    result = get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // With the right pair, the body is the configuration as the snapshot holds it.
    EXPECT_EQ(result->body, FConfig.Snapshot()->AsJSONString());
    // Reset, so the next round starts an endpoint of its own.
    FEndPoint.reset();
  }
}

TEST_F(EndPointTest, BodiesConnectionsAndSlowRequestsAreBounded) {
  // Tight limits let each bound show within a second: a 1024-byte body, 300 ms for the head and
  // the request, and one connection served with one waiting.
  TEndPointLimits limits;
  limits.MaxBodyBytes = 1024;
  limits.RequestTimeout = std::chrono::milliseconds(300);
  limits.HeadTimeout = std::chrono::milliseconds(300);
  limits.MaxConnections = 1;
  limits.MaxWaitingConnections = 1;
  StartEndPoint("http", "", "", limits);
  httplib::Client client = Client();
  const auto result = client.Put("/config", std::string(2048, ' '), "application/json");
  ASSERT_TRUE(result);
  // A 2048-byte body is over the 1024-byte limit, so it gets 413 and nothing is posted.
  EXPECT_EQ(result->status, 413);
  EXPECT_EQ(Posts(), 0);

  // A request that does not arrive in time ends its connection.
  const int slow = Connect();
  ASSERT_EQ(::send(slow, "GET /con", 8, 0), 8);
  char buffer[256];
  // Only eight bytes of a request are sent; after 300 ms the endpoint closes, and recv returns 0
  // or an error.
  EXPECT_LE(::recv(slow, buffer, sizeof buffer, 0), 0);
  ::close(slow);

  // One served (kept alive after its first answer), one waiting: a third is
  // closed at once, long before the others' time-outs.
  const int served = Connect();
  const std::string request = "GET /config HTTP/1.1\r\nHost: x\r\n\r\n";
  // The served connection gets its answer and, kept alive, still holds the one serving place.
  ASSERT_EQ(::send(served, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ASSERT_GT(::recv(served, buffer, sizeof buffer, 0), 0);
  const int waiting = Connect();
  const auto before = std::chrono::steady_clock::now();
  const int refused = Connect();
  EXPECT_LE(::recv(refused, buffer, sizeof buffer, 0), 0);
  // The third connection is closed well within half of KeepAliveTimeout, so it was turned away
  // rather than left waiting on the served one.
  EXPECT_LT(std::chrono::steady_clock::now() - before, limits.KeepAliveTimeout / 2);
  for (int handle : {served, waiting, refused}) ::close(handle);
}

// Connections that send nothing hold a server only for the head's time, and
// one address holds only its share: beyond it a connection is closed at
// once, while another address is still served.
TEST_F(EndPointTest, OneClientAddressCannotHoldEveryServer) {
  // Three servers, at most two of them for one client address, and 1.5 s for a head.
  TEndPointLimits limits;
  limits.MaxConnections = 3;
  limits.MaxConnectionsPerClient = 2;
  limits.HeadTimeout = std::chrono::milliseconds(1500);
  StartEndPoint("http", "", "", limits);
  // Two connections that send nothing fill this address's share.
  const int idle[] = {Connect(), Connect()};
  char buffer[256];
  const auto before = std::chrono::steady_clock::now();
  const int refused = Connect();
  EXPECT_LE(::recv(refused, buffer, sizeof buffer, 0), 0);
  // The third from the same address is closed before any head time-out could have ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, limits.HeadTimeout);
  const int other = Connect("127.0.0.2");
  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(other, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ASSERT_GT(::recv(other, buffer, sizeof buffer, 0), 12);
  EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 200");
  EXPECT_LT(std::chrono::steady_clock::now() - before, limits.HeadTimeout);
  // The idle ones are closed once their head's time is up.
  for (int handle : idle) EXPECT_LE(::recv(handle, buffer, sizeof buffer, 0), 0);
  // Only once HeadTimeout had passed were the idle connections closed.
  EXPECT_GE(std::chrono::steady_clock::now() - before, limits.HeadTimeout);
  for (int handle : {idle[0], idle[1], refused, other}) ::close(handle);
}

// The root certificate file serves the endpoint's own chain; only the
// client CA file may vouch for a client.
TEST_F(EndPointTest, ClientCertificatesVerifyAgainstTheClientCaFileAlone) {
  // Two certificates in folders of their own: the server's, which is also given as the root
  // certificate file, and the client's, given as the client CA file.
  std::filesystem::create_directories(FDir.Path() / "server");
  std::filesystem::create_directories(FDir.Path() / "client");
  test::TTestCertificate server(FDir.Path() / "server");
  test::TTestCertificate client(FDir.Path() / "client");
  FCertFile = server.CertFile().string();
  FKeyFile = server.KeyFile().string();
  StartEndPoint("HTTPS", "admin", "secret", TEndPointLimits(), false, server.CertFile().string(),
                client.CertFile().string());
  // Both clients send the right credentials. Only the client certificate, vouched for by the
  // client CA file, gets 200, so the root certificate file does not vouch for the server's own
  // certificate when a client offers it.
  for (const test::TTestCertificate* presented : {&server, &client}) {
    httplib::SSLClient ssl("127.0.0.1", FEndPoint->Port(), presented->CertFile().string(),
                           presented->KeyFile().string());
    ssl.enable_server_certificate_verification(false);
    ssl.set_basic_auth("admin", "secret");
    const auto answer = ssl.Get("/status");
    EXPECT_EQ(answer && answer->status == 200, presented == &client);
  }
}

TEST_F(EndPointTest, StartFailsWhenThePortIsTakenOrTheCertificateIsMissing) {
  StartEndPoint();
  // A second endpoint on the running one's port cannot bind it, so Start fails and Started stays
  // false.
  TEvtSyslogSvcEndPoint second("127.0.0.1", FEndPoint->Port(), "http", "", "", "", "", "", FConfig);
  EXPECT_FALSE(second.Start());
  EXPECT_FALSE(second.Started());
  // Certificate and key files that do not exist make an https Start fail.
  TEvtSyslogSvcEndPoint https("127.0.0.1", 0, "https", "no-such-cert.pem", "no-such-key.pem", "", "", "", FConfig);
  EXPECT_FALSE(https.Start());
}

}  // namespace
}  // namespace zor
