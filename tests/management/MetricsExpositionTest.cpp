/*
 * Checks that a pipeline metrics snapshot and process figures are rendered both as Prometheus text
 * exposition and as a health JSON document with an HTTP status. One sample snapshot holds a
 * reader, a syslog destination, a beat destination with two cluster nodes, processor figures and
 * the pipeline state. The text test searches the output for whole sample lines, so label order,
 * escaping and number formatting all matter. The health test reads fields back, then switches the
 * state to each non-running value.
 */
#include "management/MetricsExposition.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

// Fills every kind of figure the exposition reads, with distinct values so each expected line
// shows which field it came from.
TMetricsSnapshot SampleSnapshot() {
  TMetricsSnapshot snapshot;
  snapshot.Readers.push_back(TReaderFigures{"Sec \"ops\"\\x\nnew", 10, 2, 3, 4567, 5, 1700000000.25, 0, {}});
  TDestinationFigures syslog;
  syslog.Output = TOutputKind::okSyslog;
  syslog.Destination = "10.0.0.1:514";
  syslog.Transport = "TLS";
  syslog.Queued = 6;
  syslog.Sent = 18446744073709551615u;  // beyond 2^53: as the nearest double, no integer overflow
  syslog.Bytes = 4096;
  syslog.Connected = true;
  TDestinationFigures beat;
  beat.Output = TOutputKind::okBeat;
  beat.Destination = "https://es:9200";
  beat.Transport = "HTTPS";
  beat.Sent = 9;
  beat.LastStatus = 429;
  // Two error types give two labelled rejected samples, and the health document sums them to 3.
  beat.Rejected = {{"mapper_parsing_exception", 2}, {"version_conflict_engine_exception", 1}};
  beat.LastError = TDestinationError{"status 429 es_rejected_execution_exception", 1700000001.5};
  beat.Requests = 7;
  // Field order is node, reachable, requests, documents, failures, bytes sent and last error. The
  // second node is unreachable and carries an error, so per-node labels and error fields are both
  // checked.
  beat.Nodes = {TNodeFigures{"https://es:9200", true, 4, 6, 0, 900, {}},
                TNodeFigures{"https://es2:9200", false, 3, 3, 2, 450, {"Connection refused", 1700000001.5}}};
  snapshot.Destinations = {syslog, beat};
  // The expected text ties 3 to the beat outbound queue depth, and 0.5 and 4 to the batch
  // summary's sum and count.
  snapshot.Processor = TProcessorFigures{1, 2, 3, 0.5, 4};
  snapshot.StartTime = 1700000000;
  snapshot.ConfigGeneration = 3;
  snapshot.Reconfigurations = 2;
  snapshot.State = TPipelineState::psRunning;
  return snapshot;
}

TEST(MetricsExpositionTest, SamplesCarryTheirLabelsEscapedAndTheirValues) {
  TProcessFigures process;
  process.ResidentBytes = 1048576;
  process.Threads = 12;
  process.OpenFiles = -1;  // not known: no sample
  process.CpuSeconds = 1.25;
  const std::string text = TMetricsExposition::PrometheusText(SampleSnapshot(), process);
  // Each entry is a full line ending in its newline, so a longer metric name or a partial label
  // set cannot match. The syslog sent total expects 2^64, the double nearest to 2^64 - 1.
  const char* const lines[] = {
      "# TYPE zor_reader_records_read_total counter\n",
      "zor_reader_records_read_total{reader=\"Sec \\\"ops\\\"\\\\x\\nnew\"} 10\n",
      "zor_reader_last_event_timestamp_seconds{reader=\"Sec \\\"ops\\\"\\\\x\\nnew\"} 1700000000.25\n",
      "zor_syslog_messages_queued{destination=\"10.0.0.1:514\",transport=\"TLS\"} 6\n",
      "zor_syslog_messages_sent_total{destination=\"10.0.0.1:514\",transport=\"TLS\"} 18446744073709551616\n",
      "zor_syslog_connected{destination=\"10.0.0.1:514\",transport=\"TLS\"} 1\n",
      "zor_beat_documents_accepted_total{destination=\"https://es:9200\"} 9\n",
      "zor_beat_last_status{destination=\"https://es:9200\"} 429\n",
      "zor_beat_documents_rejected_total{destination=\"https://es:9200\",error_type=\"mapper_parsing_exception\"} 2\n",
      "zor_processor_outbound_queue_depth{output=\"beat\"} 3\n",
      "zor_beat_requests_total{destination=\"https://es:9200\"} 7\n",
      "zor_beat_node_reachable{destination=\"https://es:9200\",node=\"https://es2:9200\"} 0\n",
      "zor_beat_node_requests_total{destination=\"https://es:9200\",node=\"https://es:9200\"} 4\n",
      "zor_beat_node_documents_total{destination=\"https://es:9200\",node=\"https://es2:9200\"} 3\n",
      "zor_beat_node_failures_total{destination=\"https://es:9200\",node=\"https://es2:9200\"} 2\n",
      "zor_beat_node_bytes_sent_total{destination=\"https://es:9200\",node=\"https://es:9200\"} 900\n",
      "# TYPE zor_processor_batch_seconds summary\n",
      "zor_processor_batch_seconds_sum 0.5\n",
      "zor_processor_batch_seconds_count 4\n",
      "zor_config_generation 3\n",
      "zor_reconfigurations_total 2\n",
      "zor_process_resident_memory_bytes 1048576\n",
      "zor_process_cpu_seconds_total 1.25\n",
  };
  // Printing the whole text on failure shows whether a line is missing or only formatted
  // differently.
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // Beat destinations are not syslog ones, and the other way round.
  EXPECT_EQ(text.find("zor_syslog_messages_sent_total{destination=\"https"), std::string::npos);
  EXPECT_EQ(text.find("zor_beat_documents_queued{destination=\"10.0.0.1"), std::string::npos);
  // The TYPE and HELP header is emitted even when the value is unknown.
  EXPECT_NE(text.find("# TYPE zor_process_open_fds gauge\n# HELP"), std::string::npos);
  // Searching from a leading newline matches only a sample at the start of a line, not the metric
  // name inside the header checked just above.
  EXPECT_EQ(text.find("\nzor_process_open_fds "), std::string::npos);
}

