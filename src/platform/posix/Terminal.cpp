/*
 * isatty test, and a no-op for binary standard output on POSIX.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace zor {

bool IsTerminal(int AFd) { return isatty(AFd) == 1; }

void UseBinaryStandardOutput() {}

}  // namespace zor
