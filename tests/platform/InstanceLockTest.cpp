/*
 * Checks that the instance lock, taken on a named file in a folder, admits one holder at a time
 * and is released when its owner is destroyed. It also checks that a folder where the lock file
 * cannot be created is reported as a platform error.
 */
#include "platform/InstanceLock.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"

namespace zor {
namespace {

using test::TempDir;

TEST(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstGoes) {
  TempDir folder;
  {
    TInstanceLock first(folder.Path().string(), "service.lock");
    // A second lock on the same file throws EInstanceRunning while the first one lives. Once the
    // block ends, the first lock's destructor releases the file.
    EXPECT_THROW(TInstanceLock(folder.Path().string(), "service.lock"), EInstanceRunning);
  }
  EXPECT_NO_THROW(TInstanceLock(folder.Path().string(), "service.lock"));
}

TEST(InstanceLockTest, AFolderThatCannotHoldTheLockIsAPlatformError) {
  TempDir folder;
  try {
    TInstanceLock lock((folder / "missing").string(), "service.lock");
    FAIL() << "locked in a missing folder";
  } catch (const EInstanceRunning&) {
    FAIL() << "wrong kind";
  } catch (const EPlatformError& error) {
    // The message names the lock path formed from the folder and the file name.
    EXPECT_NE(std::string(error.what()).find("missing/service.lock"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace zor
