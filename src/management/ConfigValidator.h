#pragma once

#include <string>
#include <vector>

#include "config/ConfigChecker.h"
#include "config/Collector.h"

namespace zor {

// The one set of rules a configuration must pass before the service runs
// with it: what TConfigChecker finds in the document, and what would stop or
// cripple the start-up although the document reads well:
//  - an exclusion expression that does not compile (the subscriber's start
//    fails);
//  - an enabled reader without any receiver (it would read for nobody);
//  - a reader whose "path" (with its "winHost") is not a channel of the
//    event log root (TChannelStore::ReaderChannelProblem);
//  - a receiver without a host or with port 0;
//  - a management endpoint that cannot listen: an "ip" that is not an IP
//    address, or "https" with a certificate, key or client CA file that
//    LocateCertFile does not find or that does not load as the endpoint
//    loads it (a key that does not match the certificate included); each is
//    only said to be one that "cannot be used".
// check-config, the management endpoint and the configuration-server client
// all check through here, so a change is refused for the same reasons a file
// is reported. Stateless; any thread.
class TConfigValidator {
 public:
  TConfigValidator() = delete;

  [[nodiscard]] static TConfigChecker::TResult CheckFile(const std::string& AFileName);
  [[nodiscard]] static TConfigChecker::TResult CheckDocument(TJSONValue ADocument);
  // The start-up rules alone, for a configuration already read; appends one
  // text per problem (and per note), each starting with the key path.
  static void CheckStartUp(const TCollector& ACollector, std::vector<std::string>& AProblems,
                           std::vector<std::string>& ANotes);

  // The rule a change of the running configuration must pass besides these:
  // it keeps the endpoint's credentials. A change that leaves no "userName"
  // is refused over "https" always, and over "http" unless
  // "loopbackChangesWithoutCredentials" is set. (A file without a user name
  // is no problem: the service gives it one at start-up; see
  // CredentialNotes.)
  static void CheckCredentialsKept(const TCollector& ACollector, std::vector<std::string>& AProblems);
  // What check-config says of the endpoint's credentials of a file that
  // passes: that the service will create the user "admin" (and where its
  // password goes), or that "loopbackChangesWithoutCredentials" lets every
  // local process change the configuration. Empty when neither applies.
  [[nodiscard]] static std::vector<std::string> CredentialNotes(const TCollector& ACollector,
                                                                const std::string& APasswordFile);
};

}  // namespace zor
