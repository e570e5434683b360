/*
 * Tests how TBeatReceiver reads settings from JSON, writes them back and compares them, and how
 * TBeatNode and TBeatReceiverList parse their input. Most checks parse a JSON text and compare the
 * whole AsJSONString output with an exact string, so key order, defaults and the keys left out are
 * all pinned. Credentials and the API key are checked for encryption on writing and decryption on
 * reading. AreEqual is checked one field at a time, and the receiver list for element order, deep
 * copies and errors that carry the element index.
 */
#include "beats/BeatReceiver.h"

#include <gtest/gtest.h>

#include <string>

#include "support/CryptoAPI.h"

namespace zor {
namespace {

TEST(BeatReceiverTest, ReadsEachKeyByItsRule) {
  // Worked readings from the cases: absent keys give receiverId -1, esVersion 6 and port 0, while
  // unreadable ones give -1, 0 and 0. Numbers written as text are read ("12" gives 12) and "True"
  // reads as true, but createTemplate 1 stays false. A compression level of 0 becomes 1, and 70000
  // wraps to 70000 - 65536 = 4464. An unknown compression word drops both compression keys, and an
  // empty hosts list leaves hosts out.
  const struct {
    const char* Name;
    std::string Json;
    std::string Expected;  // AsJSONString of the receiver read from Json
  } cases[] = {
      {"HostAndPortOnly", R"({"host":"es","port":9200})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"es","port":9200,"esVersion":6,"createTemplate":false,"templateName":""})"},
      {"TextNumbersAndBooleans",
       R"({"receiverId":"12","port":"9201","esVersion":"7","createTemplate":"True","templateName":"t"})",
       R"({"receiverId":12,"name":"","protocol":"","host":"","port":9201,"esVersion":7,"createTemplate":true,"templateName":"t"})"},
      {"Unreadable", R"({"receiverId":"x","port":"p","esVersion":"seven","createTemplate":1})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":0,"createTemplate":false,"templateName":""})"},
      // Certificate verification, written only when asked for.
      {"VerifiedAgainstAFile", R"({"verifyCertificate":"true","caFile":"ca.pem"})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":6,"createTemplate":false,"templateName":"","verifyCertificate":true,"caFile":"ca.pem"})"},
      {"VerificationOff", R"({"verifyCertificate":false,"caFile":" "})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":6,"createTemplate":false,"templateName":""})"},
      // Document ids, written only when asked for.
      {"DocumentIds", R"({"documentId":"True"})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":6,"createTemplate":false,"templateName":"","documentId":true})"},
      {"NoDocumentIds", R"({"documentId":false})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":6,"createTemplate":false,"templateName":""})"},
      // Clusters, compression and actions, written only when set; an entry of
      // "hosts" that is no node, an unknown word or level reads as the default.
      {"Cluster", R"({"hosts":["http://es1:9200","HTTPS://[::1]:9243","es3:9200",7],"compression":"GZIP",
                     "compressionLevel":"9","opType":"Create","pipeline":"p","index":"logs-%Y"})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":6,"createTemplate":false,"templateName":"","hosts":["http:\/\/es1:9200","HTTPS:\/\/[::1]:9243","",""],"compression":"gzip","compressionLevel":9,"opType":"create","pipeline":"p","index":"logs-%Y"})"},
      {"Defaults", R"({"hosts":[],"compression":"zip","compressionLevel":12,"opType":"update","pipeline":" "})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":6,"createTemplate":false,"templateName":""})"},
      {"LevelOutOfRange", R"({"compression":"gzip","compressionLevel":0})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":0,"esVersion":6,"createTemplate":false,"templateName":"","compression":"gzip","compressionLevel":1})"},
      // The port keeps the low 16 bits.
      {"PortWraps", R"({"port":70000})",
       R"({"receiverId":-1,"name":"","protocol":"","host":"","port":4464,"esVersion":6,"createTemplate":false,"templateName":""})"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, so a mismatch in the long expected strings points to
    // its case.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TBeatReceiver::GetFromJSONString(c.Json)->AsJSONString(), c.Expected);
  }
}

