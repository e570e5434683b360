#include "platform/Terminal.h"

#include <io.h>

namespace zor {

bool IsTerminal(int AFd) { return _isatty(AFd) != 0; }

}  // namespace zor
