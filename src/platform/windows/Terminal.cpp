/*
 * Terminal detection and binary standard output through the Windows C run-time.
 */
#include "platform/Terminal.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace zor {

bool IsTerminal(int AFd) { return _isatty(AFd) != 0; }

void UseBinaryStandardOutput() { (void)_setmode(_fileno(stdout), _O_BINARY); }

}  // namespace zor
