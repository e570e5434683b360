// The file seams over the system's own calls: positioned reads of a file
// that others append to, appends, identities, the advisory lock, and the
// crash-safe replacement of a file's content.
#include "platform/File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FileReplacer.h"
#include "support/TempDir.h"

namespace zor {
namespace {

using test::TempDir;

// Reads the whole file in binary, so the replacer tests compare exact bytes.
std::string Content(const std::filesystem::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The reader opens after the first append and before the second, which shows that an open handle
// sees later growth.
TEST(FileTest, AppendsAreReadBackAtTheirOffsetsWhileTheFileGrows) {
  TempDir folder;
  const std::string path = (folder / "channel.xml").string();
  TFile writer(path, TFile::TMode::fmAppendCreate);
  writer.Append("first\n");
  const std::optional<TFile> reader = TFile::OpenIfExists(path);
  ASSERT_TRUE(reader);
  // The 70000 filler bytes put the last line at a large offset.
  writer.Append(std::string(70000, 'x') + "\nlast\n");

  char buffer[8] = {};
  EXPECT_EQ(reader->ReadAt(buffer, 5, 0), 5u);
  EXPECT_EQ(std::string(buffer, 5), "first");
  // Identity reports the current size: 6 for "first\n", 70001 for the filler and its newline, and
  // 5 for "last\n". That makes 70012 in all.
  const uint64_t size = reader->Identity().Size;
  EXPECT_EQ(size, 6u + 70000u + 6u) << "the reader sees what was appended after it opened";
  // Asking for 8 bytes starting 5 before the end returns 5, because a positioned read is short
  // only when it reaches the end of the file.
  EXPECT_EQ(reader->ReadAt(buffer, sizeof buffer, size - 5), 5u) << "short only at the end";
  EXPECT_EQ(std::string(buffer, 5), "last\n");
  // A read past the end returns 0 rather than failing.
  EXPECT_EQ(reader->ReadAt(buffer, sizeof buffer, size + 10), 0u);
}

TEST(FileTest, IdentityTellsFilesApartAndFollowsTheContent) {
  TempDir folder;
  const std::string a = (folder / "a").string();
  const std::string b = (folder / "b").string();
  std::ofstream(a) << "12345";
  std::ofstream(b) << "1";
  const std::optional<TFileIdentity> first = TFile::IdentityOf(a);
  const std::optional<TFileIdentity> second = TFile::IdentityOf(b);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->Regular);
  EXPECT_EQ(first->Size, 5u);
  // SameFile compares file identity rather than path, so a separately opened handle on the same
  // path matches.
  EXPECT_FALSE(first->SameFile(*second));
  EXPECT_TRUE(first->SameFile(TFile(a, TFile::TMode::fmRead).Identity()));
  // A folder also has an identity, with Regular false.
  const std::optional<TFileIdentity> folderIdentity = TFile::IdentityOf(folder.Path().string());
  ASSERT_TRUE(folderIdentity);
  EXPECT_FALSE(folderIdentity->Regular);
  // A missing path gives an empty result instead of throwing.
  EXPECT_FALSE(TFile::IdentityOf((folder / "none").string()));
  EXPECT_TRUE(TFile::CreationTimeOf(a));
}

TEST(FileTest, AMissingFileIsNothingAndOtherFailuresThrowWithTheErrorNumber) {
  TempDir folder;
  EXPECT_FALSE(TFile::OpenIfExists((folder / "none").string()));
  // A missing parent folder also counts as a missing file, not as an error.
  EXPECT_FALSE(TFile::OpenIfExists((folder / "none" / "deeper").string()));
  try {
    TFile file((folder / "none").string(), TFile::TMode::fmRead);
    FAIL() << "opened a missing file";
  } catch (const EPlatformError& error) {
    // The error carries the system error number and names the path in its message.
    EXPECT_EQ(error.ErrorCode(), ENOENT);
    EXPECT_NE(std::string(error.what()).find("none"), std::string::npos) << error.what();
  }
}

TEST(FileTest, ALockedFileCanStillBeReadByOthers) {
  TempDir folder;
  const std::string path = (folder / "channel.xml").string();
  TFile writer(path, TFile::TMode::fmAppendCreate);
  // The lock is advisory, so the writer's exclusive lock does not stop the plain open and read
  // below.
  writer.LockExclusive();
  writer.Append("line\n");
  char buffer[5] = {};
  EXPECT_EQ(TFile(path, TFile::TMode::fmRead).ReadAt(buffer, sizeof buffer, 0), 5u);
}

TEST(FileReplacerTest, ReplacesTheContentAndLeavesNoTemporaryFile) {
  TempDir folder;
  const auto path = folder / "bookmark.xml";
  bool told = false;
  // The callback runs on success; the second call passes none, so it is optional.
  TFileReplacer().Replace(path.string(), "first", [&] { told = true; });
  EXPECT_TRUE(told);
  TFileReplacer().Replace(path.string(), "second");
  EXPECT_EQ(Content(path), "second");
  // The temporary sibling ending in .tmp must be gone after each replacement.
  EXPECT_FALSE(std::filesystem::exists(folder / "bookmark.xml.tmp"));
}

TEST(FileReplacerTest, AFailedStepBeforeTheRenameKeepsTheOldContent) {
  // Each of the three steps up to and including the rename is made to fail in turn.
  const TFileReplacer::TStep steps[] = {TFileReplacer::TStep::rsWrite, TFileReplacer::TStep::rsFlush,
                                        TFileReplacer::TStep::rsRename};
  for (const TFileReplacer::TStep failing : steps) {
    SCOPED_TRACE(static_cast<int>(failing));
    TempDir folder;
    const auto path = folder / "bookmark.xml";
    TFileReplacer().Replace(path.string(), "old");
    // The constructor takes a step hook that returns an error number, with 0 meaning success. Here
    // only the chosen step fails, with ENOSPC.
    const TFileReplacer faulty([&](TFileReplacer::TStep AStep) { return AStep == failing ? ENOSPC : 0; });
    try {
      faulty.Replace(path.string(), "new");
      ADD_FAILURE() << "no failure reported";
    } catch (const EPlatformError& error) {
      EXPECT_EQ(error.ErrorCode(), ENOSPC);
    }
    // Whichever step failed, the file still holds the old content and the temporary file has been
    // removed.
    EXPECT_EQ(Content(path), "old");
    EXPECT_FALSE(std::filesystem::exists(folder / "bookmark.xml.tmp"));
  }
}

TEST(FileReplacerTest, AFailureAfterTheRenameIsReportedWithTheNewContentInPlace) {
  TempDir folder;
  const auto path = folder / "bookmark.xml";
  const TFileReplacer faulty(
      [](TFileReplacer::TStep AStep) { return AStep == TFileReplacer::TStep::rsFlushFolder ? EIO : 0; });
  bool told = false;
  EXPECT_THROW(faulty.Replace(path.string(), "new", [&] { told = true; }), EPlatformError);
  // The callback is still invoked even though Replace throws.
  EXPECT_TRUE(told);
  EXPECT_EQ(Content(path), "new");
}

}  // namespace
}  // namespace zor
