#pragma once

// The security descriptor of what only the service may read on Windows:
// full access for LocalSystem, the built-in Administrators and the file's
// creator-owner, nothing inherited from the folder above. Included by
// platform/windows/*.cpp only.

#include <windows.h>

namespace zor::win32 {

// Owns the descriptor; Attributes() points at it for CreateFileW and
// CreateDirectoryW. Throws EPlatformError when the system cannot build it.
class TPrivateAccess {
 public:
  TPrivateAccess();
  ~TPrivateAccess();
  TPrivateAccess(const TPrivateAccess&) = delete;
  TPrivateAccess& operator=(const TPrivateAccess&) = delete;

  [[nodiscard]] SECURITY_ATTRIBUTES* Attributes() { return &FAttributes; }
  [[nodiscard]] PSECURITY_DESCRIPTOR Descriptor() const { return FDescriptor; }

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
  SECURITY_ATTRIBUTES FAttributes{};
};

}  // namespace zor::win32
