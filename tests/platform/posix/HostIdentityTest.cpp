/*
 * Checks on POSIX that the host's user id is the effective user id, and that its SID is
 * "S-1-22-1-" followed by that id.
 */
#include "platform/HostIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zor {
namespace {

TEST(HostIdentityTest, TheUserIsTheEffectiveUserAndItsSidTheUnixUserForm) {
  EXPECT_EQ(THostIdentity::UserId(), geteuid());
  EXPECT_EQ(THostIdentity::UserSid(), "S-1-22-1-" + std::to_string(geteuid()));
}

}  // namespace
}  // namespace zor
