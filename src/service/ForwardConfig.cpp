/*
 * Builds the configuration document that a forward runs with, from the command-line arguments and
 * an optional --config file. ParseEndpointURL splits each receiver URL. SyslogReceiverOf and
 * BeatReceiverOf turn that URL into a receiver object, and ApplyOptions then lays KEY=VALUE
 * overrides over it. AddReceiver merges receivers, keeping only the first one for each host and
 * port. ForwardConfiguration starts from the checked --config document, gathers the receivers of
 * its enabled readers and then the command-line ones, and replaces the readers with one per file,
 * each carrying both full receiver lists.
 */
#include "service/ForwardConfig.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "management/ConfigValidator.h"
#include "platform/Errors.h"

namespace zor {

namespace {

// Records a reader hands on at a time, unless --reader-option says otherwise.
constexpr int DefaultBatchSize = 1000;

// Parts of a receiver URL. A value returned by ParseEndpointURL has a non-empty host and a port
// from 1 to 65535; the default Port of 0 is never returned.
struct TEndpointURL {
  std::string Scheme;  // lower case
  std::string Host;
  int Port = 0;
};

// "scheme://host:port" (an IPv6 host in brackets), nothing after the port.
TEndpointURL ParseEndpointURL(const std::string& AURL) {
  // Every error names the whole URL, so with several --syslog or --beat flags the message shows
  // which one failed.
  const auto fail = [&](const char* AWhy) { return EZorError("receiver " + AURL + ": " + AWhy); };
  const size_t schemeEnd = AURL.find("://");
  // A position of 0 rejects an empty scheme, as in "://host:514".
  if (schemeEnd == std::string::npos || schemeEnd == 0) throw fail("expected scheme://host:port");
  TEndpointURL url;
  url.Scheme = AURL.substr(0, schemeEnd);
  std::transform(url.Scheme.begin(), url.Scheme.end(), url.Scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = std::string_view(AURL).substr(schemeEnd + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  size_t colon = std::string_view::npos;
  // Bracketed host: in "[::1]:514", close is 4, so Host is "::1" and colon is 5. "[::1]" with
  // nothing after it leaves colon at npos, and the port check below rejects it.
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) throw fail("unclosed [ in the host");
    url.Host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size() && rest[close + 1] == ':') colon = close + 1;
    else if (close + 1 != rest.size()) throw fail("expected :port after the host");
  } else {
    // Unbracketed host: the split is at the last colon. With no colon, substr(0, npos) takes the
    // whole rest as the host, and the "no port" check rejects it. ":514" fails first with "no
    // host".
    colon = rest.rfind(':');
    url.Host = std::string(rest.substr(0, colon));
  }
  if (url.Host.empty()) throw fail("no host");
  if (colon == std::string_view::npos) throw fail("no port");
  const std::string_view port = rest.substr(colon + 1);
  // from_chars must consume the whole port. "514x" fails the end check, "" fails with an error,
  // and "0" or "70000" fails the range check.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), url.Port);
  if (error != std::errc() || end != port.data() + port.size() || url.Port < 1 || url.Port > 65535)
    throw fail("the port is not a number from 1 to 65535");
  return url;
}

// Sets the KEY=VALUE of each of AOptions in AObject; a VALUE that reads as
// JSON (true, 7, "text", [...]) is that value, anything else a string.
void ApplyOptions(TJSONValue& AObject, const std::vector<std::string>& AOptions, const char* AFlag) {
  // Options are applied in order, so a later key overwrites an earlier one. They also overwrite
  // anything the caller already set, such as host or port.
  for (const std::string& option : AOptions) {
    // The split is at the first '=': "a=b=c" sets key "a" to "b=c", and "=x" is rejected because
    // the key is empty.
    const size_t equals = option.find('=');
    if (equals == std::string::npos || equals == 0)
      throw EZorError(std::string(AFlag) + " " + option + ": expected KEY=VALUE");
    const std::string value = option.substr(equals + 1);
    TJSONValue parsed;
    try {
      // "port=6514" gives the number 6514. "host=abc" is not JSON, so the parse throws and the
      // value stays the string "abc".
      parsed = Json::Parse(value);
    } catch (const EZorError&) {
      parsed = value;
    }
    AObject[option.substr(0, equals)] = std::move(parsed);
  }
}

// Builds a syslog receiver from a udp, tcp, tls or relp URL plus --syslog-option keys. Scheme case
// is ignored, and the name keeps the URL exactly as given.
TJSONValue SyslogReceiverOf(const std::string& AURL, const std::vector<std::string>& AOptions) {
  const TEndpointURL url = ParseEndpointURL(AURL);
  // Maps the lower-case scheme to the transport name written into the receiver; "tls" always
  // selects TLS1.2.
  static constexpr std::pair<const char*, const char*> Transports[] = {
      {"udp", "UDP"}, {"tcp", "TCP"}, {"tls", "TLS1.2"}, {"relp", "RELP"}};
  const auto found = std::find_if(std::begin(Transports), std::end(Transports),
                                  [&](const auto& AEntry) { return url.Scheme == AEntry.first; });
  if (found == std::end(Transports)) throw EZorError("receiver " + AURL + ": the scheme is not udp, tcp, tls or relp");
  TJSONValue receiver = TJSONValue::object();
  receiver["name"] = AURL;
  receiver["host"] = url.Host;
  receiver["port"] = url.Port;
  receiver["transport"] = found->second;
  // A stream receiver such as rsyslog splits messages at line feeds.
  if (url.Scheme == "tcp" || url.Scheme == "tls") receiver["tcpDelimiter"] = "\\LF";
  // Applied last, so an option can replace the transport, the delimiter or any other key set
  // above.
  ApplyOptions(receiver, AOptions, "--syslog-option");
  return receiver;
}

// Builds a beat receiver from an http or https URL plus --beat-option keys; the protocol is the
// lower-cased scheme.
TJSONValue BeatReceiverOf(const std::string& AURL, const std::vector<std::string>& AOptions) {
  const TEndpointURL url = ParseEndpointURL(AURL);
  if (url.Scheme != "http" && url.Scheme != "https")
    throw EZorError("receiver " + AURL + ": the scheme is not http or https");
  TJSONValue receiver = TJSONValue::object();
  receiver["name"] = AURL;
  receiver["protocol"] = url.Scheme;
  receiver["host"] = url.Host;
  receiver["port"] = url.Port;
  ApplyOptions(receiver, AOptions, "--beat-option");
  return receiver;
}

// Appends AReceiver to AList unless one with its host and port is there:
// a reader sends each record once to each destination.
void AddReceiver(TJSONValue& AList, TJSONValue AReceiver) {
  const auto same = [&](const TJSONValue& AOther) {
    return AOther.value("host", std::string()) == AReceiver.value("host", std::string()) &&
           AOther.value("port", 0) == AReceiver.value("port", 0);
  };
  if (std::none_of(AList.begin(), AList.end(), same)) AList.push_back(std::move(AReceiver));
}

}  // namespace

