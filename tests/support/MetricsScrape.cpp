/*
 * Fetches a service's text exposition from GET /metrics on the loopback interface and parses it
 * into a map from series to value, which Sample then looks series up in.
 */
#include "support/MetricsScrape.h"

#include <httplib.h>

#include <chrono>
#include <sstream>

namespace zor::test {

std::map<std::string, double> ScrapeMetrics(uint16_t APort, std::string* AText, const std::string& APassword) {
  std::map<std::string, double> samples;
  httplib::Client client("127.0.0.1", APort);
  if (!APassword.empty()) client.set_basic_auth("admin", APassword);
  client.set_read_timeout(std::chrono::seconds(10));
  const auto answer = client.Get("/metrics");
  // A failed connection or any status other than 200 yields the empty map, and AText is then left
  // untouched.
  if (!answer || answer->status != 200) return samples;
  if (AText != nullptr) *AText = answer->body;
  std::istringstream lines(answer->body);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, so spaces inside label values stay in the key: "x{a=\"b
    // c\"} 3" maps "x{a=\"b c\"}" to 3.
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

double Sample(const std::map<std::string, double>& AMetrics, const std::string& ASeries) {
  const auto found = AMetrics.find(ASeries);
  // Callers tell an absent series by the -1.
  return found == AMetrics.end() ? -1 : found->second;
}

}  // namespace zor::test
