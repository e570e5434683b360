#pragma once

namespace zor {

// Sets the environment variable AName of this process to AValue, or removes
// it when AValue is null, as std::getenv then reads it. Not thread-safe (no
// other thread may read the environment meanwhile). Throws EPlatformError
// when the system refuses.
void SetEnvironmentValue(const char* AName, const char* AValue);

}  // namespace zor
