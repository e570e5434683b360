// Fuzz target: a channel file of arbitrary bytes in the event log root, asked
// for its figures as a reader asks (open the log, then its size, record count
// and oldest record) and checked as a reader's channel. The first byte picks
// the file's kind (.evtx or .xml). Whatever the bytes, each question fails
// with an error code or answers; nothing throws and nothing crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "collection/EvtStoreApi.h"

namespace {

// An event log root of its own in the temporary folder, removed at the end.
struct TScratchRoot {
  TScratchRoot() {
    std::string name = (std::filesystem::temp_directory_path() / "channel_log_info_XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) Path = name;
  }
  ~TScratchRoot() {
    std::error_code error;
    std::filesystem::remove_all(Path, error);
  }
  std::filesystem::path Path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TScratchRoot root;
  static zor::TEvtStoreApi api(root.Path);
  if (size < 1 || root.Path.empty()) return 0;
  const bool xml = (data[0] & 1) != 0;
  std::error_code error;
  std::filesystem::remove(root.Path / (xml ? "Fuzz.evtx" : "Fuzz.xml"), error);
  const std::filesystem::path file = root.Path / (xml ? "Fuzz.xml" : "Fuzz.evtx");
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);

  if (!api.ReaderChannelProblem("", "Fuzz").empty()) std::abort();
  const zor::EVT_HANDLE log = api.EvtOpenLog(nullptr, "Fuzz", zor::EvtOpenChannelPath);
  if (log == nullptr) return 0;
  for (const auto property : {zor::EvtLogFileSize, zor::EvtLogNumberOfLogRecords, zor::EvtLogOldestRecordNumber}) {
    zor::EVT_VARIANT value{};
    uint32_t used = 0;
    if (!api.EvtGetLogInfo(log, property, sizeof value, &value, &used)) {
      if (zor::TWinEvt::GetLastError() == 0) std::abort();  // a failure names its reason
      continue;
    }
    if (value.Type != zor::EvtVarTypeUInt64) std::abort();
    if (property == zor::EvtLogFileSize && value.UInt64Val != size - 1) std::abort();
  }
  (void)api.EvtClose(log);
  return 0;
}