TEST(MetricsExpositionTest, HealthIsServedWhileRunningAndUnavailableWithTheReasonOtherwise) {
  TMetricsSnapshot snapshot = SampleSnapshot();
  // Running is served with 200, while the loop below expects 503 for every other state tried.
  EXPECT_EQ(TMetricsExposition::HealthStatus(snapshot), 200);
  TJSONValue health = TMetricsExposition::HealthJson(snapshot);
  EXPECT_EQ(health["status"], "running");
  // Epoch seconds are rendered as UTC ISO-8601 with milliseconds, so the reader's .25 shows as
  // .250.
  EXPECT_EQ(health["startTime"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(health["readers"][0]["lastEventTime"], "2023-11-14T22:13:20.250Z");
  const TJSONValue beat = health["destinations"][1];
  EXPECT_EQ(beat["destination"], "https://es:9200");
  EXPECT_EQ(beat["transport"], "HTTPS");
  // Connected was never set on the beat figures, so its default of false is reported.
  EXPECT_EQ(beat["connected"], false);
  EXPECT_EQ(beat["lastError"], "status 429 es_rejected_execution_exception");
  EXPECT_EQ(beat["lastErrorTime"], "2023-11-14T22:13:21.500Z");
  // The per-type rejection counts 2 and 1 are summed into one number.
  EXPECT_EQ(beat["rejected"], 3);
  ASSERT_EQ(beat["nodes"].size(), 2u);
  EXPECT_EQ(beat["nodes"][1]["node"], "https://es2:9200");
  EXPECT_EQ(beat["nodes"][1]["reachable"], false);
  EXPECT_EQ(beat["nodes"][1]["failures"], 2);
  EXPECT_EQ(beat["nodes"][1]["lastError"], "Connection refused");
  EXPECT_EQ(beat["nodes"][1]["lastErrorTime"], "2023-11-14T22:13:21.500Z");
  EXPECT_EQ(beat["nodes"][0]["documents"], 6);
  // A destination without nodes has no nodes key at all. With no error, its lastErrorTime is
  // present as null.
  EXPECT_FALSE(health["destinations"][0].contains("nodes"));
  EXPECT_TRUE(health["destinations"][0]["lastErrorTime"].is_null());

  const struct {
    TPipelineState State;
    const char* Name;
  } cases[] = {{TPipelineState::psFailed, "failed"},
               {TPipelineState::psStarting, "starting"},
               {TPipelineState::psStopped, "stopped"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    snapshot.State = c.State;
    // A reason is given to every non-running state, and each must echo it verbatim.
    snapshot.StateReason = "Duplicates not allowed";
    EXPECT_EQ(TMetricsExposition::HealthStatus(snapshot), 503);
    health = TMetricsExposition::HealthJson(snapshot);
    EXPECT_EQ(health["status"], c.Name);
    EXPECT_EQ(health["reason"], "Duplicates not allowed");
  }
}

}  // namespace
}  // namespace zor
