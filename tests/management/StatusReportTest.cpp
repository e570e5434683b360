/*
 * Checks the plain-text status report built from a health JSON document and the service address.
 * The report has a header line with status and reason, a start line, and aligned tables for
 * readers, destinations and, when present, cluster nodes. The expected strings are compared whole,
 * so column widths, alignment and placeholders are all fixed by these tests.
 */
#include "management/StatusReport.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

TEST(StatusReportTest, AlignsReadersAndDestinationsAndShowsWhatIsMissing) {
  // The second reader and the first destination carry errors, and null, empty or absent fields are
  // included so their placeholders can be seen.
  const TJSONValue health = Json::Parse(R"({"status":"failed","reason":"Duplicates not allowed",
    "startTime":"2026-12-10T20:16:30.678Z","configGeneration":2,"reconfigurations":1,
    "readers":[{"reader":"Security","recordsRead":12345,"recordsExcluded":5,"batches":13,"bookmarkRecordId":99,
                "recordsBehind":0,"lastEventTime":"2026-12-10T20:16:30.638Z","errors":0,"lastError":""},
               {"reader":"A","recordsRead":0,"recordsExcluded":0,"batches":0,"bookmarkRecordId":0,
                "recordsBehind":0,"lastEventTime":null,"errors":2,"lastError":"Noise.evtx: not an EVTX file",
                "lastErrorTime":"2026-12-10T20:16:31.000Z"}],
    "destinations":[{"destination":"10.0.0.1:514","transport":"TCP","output":"syslog","connected":false,
                     "lastError":"Connect Failed.\nConnection refused","lastErrorTime":"2026-12-10T20:16:45.302Z",
                     "queued":7,"sent":12000,"retried":3,"dropped":0},
                    {"destination":"https://es:9200","output":"beat","connected":true,"lastError":"",
                     "lastErrorTime":null,"queued":0,"sent":5,"retried":0,"dropped":1}]})");
  // Each column is as wide as its widest cell or header, columns are two spaces apart, numbers are
  // right-aligned and text is left-aligned. For example, READER widens to the 8 characters of
  // Security, so "Security  12345" lines up under "READER     READ". Missing or empty values print
  // "-", booleans print yes and no, and a last error is prefixed by its time with its newline
  // turned into a space.
  EXPECT_EQ(TStatusReport::Format(health, "http://127.0.0.1:6200"),
            "Service http://127.0.0.1:6200: failed (Duplicates not allowed)\n"
            "Started 2026-12-10T20:16:30.678Z, configuration 2, 1 reconfigurations\n"
            "\n"
            "READER     READ  EXCLUDED  BATCHES  BOOKMARK  BEHIND  LAST EVENT                ERRORS  LAST ERROR\n"
            "Security  12345         5       13        99       0  2026-12-10T20:16:30.638Z       0  -\n"
            "A             0         0        0         0       0  -                              2  "
            "2026-12-10T20:16:31.000Z Noise.evtx: not an EVTX file\n"
            "\n"
            "DESTINATION      OUTPUT  TRANSPORT  CONNECTED  QUEUED   SENT  RETRIED  DROPPED  LAST ERROR\n"
            "10.0.0.1:514     syslog  TCP        no              7  12000        3        0  "
            "2026-12-10T20:16:45.302Z Connect Failed. Connection refused\n"
            "https://es:9200  beat    -          yes             0      5        0        1  -\n");
  // The nodes of a cluster get a table of their own.
  const TJSONValue cluster = Json::Parse(R"({"status":"running","destinations":[
    {"destination":"http://a:9200,http://b:9200","output":"beat","nodes":[
      {"node":"http://a:9200","reachable":true,"requests":12,"documents":2400,"failures":0,"lastError":""},
      {"node":"http://b:9200","reachable":false,"requests":3,"documents":500,"failures":4,
       "lastError":"Connection refused","lastErrorTime":"2026-12-10T20:16:45.302Z"}]}]})");
  // Only a substring is checked here. The node table follows a blank line and repeats the
  // destination on each node row.
  const std::string report = TStatusReport::Format(cluster, "u");
  EXPECT_NE(report.find("\n\nNODE           DESTINATION                  REACHABLE  REQUESTS  DOCUMENTS  FAILURES  LAST ERROR\n"
                        "http://a:9200  http://a:9200,http://b:9200  yes              12       2400         0  -\n"
                        "http://b:9200  http://a:9200,http://b:9200  no                3        500         4  "
                        "2026-12-10T20:16:45.302Z Connection refused\n"),
            std::string::npos)
      << report;
  // Not a health document at all: still a report, of nothing.
  EXPECT_EQ(TStatusReport::Format(Json::Parse("[1]"), "u").substr(0, 12), "Service u: -");
}

}  // namespace
}  // namespace zor
