/*
 * Gathers the Windows process figures: the working set as resident bytes, threads from a toolhelp
 * snapshot, the handle count as OpenFiles, kernel plus user CPU seconds, and heap bytes in use.
 * Each figure is set only when its call succeeds, and the others keep their TProcessFigures
 * defaults.
 */
#include "platform/ProcessFigures.h"

#include <malloc.h>

#include "platform/windows/Win32.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace zor {

namespace {

int64_t CountThreads() {
  win32::THandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  // With no snapshot, the thread count is -1.
  if (!snapshot.Valid()) return -1;
  const DWORD self = ::GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int64_t count = 0;
  for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  return count;
}

double Seconds(const FILETIME& ATime) {
  const uint64_t ticks = (static_cast<uint64_t>(ATime.dwHighDateTime) << 32) | ATime.dwLowDateTime;
  // Ticks are 100 ns: 25,000,000 ticks give 2.5 seconds.
  return static_cast<double>(ticks) / 1e7;
}

}  // namespace

// The C run-time's heap, walked: slower than a counter, but read only when
// the figures are asked for.
uint64_t TProcessFigures::HeapBytesInUse() {
  _HEAPINFO entry{};
  uint64_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) used += entry._size;
  return used;
}

TProcessFigures TProcessFigures::Read() {
  TProcessFigures figures;
  HANDLE self = ::GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS memory{};
  if (::GetProcessMemoryInfo(self, &memory, sizeof memory))
    figures.ResidentBytes = static_cast<int64_t>(memory.WorkingSetSize);
  figures.Threads = CountThreads();
  DWORD handles = 0;
  // Handles of every kind are counted, not files alone.
  if (::GetProcessHandleCount(self, &handles)) figures.OpenFiles = handles;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) figures.CpuSeconds = Seconds(kernel) + Seconds(user);
  return figures;
}

}  // namespace zor
