/*
 * Adds the start-up rules on top of TConfigChecker. CheckFile and CheckDocument first run the base
 * checker. Only when it yields an effective collector does CheckStartUp walk the endpoint settings
 * and then each reader, appending texts to the same result's Problems and Notes. Each helper in
 * the anonymous namespace takes the list to append to. Each turns a failure of the real loader
 * (expression compile, channel lookup, TLS context build) into a text that starts with its key
 * path. The credential rules are separate public methods that the change path and check-config
 * call; CheckStartUp does not call them.
 */
#include "management/ConfigValidator.h"

#include <cctype>
#include <string>

#include "management/AsciiCase.h"
#include "collection/RegularExpression.h"
#include "management/CertFiles.h"
#include "management/TlsServerContext.h"
#include "evtx/ChannelStore.h"
#include "platform/SocketAddress.h"
#include "platform/ServicePaths.h"
#include "syslog/RelpClient.h"

namespace zor {

namespace {

// Key path prefix for reader AIndex; for example, 2 gives "interfaces[2]". Every reader problem
// and note starts with it.
std::string ReaderPath(int AIndex) { return "interfaces[" + std::to_string(AIndex) + "]"; }

// Compiles each expression as the subscriber would and discards the object at once, so only the
// exception matters. The index j also counts empty entries, so the text names the position in the
// configured array.
void CheckExclusionExpressions(int AIndex, const TCollectionInterface& AReader, std::vector<std::string>& AProblems) {
  const std::vector<std::string>& expressions = AReader.ExclusionRegex();
  for (size_t j = 0; j < expressions.size(); ++j) {
    if (expressions[j].empty()) continue;  // the subscriber skips empty ones
    try {
      // Building the expression is the whole check.
      TRegularExpression expression(expressions[j]);
    } catch (const ERegularExpressionError& error) {
      AProblems.push_back(ReaderPath(AIndex) + ".exclusionRegex[" + std::to_string(j) + "]: " + error.what());
    }
  }
}

void CheckChannel(int AIndex, const TCollectionInterface& AReader, std::vector<std::string>& AProblems) {
  if (AReader.Path().empty()) return;  // reads nothing; no way out of the root
  // Asks a channel store built from the service's event log folder and readers-name files about
  // this path and winHost. An empty answer means the channel is accepted.
  const std::string problem =
      TChannelStore(ServicePaths().EventLogDir, ServicePaths().ReadersNameFiles).ReaderChannelProblem(AReader.WinHost(), AReader.Path());
  if (!problem.empty())
    AProblems.push_back(ReaderPath(AIndex) + ".path: \"" + AReader.Path() +
                        "\" is refused: a reader reads channels of the event log root only (" + problem + ")");
}

// Serves both receiver lists. The requires-expression is decided at compile time: receiver types
// without Nodes() always get host and port checked. j counts every receiver, skipped ones
// included, so indexes match the array.
template <class TList>
void CheckReceivers(const std::string& APath, const TList& AReceivers, std::vector<std::string>& AProblems) {
  int j = 0;
  for (const auto& receiver : AReceivers) {
    const std::string path = APath + "[" + std::to_string(j++) + "]";
    // A beat receiver that names nodes in "hosts" needs no host and port.
    if constexpr (requires { receiver->Nodes(); }) {
      // A destination host other than Host() is taken as the nodes case, and host and port are not
      // required for that receiver.
      if (receiver->DestinationHost() != receiver->Host()) continue;
    }
    if (!JSONConfig::IsNotBlank(receiver->Host())) AProblems.push_back(path + ".host: a receiver needs a host");
    if (receiver->Port() == 0) AProblems.push_back(path + ".port: a receiver needs a port other than 0");
  }
}

// A build without RELP (Windows) refuses RELP receivers here, so the service
// never starts senders that could not deliver anything.
void CheckTransports(const std::string& APath, const TSyslogReceiverList& AReceivers,
                     std::vector<std::string>& AProblems) {
  // When RELP is available nothing is refused. Otherwise each RELP receiver is named by its index,
  // and j counts every receiver.
  if (TRelpClient::Available()) return;
  int j = 0;
  for (const auto& receiver : AReceivers) {
    if (receiver->Transport() == TSysLogTransport::sltRELP)
      AProblems.push_back(APath + "[" + std::to_string(j) +
                          "].transport: RELP is not available in the Windows build of the program; use TCP or TLS");
    ++j;
  }
}

// Letter case is ignored, so "https", "Https" and "HTTPS" all count. Any other text means plain
// HTTP.
bool IsHttps(const std::string& AProtocol) { return UpperAscii(AProtocol) == "HTTPS"; }

// The endpoint's TLS files are loaded as the endpoint will load them, so a
// file that is no certificate or a key of another certificate is refused
// here and not found out when the endpoint fails to start. The texts say no
// more than "cannot be used": a change must not learn whether some file
// exists or what it holds.
void CheckTlsFiles(const TCollector& ACollector, std::vector<std::string>& AProblems) {
  // Each key is paired with a pointer to the collector's own string, so a refusal quotes the
  // configured name exactly as written. rootCertFile is not in this list, so this loop never
  // requires it to be found.
  const std::pair<const char*, const std::string*> files[] = {{"certFile", &ACollector.CertFile()},
                                                              {"keyFile", &ACollector.KeyFile()},
                                                              {"clientCaFile", &ACollector.ClientCAFile()}};
  // Adds one text per refused key. The client CA file gets its own wording because it holds CA
  // certificates, not a certificate and its key.
  const auto refuse = [&](const std::string& AKey, const std::string& AName) {
    AProblems.push_back(AKey + ": \"" + AName + "\" cannot be used" +
                        (AKey == "clientCaFile" ? ": a PEM file of CA certificates is needed"
                                                : ": https needs a PEM certificate and the PEM key that matches it"));
  };
  bool located = true;
  for (const auto& [key, name] : files) {
    // An empty clientCaFile means no client certificate check, so it is not looked up. A set one
    // must be found.
    if (std::string(key) == "clientCaFile" && name->empty()) continue;
    if (LocateCertFile(*name).empty()) {
      refuse(key, *name);
      located = false;
    }
  }
  // Stopping after a missing file keeps one text per missing key instead of adding a second one
  // from the context build.
  if (!located) return;
  try {
    // Built with the same four located files the endpoint's Start uses, then discarded. A load
    // failure names its key through ETlsContextError::Key.
    TTlsServerContext context(LocateCertFile(ACollector.CertFile()), LocateCertFile(ACollector.KeyFile()),
                              LocateCertFile(ACollector.RootCertFile()), LocateCertFile(ACollector.ClientCAFile()));
  } catch (const ETlsContextError& e) {
    // Maps the failing key back to its configured name, so at most one text comes from the
    // exception.
    for (const auto& [key, name] : files)
      if (e.Key() == key) return refuse(key, *name);
    if (e.Key() == "rootCertFile") return refuse("rootCertFile", ACollector.RootCertFile());
    // A key outside the four known ones gets a generic text under certFile that carries the
    // exception's message.
    AProblems.push_back(std::string("certFile: the endpoint's TLS context cannot be made: ") + e.what());
  }
}

void CheckEndPoint(const TCollector& ACollector, std::vector<std::string>& AProblems) {
  // The address is checked whatever the protocol. TLS files are checked only for https, so a plain
  // http endpoint with unusable certificate settings still passes.
  if (!IsNumericAddress(ACollector.LocalAPIIP()))
    AProblems.push_back("ip: \"" + ACollector.LocalAPIIP() + "\" is not an IP address the endpoint can listen on");
  if (!IsHttps(ACollector.LocalAPIProtocol())) return;
  CheckTlsFiles(ACollector, AProblems);
}

// Uses the same IsNotBlank test on the user name that turns on the endpoint's credential check in
// TEndPointBase.
bool HasUser(const TCollector& ACollector) { return JSONConfig::IsNotBlank(ACollector.LocalAPIUsername()); }

}  // namespace

// A change that keeps a user always passes. Without one, https is refused outright, and http
// passes only with loopbackChangesWithoutCredentials set.
void TConfigValidator::CheckCredentialsKept(const TCollector& ACollector, std::vector<std::string>& AProblems) {
  if (HasUser(ACollector)) return;
  if (IsHttps(ACollector.LocalAPIProtocol()))
    AProblems.push_back("userName: https needs a user name and password; without them no client could be checked");
  else if (!ACollector.LoopbackChangesWithoutCredentials())
    AProblems.push_back(
        "userName: the endpoint needs a user name and password to take changes (or "
        "\"loopbackChangesWithoutCredentials\": true, which lets every local process change the configuration)");
}

std::vector<std::string> TConfigValidator::CredentialNotes(const TCollector& ACollector,
                                                           const std::string& APasswordFile) {
  // Mirrors CheckCredentialsKept. Loopback changes over http get a warning note, and every other
  // case without a user, https included, gets the note that admin will be created.
  if (HasUser(ACollector)) return {};
  if (!IsHttps(ACollector.LocalAPIProtocol()) && ACollector.LoopbackChangesWithoutCredentials())
    return {"loopbackChangesWithoutCredentials is on and there is no userName: every local process may change the "
            "configuration through the endpoint"};
  return {"userName is not set: the endpoint takes no changes without credentials, so the service creates the "
          "user \"admin\" at start-up and writes its password to " + APasswordFile};
}

TConfigChecker::TResult TConfigValidator::CheckFile(const std::string& AFileName) {
  // Effective is null when the document yields no collector, and then the start-up rules are
  // skipped because they need one.
  TConfigChecker::TResult result = TConfigChecker::CheckFile(AFileName);
  if (result.Effective) CheckStartUp(*result.Effective, result.Problems, result.Notes);
  return result;
}

TConfigChecker::TResult TConfigValidator::CheckDocument(TJSONValue ADocument) {
  TConfigChecker::TResult result = TConfigChecker::CheckDocument(std::move(ADocument));
  if (result.Effective) CheckStartUp(*result.Effective, result.Problems, result.Notes);
  return result;
}

void TConfigValidator::CheckStartUp(const TCollector& ACollector, std::vector<std::string>& AProblems,
                                    std::vector<std::string>& ANotes) {
  // The endpoint is checked first, then each reader in order, so the texts come out grouped by
  // reader index.
  CheckEndPoint(ACollector, AProblems);
  for (int i = 0; i < ACollector.InterfaceCount(); ++i) {
    const TCollectionInterface& reader = ACollector.GetInterface(i);
    CheckExclusionExpressions(i, reader, AProblems);
    CheckChannel(i, reader, AProblems);
    // A batch size of 0 or below is not a problem, only a note naming the default that then
    // applies.
    if (reader.BatchSize() <= 0)
      ANotes.push_back(ReaderPath(i) + ".batchSize: none set (or 0): the reader reads in sets of " +
                       std::to_string(TCollectionInterface::DefaultBatchSize));
    CheckReceivers(ReaderPath(i) + ".syslogReceivers", reader.SyslogReceivers(), AProblems);
    // Only the syslog list is checked for RELP.
    CheckTransports(ReaderPath(i) + ".syslogReceivers", reader.SyslogReceivers(), AProblems);
    CheckReceivers(ReaderPath(i) + ".beatReceivers", reader.BeatReceivers(), AProblems);
    // A disabled reader may have no receivers; only an enabled one is refused.
    if (reader.Enabled() && reader.SyslogReceivers().Count() == 0 && reader.BeatReceivers().Count() == 0)
      AProblems.push_back(ReaderPath(i) + ": an enabled reader needs a syslog or beat receiver");
  }
}

}  // namespace zor
