// Files and folders of the service are its account's alone (POSIX modes): made
// so, and tightened when they were wider.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/File.h"
#include "platform/FileReplacer.h"
#include "platform/PrivateFolder.h"
#include "support/TempDir.h"

namespace zor {
namespace {

namespace fs = std::filesystem;

// Returns the permission bits, including setuid, setgid and sticky. A failed stat yields 07777,
// which matches no expected mode here, so a missing file fails the comparison.
unsigned ModeOf(const fs::path& APath) {
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// Both writers, the replacement and the private append, are run on a new file and on an existing
// file set to 0664. Each file must end at 0600.
TEST(PrivateFilesTest, WrittenFilesAreOwnerOnlyAndWiderOnesAreTightened) {
  test::TempDir dir;
  const struct {
    const char* Name;
    void (*Write)(const fs::path&);
  } writers[] = {
      {"replaced", [](const fs::path& A) { TFileReplacer().Replace(A.string(), "text"); }},
      {"appended", [](const fs::path& A) { TFile(A.string(), TFile::TMode::fmAppendPrivate).Append("text"); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.Name);
    const fs::path fresh = dir / (std::string(writer.Name) + ".new");
    writer.Write(fresh);
    EXPECT_EQ(ModeOf(fresh), 0600u);
    const fs::path wide = dir / (std::string(writer.Name) + ".wide");
    std::ofstream(wide) << "old";
    fs::permissions(wide, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read);
    writer.Write(wide);
    EXPECT_EQ(ModeOf(wide), 0600u);
  }
  // A left-over temporary file of a replacement does not hand its mode on.
  const fs::path target = dir / "config.json";
  std::ofstream(target.string() + ".tmp") << "stale";
  // perms::all is 0777, so this stale ".tmp" beside the target is open to everyone; the
  // replacement must still leave the target at 0600.
  fs::permissions(target.string() + ".tmp", fs::perms::all);
  TFileReplacer().Replace(target.string(), "text");
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST(PrivateFilesTest, FoldersAreMadeOwnerOnlyAndOwnOnesTightened) {
  test::TempDir dir;
  const fs::path nested = dir / "a" / "b" / "c";
  // An empty string means success; a failure returns a non-empty message, as the checks on a plain
  // file below expect.
  EXPECT_EQ(CreatePrivateFolder(nested.string(), true), "");
  for (const fs::path& folder : {dir / "a", dir / "a" / "b", nested}) EXPECT_EQ(ModeOf(folder), 0700u) << folder;

  const fs::path existing = dir / "existing";
  fs::create_directory(existing);
  fs::permissions(existing, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  // With the second argument false, an existing folder keeps its 0755; with true, the same folder
  // is tightened to 0700.
  EXPECT_EQ(CreatePrivateFolder(existing.string(), false), "");
  EXPECT_EQ(ModeOf(existing), 0755u) << "a folder named by an administrator stays as it is";
  EXPECT_EQ(CreatePrivateFolder(existing.string(), true), "");
  EXPECT_EQ(ModeOf(existing), 0700u);

  std::ofstream(dir / "file") << "x";
  // A path that is a file, or that lies below a file, cannot become a folder, so both calls must
  // return a message.
  EXPECT_NE(CreatePrivateFolder((dir / "file").string(), true), "");
  EXPECT_NE(CreatePrivateFolder((dir / "file" / "below").string(), true), "");
}

}  // namespace
}  // namespace zor
