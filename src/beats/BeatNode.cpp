#include "beats/BeatNode.h"

#include <cctype>

namespace zor {

namespace {

bool HostCharacter(char AChar) {
  // The cast to unsigned char is needed because isalnum is undefined for negative values.
  const unsigned char c = static_cast<unsigned char>(AChar);
  return std::isalnum(c) != 0 || AChar == '.' || AChar == '-' || AChar == '_';
}

bool ValidHost(std::string_view AHost) {
  if (AHost.empty()) return false;
  if (AHost.front() == '[') {
    // An IPv6 address: hex digits, colons and dots inside the brackets.
    if (AHost.size() < 3 || AHost.back() != ']') return false;
    for (const char c : AHost.substr(1, AHost.size() - 2))
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') return false;
    return true;
  }
  // Names and IPv4 addresses share this check, so an IPv6 address without brackets fails on its
  // colons.
  for (const char c : AHost)
    if (!HostCharacter(c)) return false;
  return true;
}

}  // namespace

std::optional<TBeatNode> TBeatNode::Parse(std::string_view AText) {
  const size_t schemeEnd = AText.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string scheme(AText.substr(0, schemeEnd));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = AText.substr(schemeEnd + 3);
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, colon);
  const std::string_view port = rest.substr(colon + 1);
  // Allowing at most five digits keeps the sum below 100000, so it cannot overflow before the
  // range check.
  if (!ValidHost(host) || port.empty() || port.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (const char c : port) {
    // Anything after the port, such as a trailing slash, fails here.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return TBeatNode{std::move(scheme), std::string(host), static_cast<uint16_t>(value)};
}

std::string BeatNodesText(const std::vector<TBeatNode>& ANodes) {
  std::string text;
  for (const TBeatNode& node : ANodes) {
    if (!text.empty()) text += ',';
    text += node.URL();
  }
  return text;
}

}  // namespace zor
