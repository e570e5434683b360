/*
 * Renders a metrics snapshot in two forms. PrometheusText writes the Prometheus text exposition
 * format, HealthJson builds a JSON object, and HealthStatus gives 200 only while the pipeline
 * runs. The text comes from TExpositionWriter, which writes each family's HELP and TYPE lines and
 * then its samples. The per-reader, per-destination and per-node series come from constant tables
 * of name, type, help and value function, so a new series is one more table row. Every family's
 * header is written even when it has no samples. Times are Unix seconds in the text and ISO
 * timestamps or null in the JSON.
 */
#include "management/MetricsExposition.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "support/Utilities.h"

namespace zor {

namespace {

using TLabel = std::pair<const char*, std::string_view>;

// Appends families and samples to the exposition text.
class TExpositionWriter {
 public:
  explicit TExpositionWriter(std::string& AOut) : FOut(AOut) {}

  // The help text is written as given, with no escaping.
  void Family(std::string_view AName, const char* AType, const char* AHelp) {
    FOut.append("# HELP ").append(AName).append(" ").append(AHelp).append("\n");
    FOut.append("# TYPE ").append(AName).append(" ").append(AType).append("\n");
  }

  // Writes name{a="x",b="y"} value, or "name value" when there are no labels. For example,
  // Sample("m", {{"reader","App"}}, 3) gives m{reader="App"} 3.
  void Sample(std::string_view AName, std::initializer_list<TLabel> ALabels, double AValue) {
    FOut.append(AName);
    if (ALabels.size() > 0) {
      FOut.push_back('{');
      bool first = true;
      for (const auto& [name, value] : ALabels) {
        if (!first) FOut.push_back(',');
        first = false;
        FOut.append(name).append("=\"");
        AppendLabelValue(value);
        FOut.push_back('"');
      }
      FOut.push_back('}');
    }
    FOut.push_back(' ');
    AppendValue(AValue);
    FOut.push_back('\n');
  }

 private:
  // Backslash, double quote and line feed are the three characters the
  // format escapes in a label value.
  void AppendLabelValue(std::string_view AValue) {
    for (const char c : AValue) {
      switch (c) {
        case '\\': FOut.append("\\\\"); break;
        case '"': FOut.append("\\\""); break;
        case '\n': FOut.append("\\n"); break;
        default: FOut.push_back(c);
      }
    }
  }

  void AppendValue(double AValue) {
    // NaN and the infinities are written as NaN, +Inf and -Inf.
    if (std::isnan(AValue)) {
      FOut.append("NaN");
      return;
    }
    if (std::isinf(AValue)) {
      FOut.append(AValue > 0 ? "+Inf" : "-Inf");
      return;
    }
    char buffer[64];
    // Whole numbers (every counter) are written without exponent up to 2^53.
    if (AValue == std::floor(AValue) && std::fabs(AValue) < 9007199254740992.0) {
      // For example, 42.0 is written "42". Values that are not whole, and whole values of 2^53 and
      // above, fall through to the shortest double form that reads back as the same value; 1.5
      // gives "1.5".
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(AValue));
      FOut.append(buffer, end);
      return;
    }
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, AValue);
    FOut.append(buffer, end);
  }

  std::string& FOut;
};

// The tables below are plain constants (function pointers, not
// std::function): built at compile time, they cost the program's start
// nothing.
struct TReaderFamily {
  const char* Name;
  const char* Type;
  const char* Help;
  // Turns one reader's figures into the sample's value; the captureless lambdas in the table
  // convert to this pointer.
  double (*Value)(const TReaderFigures&);
};

struct TDestinationFamily {
  // Only destinations of this kind get samples in the family, so syslog families never list beat
  // destinations.
  TOutputKind Output;
  const char* Name;
  const char* Type;
  const char* Help;
  double (*Value)(const TDestinationFigures&);
};

// Each row becomes one HELP and TYPE pair, followed by one sample per reader in snapshot order,
// labelled with the reader's name.
constexpr TReaderFamily ReaderFamilies[] = {
    {"zor_reader_records_read_total", "counter", "Records read from the reader's channel, excluded ones included.",
     [](const TReaderFigures& A) { return static_cast<double>(A.RecordsRead); }},
    {"zor_reader_records_excluded_total", "counter", "Records dropped by an exclusion expression.",
     [](const TReaderFigures& A) { return static_cast<double>(A.RecordsExcluded); }},
    {"zor_reader_batches_total", "counter", "Batches handed to the processor.",
     [](const TReaderFigures& A) { return static_cast<double>(A.Batches); }},
    {"zor_reader_bookmark_record_id", "gauge", "Record id of the reader's saved position.",
     [](const TReaderFigures& A) { return static_cast<double>(A.BookmarkRecordId); }},
    {"zor_reader_records_behind", "gauge", "Records of the channel after the last one the reader read, by record id.",
     [](const TReaderFigures& A) { return static_cast<double>(A.RecordsBehind); }},
    {"zor_reader_last_event_timestamp_seconds", "gauge", "TimeCreated of the last record read (Unix time).",
     [](const TReaderFigures& A) { return A.LastEventTime; }},
    {"zor_reader_errors_total", "counter", "Failures of the reader: its channel could not be opened or read.",
     [](const TReaderFigures& A) { return static_cast<double>(A.Errors); }},
};

