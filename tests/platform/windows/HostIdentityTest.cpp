#include "platform/HostIdentity.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

// The account's own SID (S-1-5-21-... for a local account), whose last part
// is the user id.
TEST(HostIdentityTest, TheUserSidIsTheAccountsAndEndsInTheUserId) {
  const std::string sid = THostIdentity::UserSid();
  EXPECT_TRUE(sid.starts_with("S-1-5-")) << sid;
  EXPECT_TRUE(sid.ends_with("-" + std::to_string(THostIdentity::UserId()))) << sid;
  int error = 0;
  const std::optional<std::string> user = THostIdentity::UserName(error);
  ASSERT_TRUE(user) << error;
  EXPECT_FALSE(user->empty());
  const std::optional<std::string> host = THostIdentity::HostName(error);
  ASSERT_TRUE(host) << error;
  EXPECT_FALSE(host->empty());
}

}  // namespace
}  // namespace zor
