/*
 * Checks that BlockBrokenPipeSignal blocks SIGPIPE only in the calling thread. A write to a pipe
 * whose read end is closed then fails with EPIPE in that thread, while the main thread's signal
 * mask stays unchanged.
 */
#include "platform/BrokenPipeSignal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/SignalBlocked.h"

namespace zor {
namespace {

TEST(BrokenPipeSignalTest, AWriteToAGonePeerFailsWithEpipeInTheBlockingThreadOnly) {
  // The main thread must start unblocked, or the final check would prove nothing.
  ASSERT_FALSE(test::SignalBlocked(SIGPIPE));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Closing the read end leaves the write end with no peer.
  close(ends[0]);
  ssize_t written = 0;
  int error = 0;
  bool blockedThere = false;
  std::thread writer([&] {
    BlockBrokenPipeSignal();
    // Calling it a second time checks that a repeated call is harmless.
    BlockBrokenPipeSignal();
    blockedThere = test::SignalBlocked(SIGPIPE);
    // Not blocked, this write would end the test program.
    written = write(ends[1], "x", 1);
    error = errno;
  });
  // Joining before reading written, error and blockedThere makes the thread's writes visible here.
  writer.join();
  close(ends[1]);
  EXPECT_TRUE(blockedThere);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, EPIPE);
  EXPECT_FALSE(test::SignalBlocked(SIGPIPE));
}

}  // namespace
}  // namespace zor
