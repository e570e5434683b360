#include "platform/File.h"

#include <cerrno>

namespace zor {

// Both sides of the seam report a missing file as ENOENT (or ENOTDIR for a
// path through a file).
std::optional<TFile> TFile::OpenIfExists(const std::string& APath) {
  try {
    return std::optional<TFile>(std::in_place, APath, TMode::fmRead);
  } catch (const EPlatformError& e) {
    if (e.ErrorCode() == ENOENT || e.ErrorCode() == ENOTDIR) return std::nullopt;
    throw;
  }
}

}  // namespace zor
