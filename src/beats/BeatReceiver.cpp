/*
 * Reads, writes and compares a beat receiver in JSON through one key table, and works out the
 * nodes and sender key its documents go to. The table pairs each JSON key with a field, a reader,
 * a reset, and rules for comparing and writing it. The constructor applies the table's defaults.
 * Readers normalise their input: a word outside its set falls back to the first word, a
 * compression level outside 1 to 9 falls back to 1, and a host entry that does not parse is
 * emptied. Nodes, DestinationHost and DestinationPort work only from the fields.
 */
#include "beats/BeatReceiver.h"

#include <cctype>

namespace zor {

namespace {

// Takes its argument by value and lowers it in place. tolower gets an unsigned char because a
// negative value is undefined for it.
std::string LowerAscii(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// A word of AAllowed in any letter case reads as itself; anything else as
// the first allowed word (check-config shows the difference).
std::string OneOf(const TJSONValue& AValue, std::initializer_list<const char*> AAllowed) {
  // The word is matched after lowering, so "GZIP" reads as "gzip". For compression an unknown word
  // such as "zstd" reads as "", and for opType "upsert" reads as "index".
  const std::string word = LowerAscii(Json::Text(AValue));
  for (const char* allowed : AAllowed)
    if (word == allowed) return word;
  return *AAllowed.begin();
}

constexpr int32_t DefaultCompressionLevel = 1;

}  // namespace

const TJSONKeyTable<TBeatReceiver>& TBeatReceiver::Keys() {
  // The table is built once, on the first call, and shared by every receiver. NotCompared, Compare
  // and WriteWhen each apply to the key added just before them.
  static const TJSONKeyTable<TBeatReceiver> table = [] {
    using TReceiver = TBeatReceiver;
    TJSONKeyTable<TReceiver> t;
    // Used for both userName and password, so the two are written together or left out together.
    const auto hasUser = [](const TReceiver& AReceiver) { return JSONConfig::IsNotBlank(AReceiver.FUserName); };
    t.Integer("receiverId", &TReceiver::FBeatReceiverID, -1, -1)
        .NotCompared()
        .String("name", &TReceiver::FName)
        .String("protocol", &TReceiver::FProtocol)
        .String("host", &TReceiver::FHost)
        // The port keeps the low 16 bits of the integer given (70000 is 4464).
        .Custom(
            "port", [](const TReceiver& AReceiver) { return TJSONValue(AReceiver.FPort); },
            [](TReceiver& AReceiver, const TJSONValue& AValue) {
              // -1 in a file reads as 65535.
              AReceiver.FPort = static_cast<uint16_t>(Json::ToInteger<int32_t>(AValue, 0));
            },
            [](TReceiver& AReceiver) { AReceiver.FPort = 0; })
        .Compare([](const TReceiver& A1, const TReceiver& A2) { return A1.FPort == A2.FPort; })
        .String("userName", &TReceiver::FUserName)
        .NotCompared()
        .WriteWhen(hasUser);
    // With a user name the password is written even when it is empty.
    JSONConfig::TPasswordRules<TReceiver> passwordRules;
    passwordRules.WriteWhen = hasUser;
    passwordRules.AlsoWhenBlank = true;
    JSONConfig::AddPassword(t, "password", &TReceiver::FPassword, passwordRules)
        .NotCompared()
        .Integer("esVersion", &TReceiver::FESVersion, 6, 0)
        .Boolean("createTemplate", &TReceiver::FCreateTemplate)
        .String("templateName", &TReceiver::FTemplateName)
        // Written only when set, so files without them stay as they were.
        .Boolean("verifyCertificate", &TReceiver::FVerifyCertificate)
        .WriteWhen([](const TReceiver& AReceiver) { return AReceiver.FVerifyCertificate; })
        .String("caFile", &TReceiver::FCAFile)
        .WriteWhen([](const TReceiver& AReceiver) { return JSONConfig::IsNotBlank(AReceiver.FCAFile); })
        .Boolean("documentId", &TReceiver::FDocumentId)
        .WriteWhen([](const TReceiver& AReceiver) { return AReceiver.FDocumentId; })
        // A cluster: an entry that is not a node reads as "", so the lists of
        // file and service differ where it stands.
        .Custom(
            "hosts", [](const TReceiver& AReceiver) { return JSONConfig::StringListToJSON(AReceiver.FHosts); },
            [](TReceiver& AReceiver, const TJSONValue& AValue) {
              JSONConfig::StringListFromJSON(AValue, AReceiver.FHosts);
              for (std::string& host : AReceiver.FHosts)
                if (!TBeatNode::Parse(host)) host.clear();
            },
            [](TReceiver& AReceiver) { AReceiver.FHosts.clear(); })
        .Compare([](const TReceiver& A1, const TReceiver& A2) { return A1.FHosts == A2.FHosts; })
        .WriteWhen([](const TReceiver& AReceiver) { return !AReceiver.FHosts.empty(); })
        .Custom(
            "compression", [](const TReceiver& AReceiver) { return TJSONValue(AReceiver.FCompression); },
            [](TReceiver& AReceiver, const TJSONValue& AValue) {
              AReceiver.FCompression = OneOf(AValue, {"", "gzip"});
            },
            [](TReceiver& AReceiver) { AReceiver.FCompression.clear(); })
        .Compare([](const TReceiver& A1, const TReceiver& A2) { return A1.FCompression == A2.FCompression; })
        .WriteWhen([](const TReceiver& AReceiver) { return !AReceiver.FCompression.empty(); })
        .Custom(
            "compressionLevel", [](const TReceiver& AReceiver) { return TJSONValue(AReceiver.FCompressionLevel); },
            [](TReceiver& AReceiver, const TJSONValue& AValue) {
              const int32_t level = Json::ToInteger<int32_t>(AValue, DefaultCompressionLevel);
              // 0 or 12 both read as 1.
              AReceiver.FCompressionLevel = level >= 1 && level <= 9 ? level : DefaultCompressionLevel;
            },
            [](TReceiver& AReceiver) { AReceiver.FCompressionLevel = DefaultCompressionLevel; })
        .Compare([](const TReceiver& A1, const TReceiver& A2) {
          // The write condition below tests FCompression, not the level, so a level without "gzip"
          // is left out of the file.
          return A1.FCompressionLevel == A2.FCompressionLevel;
        })
        .WriteWhen([](const TReceiver& AReceiver) { return !AReceiver.FCompression.empty(); })
        .Custom(
            "opType", [](const TReceiver& AReceiver) { return TJSONValue(AReceiver.FOpType); },
            [](TReceiver& AReceiver, const TJSONValue& AValue) {
              AReceiver.FOpType = OneOf(AValue, {"index", "create"});
            },
            [](TReceiver& AReceiver) { AReceiver.FOpType = "index"; })
        .Compare([](const TReceiver& A1, const TReceiver& A2) { return A1.FOpType == A2.FOpType; })
        .WriteWhen([](const TReceiver& AReceiver) { return AReceiver.FOpType != "index"; })
        .String("pipeline", &TReceiver::FPipeline)
        .WriteWhen([](const TReceiver& AReceiver) { return JSONConfig::IsNotBlank(AReceiver.FPipeline); })
        .String("index", &TReceiver::FIndex)
        .WriteWhen([](const TReceiver& AReceiver) { return JSONConfig::IsNotBlank(AReceiver.FIndex); });
    // Stored encrypted, like a password, and compared: a new key restarts the
    // sender with it.
    JSONConfig::AddPassword(t, "apiKey", &TReceiver::FApiKey, JSONConfig::TPasswordRules<TReceiver>{});
    return t;
  }();
  return table;
}

// SetDefaults gives each field its key's default from the shared table. The in-class initialisers
// only zero the fields before that.
TBeatReceiver::TBeatReceiver() { Keys().SetDefaults(*this); }

std::vector<TBeatNode> TBeatReceiver::Nodes() const {
  std::vector<TBeatNode> nodes;
  // Entries that do not parse are skipped. This covers entries emptied on reading and also entries
  // given through SetHosts, which are never cleared.
  for (const std::string& host : FHosts)
    if (std::optional<TBeatNode> node = TBeatNode::Parse(host)) nodes.push_back(std::move(*node));
  // With no valid entry there is one node. "HTTP" gives "http" and "ftp" gives "https". FHost and
  // FPort are used as they are, port 0 included.
  if (nodes.empty())
    nodes.push_back(TBeatNode{LowerAscii(FProtocol) == "http" ? "http" : "https", FHost, FPort});
  return nodes;
}

std::string TBeatReceiver::DestinationHost() const {
  for (const std::string& host : FHosts)
    if (!host.empty()) return BeatNodesText(Nodes());
  // When the list is empty or holds only empty entries, the key is the plain host, paired with
  // FPort by DestinationPort.
  return FHost;
}

// Recomputes DestinationHost and tells the two cases apart by comparing the result with FHost.
uint16_t TBeatReceiver::DestinationPort() const { return DestinationHost() == FHost ? FPort : 0; }

}  // namespace zor
