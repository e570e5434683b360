#include "platform/Environment.h"

#include <cstdlib>
#include <string>

#include "platform/PlatformError.h"

namespace zor {

// The C run-time's copy of the environment, which std::getenv reads (an
// empty value removes the variable there).
void SetEnvironmentValue(const char* AName, const char* AValue) {
  if (const int error = ::_putenv_s(AName, AValue != nullptr ? AValue : ""); error != 0)
    throw EPlatformError::FromErrno(std::string("_putenv_s ") + AName, error);
}

}  // namespace zor
