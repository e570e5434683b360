#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include "platform/PlatformError.h"

namespace zor {

namespace {

// dlopen and dlsym give text only: the codes Windows' loader gives for the
// same failures, so callers see one set of codes.
constexpr uint32_t ModuleNotFound = 126;
constexpr uint32_t ProcedureNotFound = 127;

std::string LoaderText() {
  const char* text = dlerror();
  return text ? text : "unknown loader error";
}

}  // namespace

TSharedLibrary::TSharedLibrary(const std::string& AName) : FHandle(dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!FHandle)
    throw EPlatformError("Error loading library " + AName + ": " + std::to_string(ModuleNotFound) + ". " +
                             LoaderText(),
                         static_cast<int>(ModuleNotFound));
}

TSharedLibrary::~TSharedLibrary() { dlclose(FHandle); }

void* TSharedLibrary::Find(const char* AName, uint32_t& AErrorCode, std::string& AErrorText) const {
  (void)dlerror();
  void* address = dlsym(FHandle, AName);
  if (!address) {
    AErrorCode = ProcedureNotFound;
    AErrorText = LoaderText();
  }
  return address;
}

uint32_t LastSystemError() { return 0; }

}  // namespace zor
