/*
 * Answers the exporter's management commands on top of TEndPointBase. GET serves the index page,
 * the configuration with stored passwords hidden, service status, the current log file, metrics,
 * health and the sorted list of event channels. PUT applies a JSON configuration, POST asks for a
 * reconfigure, and DELETE removes one subscriber. Each path is split at '/' by SplitPath and
 * matched by IsCommand on its second piece, regardless of letter case. Configuration work goes
 * through the shared TCurrentConfig, and figures come from FMetrics, which may be null.
 */
#include "management/EvtSyslogSvcEndPoint.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "management/AsciiCase.h"
#include "collection/WinEvt.h"
#include "management/ClientText.h"
#include "management/MetricsExposition.h"
#include "management/ServiceStatus.h"
#include "management/StoredPasswords.h"
#include "platform/ProcessFigures.h"
#include "platform/ServicePaths.h"
#include "support/FileLogger.h"
#include "support/Json.h"
#include "support/Log.h"

namespace zor {

namespace {

constexpr const char* ServiceType = "ZOR Event Log Exporter";
constexpr const char* RootFallback = "ZOR Windows Event Collector Engine";


// The first piece is the empty text before the leading slash, so the command is piece 1. The piece
// count must match exactly: "/config" gives {"", "config"} and matches CONFIG with 2, while
// "/config/" gives 3 pieces and does not.
bool IsCommand(const std::vector<std::string>& APieces, const char* ACommand, size_t ACount) {
  return APieces.size() == ACount && UpperAscii(APieces[1]) == ACommand;
}

// Puts CR LF between lines but none after the last; an empty vector gives an empty text.
std::string JoinLines(const std::vector<std::string>& ALines) {
  std::string text;
  for (size_t i = 0; i < ALines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += ALines[i];
  }
  return text;
}

// The lines of index.html beside the program, joined with CR LF; false when
// there is no such file.
bool ReadIndexPage(std::string& AText) {
  std::ifstream file(std::filesystem::path(ServicePaths().HomeDir) / "index.html", std::ios::binary);
  if (!file) return false;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    // Drops the CR of CR LF line ends, so that joining does not double it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  AText = JoinLines(lines);
  return true;
}

// Orders channel names with both sides lowered by std::tolower, so "Application" and "application"
// sort together.
bool CaseInsensitiveLess(const std::string& AFirst, const std::string& ASecond) {
  return std::lexicographical_compare(AFirst.begin(), AFirst.end(), ASecond.begin(), ASecond.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) < std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

TEvtSyslogSvcEndPoint::TEvtSyslogSvcEndPoint(const std::string& AIP, uint16_t APort, const std::string& AProtocol,
                                             const std::string& ACertFile, const std::string& AKeyFile,
                                             const std::string& ARootCertFile, const std::string& AUserName,
                                             const std::string& APassword, TCurrentConfig& AConfig,
                                             const std::string& AClientCAFile, const TEndPointLimits& ALimits)
    : TEndPointBase(AIP, APort, AProtocol, ACertFile, AKeyFile, ARootCertFile, AUserName, APassword, AClientCAFile,
                    ALimits),
      FConfig(AConfig) {}

// Stopping here, before FConfig and the other members go, ensures that no handler still runs on a
// serving thread while this object is destroyed.
TEvtSyslogSvcEndPoint::~TEvtSyslogSvcEndPoint() { Stop(); }

// Every slash starts a new piece, even an empty one. "/api/log" gives {"", "api", "log"} and ""
// gives {""}. When no slash is left, slash - start overflows to a huge count, and substr clamps it
// to the rest of the text.
std::vector<std::string> TEvtSyslogSvcEndPoint::SplitPath(const std::string& AURI) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t slash = AURI.find('/', start);
    pieces.push_back(AURI.substr(start, slash - start));
    if (slash == std::string::npos) return pieces;
    start = slash + 1;
  }
}

// Wraps the log lines in a pre element, escaping only &, < and >, which is enough for element
// text.
std::string TEvtSyslogSvcEndPoint::LogPage(const std::vector<std::string>& ALines) {
  std::string page = "<html><head><title>LogFile</title></head><body><pre>";
  for (size_t i = 0; i < ALines.size(); ++i) {
    if (i > 0) page += "\r\n";
    // Log lines carry text from events and configurations.
    for (char c : ALines[i]) {
      switch (c) {
        case '&': page += "&amp;"; break;
        case '<': page += "&lt;"; break;
        case '>': page += "&gt;"; break;
        default: page += c;
      }
    }
  }
  return page + "</pre></body></html>";
}

// A path that no branch matches is answered with status 200 and an empty body.
void TEvtSyslogSvcEndPoint::HandleGet(const TEndPointRequest& ARequest, TEndPointResponse& AResponse) {
  if (ARequest.URI == "/") {
    if (ReadIndexPage(AResponse.Body))
      AResponse.ContentType = "text/html; charset=utf-8";
    else
      AResponse.Body = RootFallback;
    return;
  }
  const std::vector<std::string> pieces = SplitPath(ARequest.URI);
  // A URI without any slash, such as "*", has a single piece and names no command.
  if (pieces.size() < 2) return;
  if (IsCommand(pieces, "CONFIG", 2)) {
    TJSONValue config = *FConfig.Snapshot()->ToJSONObject();
    TStoredPasswords::Hide(config);
    AResponse.Body = Json::Compact(config);
    AResponse.ContentType = "application/json";
  } else if (IsCommand(pieces, "STATUS", 2)) {
    TServiceStatus status;
    status.SetServiceType(ServiceType);
    status.Refresh();
    AResponse.Body = status.AsJSONString();
    AResponse.ContentType = "application/json";
  } else if (IsCommand(pieces, "API", 3) && UpperAscii(pieces[2]) == "LOG") {
    const std::vector<std::string> lines = TFileLogger::CurrentLogFileContents();
    // Only the exact query entry "textOnly" selects plain text; "textOnly=1" or "textonly" gets
    // the HTML page.
    if (std::find(ARequest.Params.begin(), ARequest.Params.end(), "textOnly") != ARequest.Params.end()) {
      AResponse.Body = JoinLines(lines);
      AResponse.ContentType = "text/plain; charset=utf-8";
    } else {
      AResponse.Body = LogPage(lines);
      AResponse.ContentType = "text/html; charset=utf-8";
    }
  } else if (IsCommand(pieces, "METRICS", 2)) {
    AnswerMetrics(AResponse);
  } else if (IsCommand(pieces, "HEALTH", 2)) {
    AnswerHealth(AResponse);
  } else if (UpperAscii(pieces[1]) == "CHANNEL") {
    TJSONValue names = TJSONValue::array();
    for (const std::string& name : ListChannels()) names.push_back(name);
    AResponse.Body = Json::Compact(names);
    AResponse.ContentType = "application/json";
  }
}

// Parse, type and configuration errors all become a rejection with the exception's text as its
// only problem. Any other outcome answers 200 with an empty body.
void TEvtSyslogSvcEndPoint::HandlePut(const TEndPointRequest& ARequest, TEndPointResponse& AResponse) {
  if (!IsCommand(SplitPath(ARequest.URI), "CONFIG", 2)) {
    AResponse.Status = 404;
    return;
  }
  TConfigChange change;
  try {
    change = FConfig.ApplyJson(ARequest.Body);
  } catch (const EJSONError& error) {
    change = {TConfigChange::TOutcome::coRejected, {error.what()}};
  } catch (const EJSONTypeError& error) {
    change = {TConfigChange::TOutcome::coRejected, {error.what()}};
  } catch (const EConfigError& error) {
    change = {TConfigChange::TOutcome::coRejected, {error.what()}};
  }
  if (change.Outcome == TConfigChange::TOutcome::coRejected) {
    TJSONValue problems = TJSONValue::array();
    for (const std::string& problem : change.Problems) problems.push_back(problem);
    AResponse.Status = 400;
    AResponse.Body = Json::Compact(problems);
    AResponse.ContentType = "application/json";
    // Only the number of problems is logged; their texts go to the client in the 400 body.
    LogError("[EndPoint] Config from %s refused: %d problems", ARequest.ClientAddress.c_str(),
             static_cast<int>(change.Problems.size()));
    return;
  }
  LogInfo("[EndPoint] Config Saved");
}

// The body is ignored. Only the time taken by RequestReconfigure, in milliseconds, is measured and
// logged.
void TEvtSyslogSvcEndPoint::HandlePost(const TEndPointRequest& ARequest, TEndPointResponse& AResponse) {
  if (!IsCommand(SplitPath(ARequest.URI), "CONFIG", 2)) {
    AResponse.Status = 404;
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  FConfig.RequestReconfigure();
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  LogInfo("[EndPoint] Processed Post Command from %s to %s in %.3f  millisconds", ARequest.ClientAddress.c_str(),
          ClientText(ARequest.URI).c_str(), elapsed);
}

void TEvtSyslogSvcEndPoint::HandleDelete(const TEndPointRequest& ARequest, TEndPointResponse& AResponse) {
  const std::vector<std::string> pieces = SplitPath(ARequest.URI);
  if (!IsCommand(pieces, "SUBSCRIBER", 3)) {
    AResponse.Status = 404;
    return;
  }
  // The name as sent, without percent-decoding.
  (void)FConfig.RemoveReader(pieces[2]);
  LogInfo("[EndPoint] Subscriber %s removed from config", ClientText(pieces[2]).c_str());
}

// Without attached figures the answer is 503 with an empty body.
void TEvtSyslogSvcEndPoint::AnswerMetrics(TEndPointResponse& AResponse) const {
  if (FMetrics == nullptr) {
    AResponse.Status = 503;
    return;
  }
  AResponse.Body = TMetricsExposition::PrometheusText(FMetrics->Snapshot(), TProcessFigures::Read());
  AResponse.ContentType = "text/plain; version=0.0.4; charset=utf-8";
}

void TEvtSyslogSvcEndPoint::AnswerHealth(TEndPointResponse& AResponse) const {
  AResponse.ContentType = "application/json";
  if (FMetrics == nullptr) {
    AResponse.Status = 503;
    AResponse.Body = R"({"status":"starting","reason":"no figures kept"})";
    return;
  }
  const TMetricsSnapshot snapshot = FMetrics->Snapshot();
  // The HTTP status is taken from the same snapshot as the JSON body, so the two always agree.
  AResponse.Status = TMetricsExposition::HealthStatus(snapshot);
  AResponse.Body = Json::Compact(TMetricsExposition::HealthJson(snapshot));
}

// Collects the channel names with a two-call pattern: it asks for the size with no buffer, then
// fetches into a buffer of that size. ERROR_NO_MORE_ITEMS ends the loop normally. Any other
// failure, or an exception while loading the API, is logged, and the names gathered so far are
// still sorted and returned.
std::vector<std::string> TEvtSyslogSvcEndPoint::ListChannels() {
  std::vector<std::string> names;
  try {
    TWinEvt* api = TWinEvt::Load();
    EVT_HANDLE channels = api->EvtOpenChannelEnum(nullptr, 0);
    if (channels == nullptr) {
      const uint32_t code = TWinEvt::GetLastError();
      LogError("[EndPoint] Error in EvtOpenChannelEnum: %d. %s.", static_cast<int>(code),
               TWinEvt::SysErrorMessage(code).c_str());
    } else {
      for (;;) {
        uint32_t used = 0;
        if (api->EvtNextChannelPath(channels, 0, nullptr, &used)) continue;
        const uint32_t code = TWinEvt::GetLastError();
        if (code == ERROR_NO_MORE_ITEMS) break;
        // One character more than the reported size is allocated, leaving room for a terminating
        // NUL.
        std::string name(used + 1, '\0');
        if (code != ERROR_INSUFFICIENT_BUFFER ||
            !api->EvtNextChannelPath(channels, static_cast<uint32_t>(name.size()), name.data(), &used)) {
          const uint32_t error = TWinEvt::GetLastError();
          LogError("[EndPoint] Error in EvtNextChannelPath: %d. %s.", static_cast<int>(error),
                   TWinEvt::SysErrorMessage(error).c_str());
          break;
        }
        // Cuts the name at its first NUL. When there is none, find returns npos and min keeps the
        // whole size.
        name.resize(std::min<size_t>(name.find('\0'), name.size()));
        names.push_back(std::move(name));
      }
      (void)api->EvtClose(channels);
    }
  } catch (const std::exception& error) {
    LogError("[EndPoint] Exception Loading WinEvt api %s.", error.what());
  }
  std::sort(names.begin(), names.end(), CaseInsensitiveLess);
  return names;
}

}  // namespace zor
