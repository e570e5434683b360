/*
 * Returns the calling thread's and process's identifiers from the Windows API.
 */
#include "platform/ThreadId.h"

#include "platform/windows/Win32.h"

namespace zor {

uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace zor
