#pragma once

namespace zor {

// Whether file descriptor AFd is a terminal (standard error: 2). Any thread.
[[nodiscard]] bool IsTerminal(int AFd);

// Standard output takes bytes as written: the Windows run-time otherwise
// writes each "\n" as "\r\n" (nothing to do on POSIX). Call before the
// first write to it.
void UseBinaryStandardOutput();

}  // namespace zor
