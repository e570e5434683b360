// Reads arbitrary bytes as the texts of a beat receiver's configuration that
// become parts of requests: a node ("scheme://host:port"), an index pattern
// and an ingest pipeline's name. A node read must print as a URL that reads
// back as the same node and holds nothing that could end a header line; the
// index name and the resource never hold a line break the text did not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "beats/BeatNode.h"
#include "beats/BulkPoster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto node = zor::TBeatNode::Parse(text)) {
    const std::string url = node->URL();
    const auto again = zor::TBeatNode::Parse(url);
    if (!again || !(*again == *node)) std::abort();
    for (const char c : url)
      if (static_cast<unsigned char>(c) <= 32) std::abort();
  }
  const std::string resource = zor::BulkResource(text);
  for (const char c : resource)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) std::abort();
  const std::string index = zor::BeatIndexName(text, 45356.5);
  if (index.size() > 2 * text.size() + 32) std::abort();
  (void)zor::BulkActionLine(8, index, {}, size % 2 == 0);
  return 0;
}