TEST(BeatReceiverTest, CredentialsAreWrittenOnlyWithAUserName) {
  TBeatReceiver receiver;
  receiver.SetPassword("secret");
  // A user name of only spaces counts as none, so neither userName nor password is written, though
  // a password is set.
  receiver.SetUserName("   ");
  const std::string blankUser = receiver.AsJSONString();
  EXPECT_EQ(blankUser.find("userName"), std::string::npos);
  EXPECT_EQ(blankUser.find("password"), std::string::npos);
  // The text holds no password, so the receiver read back has an empty one, not "secret".
  EXPECT_EQ(TBeatReceiver::GetFromJSONString(blankUser)->Password(), "");

  // With a user name the password is stored encrypted, an empty one included.
  receiver.SetUserName("elastic");
  // ToJSONObject exposes the same keys as AsJSONString but indexable by name, so single values can
  // be checked.
  const auto object = receiver.ToJSONObject();
  EXPECT_EQ((*object)["userName"], "elastic");
  // The stored text for a given password is fixed, so encryption here gives the same output on
  // every run; reading it back at the next line must give the plain password again.
  EXPECT_EQ((*object)["password"], "Nk+nR+nd68foIfOuN4dhWV==");
  EXPECT_EQ(TBeatReceiver::GetFromJSONString(receiver.AsJSONString())->Password(), "secret");
  receiver.SetPassword("");
  // Even an empty password is written encrypted, as a text of its own rather than an empty string.
  EXPECT_EQ((*receiver.ToJSONObject())["password"], "RDPFMzhwzidSgJtQhExg+w==");
}

TEST(BeatReceiverTest, AnUndecryptablePasswordLeavesThePasswordAsItWas) {
  TBeatReceiver receiver;
  receiver.SetPassword("kept");
  // "abc" does not decrypt, so SetAsJSONString keeps the earlier password instead of clearing it
  // or storing the raw text.
  receiver.SetAsJSONString(R"({"password":"abc"})");
  EXPECT_EQ(receiver.Password(), "kept");
}

