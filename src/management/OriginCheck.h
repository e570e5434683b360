#pragma once

#include <string>
#include <vector>

namespace zor {

// Which requests come from where the endpoint is: the Host a client names
// and, for changes, the Origin a browser sends.
//
// A page of another site that gets its name resolved to this machine (DNS
// rebinding) reaches the endpoint with its own name in Host; a cross-site
// form or script sends its site in Origin. So a Host is taken when it is an
// IP address (a browser that connected by address is no rebinding) or one
// of the endpoint's names: "localhost", the machine's host name and its
// canonical name, in any letter case, with or without a port. A request
// without Host (tools speaking HTTP/1.0) is taken: browsers always send one.
// An Origin is taken when it is the endpoint's own: the scheme of the
// endpoint with the request's Host.
//
// Constant after construction; any thread.
class TOriginCheck {
 public:
  // AHttps: the endpoint's scheme. ANames: the names besides "localhost"
  // (the machine's names when built by ForThisMachine).
  TOriginCheck(bool AHttps, std::vector<std::string> ANames);
  // The machine's host name and canonical name, looked up once, and AExtra.
  [[nodiscard]] static TOriginCheck ForThisMachine(bool AHttps, const std::vector<std::string>& AExtra = {});

  // AHost: the Host header, null when none came.
  [[nodiscard]] bool AllowsHost(const std::string* AHost) const;
  // AOrigin: the Origin header, null when none came (not a browser's
  // cross-site request); AHost as for AllowsHost.
  [[nodiscard]] bool AllowsOrigin(const std::string* AOrigin, const std::string* AHost) const;
  // "application/json", with or without parameters, in any letter case: a
  // type that a cross-site form cannot send.
  [[nodiscard]] static bool IsJsonContentType(const std::string* AContentType);

 private:
  bool FHttps;
  std::vector<std::string> FNames;  // upper-cased
};

}  // namespace zor
