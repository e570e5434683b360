/*
 * Samples the running process's own figures from /proc: resident bytes from statm, CPU seconds and
 * thread count from stat, and open descriptors from a listing of /proc/self/fd. Heap use comes
 * separately from mallinfo2. A figure that cannot be read keeps its default.
 */
#include "platform/ProcessFigures.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zor {

namespace {

int64_t CountOpenFiles() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int64_t count = 0;
  while (const dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  closedir(folder);
  // The descriptor of the listing itself is not the process's own.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

uint64_t TProcessFigures::HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Bytes in use in malloc's arenas plus bytes in separately mapped blocks.
  return static_cast<uint64_t>(info.uordblks + info.hblkhd);
}

TProcessFigures TProcessFigures::Read() {
  TProcessFigures figures;
  const long page = sysconf(_SC_PAGESIZE);
  const long ticks = sysconf(_SC_CLK_TCK);
  {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    // statm counts in pages, e.g. 2500 resident pages of 4096 bytes give 10240000 bytes.
    if (statm >> size >> resident && page > 0) figures.ResidentBytes = resident * page;
  }
  {
    // Fields after the command name, which sits in parentheses and may hold
    // blanks: state is field 3, utime 14, stime 15, num_threads 20.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // rfind, since the command name may itself hold ')'.
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(text.substr(close + 1));
      std::string field;
      int64_t utime = -1, stime = -1;
      for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::strtoll(field.c_str(), nullptr, 10);
        if (index == 15) stime = std::strtoll(field.c_str(), nullptr, 10);
        if (index == 20) {
          figures.Threads = std::strtoll(field.c_str(), nullptr, 10);
          break;
        }
      }
      // utime and stime are clock ticks, e.g. (150 + 50) ticks at 100 per second give 2.0 seconds.
      if (utime >= 0 && stime >= 0 && ticks > 0) figures.CpuSeconds = static_cast<double>(utime + stime) / ticks;
    }
  }
  figures.OpenFiles = CountOpenFiles();
  return figures;
}

}  // namespace zor
