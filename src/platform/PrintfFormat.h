#pragma once

#include <cstdio>

// Marks a function that takes a printf format: ZOR_PRINTF(format index, first
// argument index, or 0 for a va_list). The compiler then checks each call's
// arguments against the format of the C library in use (mingw-w64's own
// printf on Windows, which knows %zu and %lld, not the system's msvcrt one).
#if defined(__MINGW_PRINTF_FORMAT)
#define ZOR_PRINTF(AFormat, AFirst) __attribute__((format(__MINGW_PRINTF_FORMAT, AFormat, AFirst)))
#else
#define ZOR_PRINTF(AFormat, AFirst) __attribute__((format(printf, AFormat, AFirst)))
#endif
