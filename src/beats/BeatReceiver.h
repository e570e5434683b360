#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "beats/BeatNode.h"
#include "support/ConfigList.h"
#include "support/JSONConfig.h"
#include "support/JSONKeyTable.h"

namespace zor {

// One Elasticsearch-style destination of a reader's beat documents: the URL
// parts (Protocol "http" or "https", not validated; Host; Port), basic
// authentication (the password is clear text in memory and encrypted in JSON),
// and the index template to install (CreateTemplate, TemplateName, ESVersion
// selecting "winlogbeat_template_%d.json"). With https, the endpoint's
// certificate is verified only when VerifyCertificate is set: against the PEM
// file CAFile, or the system's trust store when CAFile is blank. With
// DocumentId, each document carries a deterministic "_id" (a digest of its
// computer, channel and record identifier), so a document sent again after a
// crash replaces its first copy at the endpoint instead of doubling.
//
// A cluster: Hosts lists nodes ("scheme://host:port"); when it holds any,
// they are the receiver's nodes and Protocol, Host and Port play no part.
// Compression "gzip" compresses bulk bodies at CompressionLevel (1 to 9).
// OpType "create" writes create actions (what data streams take) instead of
// "index"; Pipeline names an ingest pipeline; Index is the pattern of the
// index name (BeatIndexName; empty: the daily "winlogbeat-%Y-%m-%d"). ApiKey,
// when set, authorises instead of the user name and password (clear text in
// memory, encrypted in JSON like a password).
//
// A plain value; copies carry every field, the id and the password included.
// Not thread-safe; each thread works on its own copy of the reader that holds it.
class TBeatReceiver : public TJSONConfig<TBeatReceiver> {
 public:
  TBeatReceiver();

  [[nodiscard]] int32_t BeatReceiverID() const { return FBeatReceiverID; }
  void SetBeatReceiverID(int32_t AValue) { FBeatReceiverID = AValue; }
  [[nodiscard]] const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  [[nodiscard]] const std::string& Protocol() const { return FProtocol; }
  void SetProtocol(const std::string& AValue) { FProtocol = AValue; }
  [[nodiscard]] const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  [[nodiscard]] uint16_t Port() const { return FPort; }
  void SetPort(uint16_t AValue) { FPort = AValue; }
  [[nodiscard]] const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  [[nodiscard]] const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  [[nodiscard]] bool CreateTemplate() const { return FCreateTemplate; }
  void SetCreateTemplate(bool AValue) { FCreateTemplate = AValue; }
  [[nodiscard]] const std::string& TemplateName() const { return FTemplateName; }
  void SetTemplateName(const std::string& AValue) { FTemplateName = AValue; }
  [[nodiscard]] int32_t ESVersion() const { return FESVersion; }
  void SetESVersion(int32_t AValue) { FESVersion = AValue; }
  [[nodiscard]] bool VerifyCertificate() const { return FVerifyCertificate; }
  void SetVerifyCertificate(bool AValue) { FVerifyCertificate = AValue; }
  [[nodiscard]] const std::string& CAFile() const { return FCAFile; }
  void SetCAFile(const std::string& AValue) { FCAFile = AValue; }
  [[nodiscard]] bool DocumentId() const { return FDocumentId; }
  void SetDocumentId(bool AValue) { FDocumentId = AValue; }
  // As written; an entry that is not "scheme://host:port" reads as "".
  [[nodiscard]] const std::vector<std::string>& Hosts() const { return FHosts; }
  void SetHosts(const std::vector<std::string>& AValue) { FHosts = AValue; }
  // "gzip" or "" (none).
  [[nodiscard]] const std::string& Compression() const { return FCompression; }
  void SetCompression(const std::string& AValue) { FCompression = AValue; }
  [[nodiscard]] int32_t CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int32_t AValue) { FCompressionLevel = AValue; }
  // "index" or "create".
  [[nodiscard]] const std::string& OpType() const { return FOpType; }
  void SetOpType(const std::string& AValue) { FOpType = AValue; }
  [[nodiscard]] const std::string& Pipeline() const { return FPipeline; }
  void SetPipeline(const std::string& AValue) { FPipeline = AValue; }
  [[nodiscard]] const std::string& Index() const { return FIndex; }
  void SetIndex(const std::string& AValue) { FIndex = AValue; }
  [[nodiscard]] const std::string& ApiKey() const { return FApiKey; }
  void SetApiKey(const std::string& AValue) { FApiKey = AValue; }

  // The nodes the receiver's documents go to, in order: those of Hosts when
  // it names any, else the one of Protocol ("http" in any letter case means
  // plain HTTP, anything else HTTPS), Host and Port.
  [[nodiscard]] std::vector<TBeatNode> Nodes() const;
  // The key of the sender that serves the receiver (TLogBeat's destination):
  // Host and Port for one node given by them; for a list of Hosts, the
  // nodes' URLs joined with "," (BeatNodesText) and port 0. Receivers with the
  // same key share one sender.
  [[nodiscard]] std::string DestinationHost() const;
  [[nodiscard]] uint16_t DestinationPort() const;

  // "userName" and the encrypted "password" are written only when the user
  // name is not blank. A stored password that cannot be decrypted leaves the
  // password as it was. The keys of clusters, compression, actions and the
  // encrypted "apiKey" are written only when set, so files without them stay
  // as they were.
  using TJSONConfig::ToJSONObject;

  // Name, Host, Protocol and TemplateName (exactly), Port, ESVersion and
  // CreateTemplate, VerifyCertificate, CAFile and DocumentId, Hosts,
  // Compression and CompressionLevel, OpType, Pipeline, Index and ApiKey. The
  // id, the user name and the password take no part.
  using TJSONConfig::AreEqual;

 private:
  friend class TJSONConfig<TBeatReceiver>;
  static const TJSONKeyTable<TBeatReceiver>& Keys();

  // Defaults come from the key table (constructor).
  int32_t FBeatReceiverID{};
  std::string FName;
  std::string FProtocol;
  std::string FHost;
  uint16_t FPort{};
  std::string FUserName;
  std::string FPassword;
  bool FCreateTemplate{};
  std::string FTemplateName;
  int32_t FESVersion{};
  bool FVerifyCertificate{};
  std::string FCAFile;
  bool FDocumentId{};
  std::vector<std::string> FHosts;
  std::string FCompression;
  int32_t FCompressionLevel{};
  std::string FOpType;
  std::string FPipeline;
  std::string FIndex;
  std::string FApiKey;
};

// The beat receivers of one reader, owned, in order.
using TBeatReceiverList = TConfigList<TBeatReceiver>;

}  // namespace zor
