/*
 * Sets an environment variable, overwriting any value it had, or removes it when AValue is null; a
 * failure throws with the variable's name.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <string>

#include "platform/PlatformError.h"

namespace zor {

void SetEnvironmentValue(const char* AName, const char* AValue) {
  const int result = AValue != nullptr ? ::setenv(AName, AValue, 1) : ::unsetenv(AName);
  if (result != 0) throw EPlatformError::FromErrno(std::string("setenv ") + AName);
}

}  // namespace zor