// The order of steps decides which receiver wins a duplicate host and port: receivers from
// --config are added before command-line ones.
TJSONValue ForwardConfiguration(const TForwardArgs& AArgs, const std::vector<std::string>& AFiles) {
  TJSONValue document = TJSONValue::object();
  TJSONValue syslogReceivers = TJSONValue::array();
  TJSONValue beatReceivers = TJSONValue::array();
  if (!AArgs.ConfigFile.empty()) {
    // Every problem is gathered into one message, one per indented line under the file name.
    TConfigChecker::TResult checked = TConfigValidator::CheckFile(AArgs.ConfigFile);
    if (!checked.Problems.empty()) {
      std::string text = AArgs.ConfigFile + ":";
      for (const std::string& problem : checked.Problems) text += "\n  " + problem;
      throw EZorError(text);
    }
    // The effective --config settings become the base of the document, so keys not overwritten
    // below are kept.
    document = *checked.Effective->ToJSONObject();
    // A reader without an "enabled" key counts as enabled.
    for (const TJSONValue& reader : document.value("interfaces", TJSONValue::array())) {
      if (!reader.value("enabled", true)) continue;
      for (const TJSONValue& receiver : reader.value("syslogReceivers", TJSONValue::array()))
        AddReceiver(syslogReceivers, receiver);
      for (const TJSONValue& receiver : reader.value("beatReceivers", TJSONValue::array()))
        AddReceiver(beatReceivers, receiver);
    }
  }
  // Every --syslog URL gets the same --syslog-option keys, and every --beat URL gets the same
  // --beat-option keys.
  for (const std::string& url : AArgs.SyslogURLs) AddReceiver(syslogReceivers, SyslogReceiverOf(url, AArgs.SyslogOptions));
  for (const std::string& url : AArgs.BeatURLs) AddReceiver(beatReceivers, BeatReceiverOf(url, AArgs.BeatOptions));
  if (syslogReceivers.empty() && beatReceivers.empty())
    throw EZorError("no receiver: give --syslog, --beat or a --config whose enabled readers have receivers");

  // Only the pipeline runs: no endpoint, no configuration server.
  document["trainingMode"] = false;
  document["configServer"] = "";
  TJSONValue readers = TJSONValue::array();
  // With no files the document has an empty reader list, but at least one receiver is still
  // required above.
  for (const std::string& file : AFiles) {
    TJSONValue reader = TJSONValue::object();
    reader["name"] = file;
    reader["path"] = file;
    reader["enabled"] = true;
    reader["startAtBeginning"] = true;
    // A reader reads nothing with the file's default of 0.
    reader["batchSize"] = DefaultBatchSize;
    reader["selectionDetail"] = AArgs.Query;
    reader["exclusionRegex"] = AArgs.Exclusions;
    // Each reader gets its own copy of both complete receiver lists.
    reader["syslogReceivers"] = syslogReceivers;
    reader["beatReceivers"] = beatReceivers;
    // Applied after every other reader key, so --reader-option can override batchSize, path or
    // anything else set here.
    ApplyOptions(reader, AArgs.ReaderOptions, "--reader-option");
    readers.push_back(std::move(reader));
  }
  // Replaces the readers of --config; only their receivers were carried over.
  document["interfaces"] = std::move(readers);
  return document;
}

}  // namespace zor