// Syslog and beat rows read the same fields (Queued, Sent, Retried, Dropped, Connected, Bytes)
// under different names for the two kinds.
constexpr TDestinationFamily DestinationFamilies[] = {
    {TOutputKind::okSyslog, "zor_syslog_messages_queued", "gauge", "Messages waiting in the destination's sender.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Queued); }},
    {TOutputKind::okSyslog, "zor_syslog_messages_sent_total", "counter", "Messages the receiver took whole.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Sent); }},
    {TOutputKind::okSyslog, "zor_syslog_bytes_sent_total", "counter", "Bytes the receiver's socket took.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Bytes); }},
    {TOutputKind::okSyslog, "zor_syslog_messages_retried_total", "counter",
     "Messages put back for another attempt, once per failed attempt.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Retried); }},
    {TOutputKind::okSyslog, "zor_syslog_messages_dropped_total", "counter", "Messages given up.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Dropped); }},
    {TOutputKind::okSyslog, "zor_syslog_connected", "gauge", "1 when the last attempt reached the receiver.",
     [](const TDestinationFigures& A) { return A.Connected ? 1.0 : 0.0; }},
    {TOutputKind::okBeat, "zor_beat_documents_queued", "gauge",
     "Documents waiting in the destination's sender or in requests under way.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Queued); }},
    {TOutputKind::okBeat, "zor_beat_documents_accepted_total", "counter", "Documents the endpoint indexed.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Sent); }},
    {TOutputKind::okBeat, "zor_beat_documents_retried_total", "counter",
     "Documents put back for another attempt, once per failed attempt.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Retried); }},
    {TOutputKind::okBeat, "zor_beat_documents_dropped_total", "counter",
     "Documents given up (refused by the endpoint included).",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Dropped); }},
    {TOutputKind::okBeat, "zor_beat_last_status", "gauge",
     "HTTP status of the endpoint's last answer (-1: no answer, 0: none yet).",
     [](const TDestinationFigures& A) { return static_cast<double>(A.LastStatus); }},
    {TOutputKind::okBeat, "zor_beat_connected", "gauge", "1 when the last attempt reached the endpoint.",
     [](const TDestinationFigures& A) { return A.Connected ? 1.0 : 0.0; }},
    {TOutputKind::okBeat, "zor_beat_requests_total", "counter", "Bulk requests sent.",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Requests); }},
    {TOutputKind::okBeat, "zor_beat_bytes_sent_total", "counter",
     "Bytes of the bulk bodies sent (compressed when compressing).",
     [](const TDestinationFigures& A) { return static_cast<double>(A.Bytes); }},
};

// The series of each node of a beat destination, labelled {destination,node}.
struct TNodeFamily {
  const char* Name;
  const char* Type;
  const char* Help;
  double (*Value)(const TNodeFigures&);
};

// Written for every destination's Nodes, whatever its kind, labelled with the destination and the
// node.
constexpr TNodeFamily NodeFamilies[] = {
    {"zor_beat_node_reachable", "gauge", "1 when the last request or question reached the node.",
     [](const TNodeFigures& A) { return A.Reachable ? 1.0 : 0.0; }},
    {"zor_beat_node_requests_total", "counter", "Bulk requests sent to the node.",
     [](const TNodeFigures& A) { return static_cast<double>(A.Requests); }},
    {"zor_beat_node_documents_total", "counter", "Documents the node indexed.",
     [](const TNodeFigures& A) { return static_cast<double>(A.Documents); }},
    {"zor_beat_node_failures_total", "counter",
     "Requests and questions the node failed (no answer, or 5xx to the request as a whole).",
     [](const TNodeFigures& A) { return static_cast<double>(A.Failures); }},
    {"zor_beat_node_bytes_sent_total", "counter", "Bytes of the bulk bodies sent to the node.",
     [](const TNodeFigures& A) { return static_cast<double>(A.Bytes); }},
};

std::string IsoTime(double AUnixSeconds) {
  // Rounded to the nearest millisecond, with halves going away from zero: 1.2345 s becomes 1235
  // ms.
  const auto milliseconds = static_cast<int64_t>(std::llround(AUnixSeconds * 1000.0));
  return TUtilities::DateTimeToISOTimestampString(TUtilities::UnixMsToDateTime(milliseconds));
}

TJSONValue IsoTimeOrNull(double AUnixSeconds) {
  // Zero or a negative time counts as "never" and becomes JSON null.
  if (AUnixSeconds <= 0) return nullptr;
  return IsoTime(AUnixSeconds);
}

}  // namespace

const char* TMetricsExposition::StateName(TPipelineState AState) {
  switch (AState) {
    case TPipelineState::psRunning: return "running";
    case TPipelineState::psFailed: return "failed";
    case TPipelineState::psStopped: return "stopped";
    case TPipelineState::psStarting: break;
  }
  // psStarting, and any value the switch does not name, read as "starting".
  return "starting";
}

std::string TMetricsExposition::PrometheusText(const TMetricsSnapshot& ASnapshot, const TProcessFigures& AProcess) {
  std::string text;
  TExpositionWriter out(text);
  for (const TReaderFamily& family : ReaderFamilies) {
    out.Family(family.Name, family.Type, family.Help);
    for (const TReaderFigures& reader : ASnapshot.Readers)
      out.Sample(family.Name, {{"reader", reader.Reader}}, family.Value(reader));
  }
  for (const TDestinationFamily& family : DestinationFamilies) {
    out.Family(family.Name, family.Type, family.Help);
    for (const TDestinationFigures& destination : ASnapshot.Destinations) {
      if (destination.Output != family.Output) continue;
      // Syslog samples also carry the transport as a label; beat samples carry only the
      // destination.
      if (family.Output == TOutputKind::okSyslog)
        out.Sample(family.Name, {{"destination", destination.Destination}, {"transport", destination.Transport}},
                   family.Value(destination));
      else
        out.Sample(family.Name, {{"destination", destination.Destination}}, family.Value(destination));
    }
  }
  for (const TNodeFamily& family : NodeFamilies) {
    out.Family(family.Name, family.Type, family.Help);
    for (const TDestinationFigures& destination : ASnapshot.Destinations)
      for (const TNodeFigures& node : destination.Nodes)
        out.Sample(family.Name, {{"destination", destination.Destination}, {"node", node.Node}}, family.Value(node));
  }
  constexpr const char* rejected = "zor_beat_documents_rejected_total";
  // One sample per destination and error type; the header is written even when nothing was
  // rejected.
  out.Family(rejected, "counter", "Documents the endpoint refused for good, by error type.");
  for (const TDestinationFigures& destination : ASnapshot.Destinations)
    for (const auto& [type, count] : destination.Rejected)
      out.Sample(rejected, {{"destination", destination.Destination}, {"error_type", type}},
                 static_cast<double>(count));

  const TProcessorFigures& processor = ASnapshot.Processor;
  out.Family("zor_processor_inbound_queue_depth", "gauge", "Batches waiting for a processing thread.");
  out.Sample("zor_processor_inbound_queue_depth", {}, static_cast<double>(processor.InboundQueueDepth));
  out.Family("zor_processor_outbound_queue_depth", "gauge", "Items waiting to be handed to the senders.");
  out.Sample("zor_processor_outbound_queue_depth", {{"output", "syslog"}},
             static_cast<double>(processor.OutboundSyslogQueueDepth));
  out.Sample("zor_processor_outbound_queue_depth", {{"output", "beat"}},
             static_cast<double>(processor.OutboundBeatQueueDepth));
  // A summary with only _sum and _count samples and no quantiles; sum ÷ count gives the mean
  // seconds per batch.
  out.Family("zor_processor_batch_seconds", "summary", "Time the processing threads spent on a batch.");
  out.Sample("zor_processor_batch_seconds_sum", {}, processor.BatchSecondsSum);
  out.Sample("zor_processor_batch_seconds_count", {}, static_cast<double>(processor.BatchCount));

  out.Family("zor_process_start_time_seconds", "gauge", "When the process started (Unix time).");
  out.Sample("zor_process_start_time_seconds", {}, ASnapshot.StartTime);
  out.Family("zor_config_generation", "gauge", "Start-ups of the pipeline since the process started.");
  out.Sample("zor_config_generation", {}, static_cast<double>(ASnapshot.ConfigGeneration));
  out.Family("zor_reconfigurations_total", "counter", "Reconfigurations handled.");
  out.Sample("zor_reconfigurations_total", {}, static_cast<double>(ASnapshot.Reconfigurations));
  out.Family("zor_pipeline_running", "gauge", "1 while the pipeline runs (GET /health answers 200).");
  out.Sample("zor_pipeline_running", {}, ASnapshot.State == TPipelineState::psRunning ? 1.0 : 0.0);
  // A negative figure means the value is unknown: its family header is still written, but its
  // sample is left out.
  const std::pair<const char*, std::pair<const char*, double>> process[] = {
      {"zor_process_resident_memory_bytes", {"Resident memory in bytes.", static_cast<double>(AProcess.ResidentBytes)}},
      {"zor_process_threads", {"Threads of the process.", static_cast<double>(AProcess.Threads)}},
      {"zor_process_open_fds", {"Open file descriptors.", static_cast<double>(AProcess.OpenFiles)}},
  };
  for (const auto& [name, figure] : process) {
    out.Family(name, "gauge", figure.first);
    if (figure.second >= 0) out.Sample(name, {}, figure.second);
  }
  out.Family("zor_process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.");
  if (AProcess.CpuSeconds >= 0) out.Sample("zor_process_cpu_seconds_total", {}, AProcess.CpuSeconds);
  return text;
}

int TMetricsExposition::HealthStatus(const TMetricsSnapshot& ASnapshot) {
  // Every state except running, starting and stopped included, gives 503.
  return ASnapshot.State == TPipelineState::psRunning ? 200 : 503;
}

TJSONValue TMetricsExposition::HealthJson(const TMetricsSnapshot& ASnapshot) {
  TJSONValue health = TJSONValue::object();
  health["status"] = StateName(ASnapshot.State);
  health["reason"] = ASnapshot.StateReason;
  health["startTime"] = IsoTimeOrNull(ASnapshot.StartTime);
  health["configGeneration"] = ASnapshot.ConfigGeneration;
  health["reconfigurations"] = ASnapshot.Reconfigurations;
  TJSONValue readers = TJSONValue::array();
  for (const TReaderFigures& reader : ASnapshot.Readers) {
    TJSONValue item = TJSONValue::object();
    item["reader"] = reader.Reader;
    item["recordsRead"] = reader.RecordsRead;
    item["recordsExcluded"] = reader.RecordsExcluded;
    item["batches"] = reader.Batches;
    item["bookmarkRecordId"] = reader.BookmarkRecordId;
    item["recordsBehind"] = reader.RecordsBehind;
    item["lastEventTime"] = IsoTimeOrNull(reader.LastEventTime);
    item["errors"] = reader.Errors;
    item["lastError"] = reader.LastError.Text;
    item["lastErrorTime"] = IsoTimeOrNull(reader.LastError.Time);
    readers.push_back(std::move(item));
  }
  health["readers"] = std::move(readers);
  TJSONValue destinations = TJSONValue::array();
  for (const TDestinationFigures& destination : ASnapshot.Destinations) {
    TJSONValue item = TJSONValue::object();
    item["destination"] = destination.Destination;
    item["transport"] = destination.Transport;
    item["output"] = destination.Output == TOutputKind::okBeat ? "beat" : "syslog";
    item["connected"] = destination.Connected;
    item["lastError"] = destination.LastError.Text;
    item["lastErrorTime"] = IsoTimeOrNull(destination.LastError.Time);
    item["queued"] = destination.Queued;
    item["sent"] = destination.Sent;
    item["retried"] = destination.Retried;
    item["dropped"] = destination.Dropped;
    // The JSON gives only the total of rejections across all error types; the text gives one
    // sample per type.
    uint64_t rejected = 0;
    for (const auto& [type, count] : destination.Rejected) rejected += count;
    item["rejected"] = rejected;
    // lastStatus is written for every destination, while requests, bytesSent and nodes are written
    // only for beat destinations.
    item["lastStatus"] = destination.LastStatus;
    if (destination.Output == TOutputKind::okBeat) {
      item["requests"] = destination.Requests;
      item["bytesSent"] = destination.Bytes;
      TJSONValue nodes = TJSONValue::array();
      for (const TNodeFigures& node : destination.Nodes) {
        TJSONValue entry = TJSONValue::object();
        entry["node"] = node.Node;
        entry["reachable"] = node.Reachable;
        entry["requests"] = node.Requests;
        entry["documents"] = node.Documents;
        entry["failures"] = node.Failures;
        entry["bytesSent"] = node.Bytes;
        entry["lastError"] = node.LastError.Text;
        entry["lastErrorTime"] = IsoTimeOrNull(node.LastError.Time);
        nodes.push_back(std::move(entry));
      }
      item["nodes"] = std::move(nodes);
    }
    destinations.push_back(std::move(item));
  }
  health["destinations"] = std::move(destinations);
  return health;
}

}  // namespace zor