TEST(BeatReceiverTest, AreEqualIgnoresIdAndCredentials) {
  // Every compared field starts non-empty or non-default, so each change below is a real
  // difference.
  const auto base = TBeatReceiver::GetFromJSONString(
      R"({"name":"n","protocol":"https","host":"es","port":9200,"templateName":"t","esVersion":7})");
  const struct {
    const char* Name;
    // A plain function pointer; the lambdas capture nothing, so they convert to it.
    void (*Change)(TBeatReceiver&);
    bool Equal;
  } cases[] = {
      {"Password", [](TBeatReceiver& r) { r.SetPassword("other"); }, true},
      {"UserName", [](TBeatReceiver& r) { r.SetUserName("other"); }, true},
      {"Id", [](TBeatReceiver& r) { r.SetBeatReceiverID(9); }, true},
      {"ProtocolCase", [](TBeatReceiver& r) { r.SetProtocol("HTTPS"); }, false},
      {"Port", [](TBeatReceiver& r) { r.SetPort(9300); }, false},
      {"ESVersion", [](TBeatReceiver& r) { r.SetESVersion(8); }, false},
      {"CreateTemplate", [](TBeatReceiver& r) { r.SetCreateTemplate(true); }, false},
      {"TemplateName", [](TBeatReceiver& r) { r.SetTemplateName("u"); }, false},
      {"VerifyCertificate", [](TBeatReceiver& r) { r.SetVerifyCertificate(true); }, false},
      {"CAFile", [](TBeatReceiver& r) { r.SetCAFile("ca.pem"); }, false},
      {"DocumentId", [](TBeatReceiver& r) { r.SetDocumentId(true); }, false},
      {"Hosts", [](TBeatReceiver& r) { r.SetHosts({"http://es:9200"}); }, false},
      {"Compression", [](TBeatReceiver& r) { r.SetCompression("gzip"); }, false},
      {"CompressionLevel", [](TBeatReceiver& r) { r.SetCompressionLevel(5); }, false},
      {"OpType", [](TBeatReceiver& r) { r.SetOpType("create"); }, false},
      {"Pipeline", [](TBeatReceiver& r) { r.SetPipeline("p"); }, false},
      {"Index", [](TBeatReceiver& r) { r.SetIndex("logs"); }, false},
      {"ApiKey", [](TBeatReceiver& r) { r.SetApiKey("key"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case works on a fresh copy of base, so changes never add up across cases.
    TBeatReceiver changed(*base);
    c.Change(changed);
    // Only password, user name and id are ignored; protocol is compared case-sensitively ("https"
    // versus "HTTPS" differ).
    EXPECT_EQ(TBeatReceiver::AreEqual(*base, changed), c.Equal);
  }
}

// The API key is stored encrypted, never as written, and read back.
TEST(BeatReceiverTest, TheApiKeyIsStoredEncrypted) {
  TBeatReceiver receiver;
  receiver.SetApiKey("a2Y8NySsW8PmrF==");
  const std::string text = receiver.AsJSONString();
  // The plain key must not appear anywhere in the written text, yet an apiKey entry must exist.
  EXPECT_EQ(text.find("a2Y8NySsW8PmrF=="), std::string::npos);
  ASSERT_NE(text.find("\"apiKey\""), std::string::npos);
  EXPECT_EQ(TBeatReceiver::GetFromJSONString(text)->ApiKey(), "a2Y8NySsW8PmrF==");
  // A key of only spaces counts as none and drops apiKey from the output.
  receiver.SetApiKey(" ");
  EXPECT_EQ(receiver.AsJSONString().find("apiKey"), std::string::npos);
}

// The nodes of a receiver and the key of its sender: one node of protocol,
// host and port keeps the key of host and port; a list is keyed by its nodes.
TEST(BeatReceiverTest, NodesAndTheSendersKey) {
  const auto single = TBeatReceiver::GetFromJSONString(R"({"protocol":"HTTP","host":"es","port":9200})");
  ASSERT_EQ(single->Nodes().size(), 1u);
  // Protocol "HTTP" is lowercased in the node URL; with a single node the sender key is the plain
  // host and port.
  EXPECT_EQ(single->Nodes()[0].URL(), "http://es:9200");
  EXPECT_EQ(single->DestinationHost(), "es");
  EXPECT_EQ(single->DestinationPort(), 9200);
  EXPECT_EQ(TBeatReceiver::GetFromJSONString(R"({"protocol":"x","host":"es","port":1})")->Nodes()[0].URL(),
            "https://es:1");

  const auto cluster = TBeatReceiver::GetFromJSONString(
      R"({"host":"ignored","port":1,"hosts":["http://a:9200","bad","https://b:9243"]})");
  ASSERT_EQ(cluster->Nodes().size(), 2u);
  // With a list, the sender key is the node URLs joined by commas, and the port is 0.
  EXPECT_EQ(cluster->DestinationHost(), "http://a:9200,https://b:9243");
  EXPECT_EQ(cluster->DestinationPort(), 0);
}

// Parse accepts only http or https, with the scheme lowercased and the host case kept. It needs a
// non-empty host and a decimal port from 1 to 65535. A path, user info, spaces, an unclosed
// bracket or CR LF each make it nullopt.
TEST(BeatNodeTest, ParsesSchemeHostAndPortOnly) {
  const struct {
    const char* Text;
    const char* URL;  // nullptr: not a node
  } cases[] = {
      {"http://es1:9200", "http://es1:9200"},
      {"HTTPS://Es-1.example.com:443", "https://Es-1.example.com:443"},
      {"http://[fe80::1]:9200", "http://[fe80::1]:9200"},
      {"http://10.0.0.1:65535", "http://10.0.0.1:65535"},
      {"ftp://es:21", nullptr},
      {"es:9200", nullptr},
      {"http://:9200", nullptr},
      {"http://es", nullptr},
      {"http://es:", nullptr},
      {"http://es:0", nullptr},
      {"http://es:65536", nullptr},
      {"http://es:92x0", nullptr},
      {"http://es:9200/", nullptr},
      {"http://user@es:9200", nullptr},
      {"http://e s:9200", nullptr},
      {"http://[::1:9200", nullptr},
      {"http://es:9200\r\nX: y", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::optional<TBeatNode> node = TBeatNode::Parse(c.Text);
    if (c.URL == nullptr) {
      EXPECT_FALSE(node.has_value());
    } else {
      ASSERT_TRUE(node.has_value());
      EXPECT_EQ(node->URL(), c.URL);
    }
  }
}

TEST(BeatReceiverListTest, ReadsArraysInOrderAndRejectsNonObjects) {
  const auto list = TBeatReceiverList::GetFromJSONArrayString(R"([{"host":"a"},{"host":"b","userName":"u"}])");
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->GetListItem(1).Host(), "b");
  // Element 0 has no bearing on element 1; each is read into a fresh receiver, so esVersion is the
  // default 6.
  EXPECT_EQ(list->GetListItem(1).ESVersion(), 6);  // each element starts from the defaults

  TBeatReceiverList copy(*list);
  // The copy owns its own receivers: changing one leaves the source list untouched.
  copy.GetListItem(1).SetPassword("p");
  EXPECT_EQ(list->GetListItem(1).Password(), "");

  try {
    (void)TBeatReceiverList::GetFromJSONArrayString(R"([{"host":"a"},5])");
    FAIL() << "no error";
  } catch (const EConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "[1]: expected a JSON object, found number");
  }
  // A top-level object instead of an array is refused too.
  EXPECT_THROW((void)TBeatReceiverList::GetFromJSONArrayString(R"({"host":"a"})"), EConfigError);
}

}  // namespace
}  // namespace zor
