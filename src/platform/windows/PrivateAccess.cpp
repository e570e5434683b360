#include "platform/windows/PrivateAccess.h"

#include <sddl.h>

#include "platform/windows/Win32.h"

namespace zor::win32 {

TPrivateAccess::TPrivateAccess() {
  // P: protected (no inherited entries); SY, BA, OW: LocalSystem,
  // Administrators, the owner; FA: all access; OICI: passed on to what a
  // folder holds.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)",
                                                              SDDL_REVISION_1, &FDescriptor, nullptr))
    throw LastError("ConvertStringSecurityDescriptorToSecurityDescriptorW");
  FAttributes.nLength = sizeof(FAttributes);
  FAttributes.lpSecurityDescriptor = FDescriptor;
  FAttributes.bInheritHandle = FALSE;
}

TPrivateAccess::~TPrivateAccess() {
  if (FDescriptor != nullptr) ::LocalFree(FDescriptor);
}

}  // namespace zor::win32
