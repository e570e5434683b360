#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor {

// One node of a beat receiver's cluster: the scheme ("http" or "https", in
// lower case), the host (a name, an IPv4 address, or an IPv6 address in
// brackets) and the port. A plain value.
struct TBeatNode {
  std::string Protocol = "http";
  std::string Host;
  uint16_t Port = 0;

  // "http://host" or "https://host", the endpoint a client is made for.
  [[nodiscard]] std::string Endpoint() const { return Protocol + "://" + Host; }
  // "http://host:port", how logs, metrics and the status name the node.
  [[nodiscard]] std::string URL() const { return Endpoint() + ":" + std::to_string(Port); }
  bool operator==(const TBeatNode&) const = default;

  // Reads "scheme://host:port" (the scheme in any letter case; nothing after
  // the port, not even a slash). Returns nullopt for anything else: another
  // scheme, no host, a host with characters a host name cannot hold, a port
  // that is missing, not decimal, 0 or above 65535.
  [[nodiscard]] static std::optional<TBeatNode> Parse(std::string_view AText);
};

// The nodes of ANodes in order, each by its URL, joined with ",": what names a
// cluster as a sender's destination.
[[nodiscard]] std::string BeatNodesText(const std::vector<TBeatNode>& ANodes);

}  // namespace zor
