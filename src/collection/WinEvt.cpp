/*
 * Keeps a per-thread last error and detail text that TWinEvt implementations set through Fail,
 * FailHandle, Succeed and SetLastError, and that GetLastError and SysErrorMessage read back. Load
 * opens one process-wide instance on first use under a lock, and Unload releases it. CopyOut and
 * CopyValues write results into caller buffers in two-call fashion: the needed size is reported
 * even when the buffer is too small, and data is written only when it fits.
 */
#include "collection/WinEvt.h"

#include <cstring>

#include "platform/CriticalSection.h"

namespace zor {

namespace {

// Thread-local, so each thread reads back only the outcome of its own last call.
thread_local uint32_t GLastError = ERROR_SUCCESS;
thread_local std::string GLastErrorDetail;

// Codes not listed give null, which SysErrorMessage turns into "Unknown error N.".
const char* StandardText(uint32_t ACode) {
  switch (ACode) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_READ_FAULT: return "The system cannot read from the specified device.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_FILE_CORRUPT: return "The file or directory is corrupted and unreadable.";
    case ERROR_XML_PARSE_ERROR: return "Windows was unable to parse the requested XML data.";
    case RPC_S_SERVER_UNAVAILABLE: return "The RPC server is unavailable.";
    case ERROR_INVALID_OPERATION: return "The operation identifier is not valid.";
    case ERROR_EVT_INVALID_CHANNEL_PATH: return "The specified channel path is invalid.";
    case ERROR_EVT_INVALID_QUERY: return "The specified query is invalid.";
    case ERROR_EVT_PUBLISHER_METADATA_NOT_FOUND: return "The publisher metadata cannot be found in the resource.";
    case ERROR_EVT_CHANNEL_NOT_FOUND: return "The specified channel could not be found.";
    case ERROR_EVT_MESSAGE_NOT_FOUND:
      return "The message resource is present but the message was not found in the message table.";
    default: return nullptr;
  }
}

TCriticalSection GInstanceLock;
std::unique_ptr<TWinEvt> GInstance GUARDED_BY(GInstanceLock);

}  // namespace

void TEvtHandleCloser::operator()(EVT_HANDLE AHandle) const {
  // Without an Api, the process instance is used and loaded if needed; the close result is
  // discarded.
  if (AHandle) (void)(Api ? Api : TWinEvt::Load())->EvtClose(AHandle);
}

TWinEvt* TWinEvt::Load() {
  // The lock is held across OpenForProcess, so concurrent first calls open only one instance.
  TCriticalSectionGuard guard(GInstanceLock);
  // Only an instance that opened is kept: one whose library failed to load
  // leaves nothing behind, and the next Load tries again.
  if (!GInstance) GInstance = OpenForProcess();
  return GInstance.get();
}

void TWinEvt::Unload() {
  std::unique_ptr<TWinEvt> instance;
  {
    TCriticalSectionGuard guard(GInstanceLock);
    // The instance is destroyed when this function returns, after the lock is released. Pointers
    // that Load returned must not be used afterwards.
    instance = std::move(GInstance);
  }
}

uint32_t TWinEvt::GetLastError() { return GLastError; }

void TWinEvt::SetLastError(uint32_t ACode) {
  GLastError = ACode;
  // A new code clears any detail, so the detail is not appended to the wrong error.
  GLastErrorDetail.clear();
}

std::string TWinEvt::SysErrorMessage(uint32_t ACode) {
  const char* standard = StandardText(ACode);
  std::string text = standard ? standard : "Unknown error " + std::to_string(ACode) + ".";
  // The detail is added only while ACode is still the thread's last error: after
  // Fail(ERROR_INSUFFICIENT_BUFFER, "x"), the text reads "The data area passed to a system call is
  // too small. (x)".
  if (ACode == GLastError && !GLastErrorDetail.empty()) text += " (" + GLastErrorDetail + ")";
  return text;
}

// Returns false, so callers can write return Fail(...).
bool TWinEvt::Fail(uint32_t ACode, std::string ADetail) {
  GLastError = ACode;
  GLastErrorDetail = std::move(ADetail);
  return false;
}

EVT_HANDLE TWinEvt::FailHandle(uint32_t ACode, std::string ADetail) {
  Fail(ACode, std::move(ADetail));
  return nullptr;
}

void TWinEvt::Succeed() {
  GLastError = ERROR_SUCCESS;
  GLastErrorDetail.clear();
}

bool TWinEvt::CopyOut(std::string_view AText, uint32_t ABufferSize, void* ABuffer, uint32_t* ABufferUsed) {
  if (!ABufferUsed) return Fail(ERROR_INVALID_PARAMETER);
  if (AText.size() + 1 > UINT32_MAX) return Fail(ERROR_INVALID_PARAMETER, "text too long for a buffer");
  // The size, NUL included, is reported before the buffer is checked: "abc" reports 4, so a first
  // call with no buffer learns what to allocate.
  const auto needed = static_cast<uint32_t>(AText.size() + 1);
  *ABufferUsed = needed;
  if (!ABuffer || ABufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // An empty view's pointer may be null, which memcpy must not see.
  if (!AText.empty()) std::memcpy(ABuffer, AText.data(), AText.size());
  static_cast<char*>(ABuffer)[AText.size()] = '\0';
  Succeed();
  return true;
}

bool TWinEvt::CopyValues(const std::vector<std::optional<std::string>>& AValues, uint32_t ABufferSize, void* ABuffer,
                         uint32_t* ABufferUsed, uint32_t* APropertyCount) {
  if (!ABufferUsed || !APropertyCount) return Fail(ERROR_INVALID_PARAMETER);
  // The buffer holds every variant first, then the texts back to back with their NULs: the values
  // "ab" and nothing need 2 × sizeof(EVT_VARIANT) + 3 bytes.
  size_t needed = AValues.size() * sizeof(EVT_VARIANT);
  for (const auto& value : AValues)
    if (value) needed += value->size() + 1;
  if (needed > UINT32_MAX) return Fail(ERROR_INVALID_PARAMETER, "values too long for a buffer");
  *ABufferUsed = static_cast<uint32_t>(needed);
  *APropertyCount = static_cast<uint32_t>(AValues.size());
  if (!ABuffer || ABufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  char* base = static_cast<char*>(ABuffer);
  char* text = base + AValues.size() * sizeof(EVT_VARIANT);
  for (size_t i = 0; i < AValues.size(); ++i) {
    EVT_VARIANT variant{};
    variant.Count = 0;
    if (AValues[i]) {
      std::memcpy(text, AValues[i]->c_str(), AValues[i]->size() + 1);
      // StringVal points into the caller's buffer, so each text lives as long as that buffer does.
      variant.StringVal = text;
      variant.Type = EvtVarTypeString;
      text += AValues[i]->size() + 1;
    } else {
      variant.UInt64Val = 0;
      variant.Type = EvtVarTypeNull;
    }
    // Written with memcpy, so the caller's buffer need not be aligned for EVT_VARIANT.
    std::memcpy(base + i * sizeof(EVT_VARIANT), &variant, sizeof variant);
  }
  Succeed();
  return true;
}

}  // namespace zor
