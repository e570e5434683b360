#include "support/TempDir.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace zor::test {

TempDir::TempDir() {
  // A name nobody has taken: create_directory tells whether this call made
  // the folder, so two tests (or processes) never share one.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("zor-test-" + std::to_string(random() % 1000000000000ULL));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      FPath = candidate;
      return;
    }
    if (error) throw std::runtime_error("cannot create " + candidate.string() + ": " + error.message());
  }
  throw std::runtime_error("no free temporary folder name under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

}  // namespace zor::test
