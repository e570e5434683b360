#include "delivery/NodeBalancer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor {
namespace {

std::vector<size_t> Turns(TNodeBalancer& ABalancer, int ACount, const std::vector<bool>& ARoom = {}) {
  std::vector<size_t> turns;
  for (int i = 0; i < ACount; ++i) {
    const auto node = ABalancer.Next([&](size_t ANode) { return ARoom.empty() || ARoom[ANode]; });
    turns.push_back(node ? *node : 99);
  }
  return turns;
}

TEST(NodeBalancerTest, TakesTurnsAmongNodesInServiceWithRoom) {
  TNodeBalancer balancer(3, 100, 800);
  EXPECT_EQ(Turns(balancer, 4), (std::vector<size_t>{0, 1, 2, 0}));
  EXPECT_EQ(Turns(balancer, 3, {true, false, true}), (std::vector<size_t>{2, 0, 2}));
  (void)balancer.PutAside(0);
  EXPECT_EQ(Turns(balancer, 3), (std::vector<size_t>{1, 2, 1}));
  (void)balancer.PutAside(1);
  (void)balancer.PutAside(2);
  EXPECT_FALSE(balancer.AnyInService());
  EXPECT_EQ(Turns(balancer, 1), (std::vector<size_t>{99}));
  balancer.Restore(1);
  EXPECT_EQ(Turns(balancer, 2), (std::vector<size_t>{1, 1}));
}

// The wait doubles with each failure in a row up to the maximum; answering a
// question does not end the run, a request that succeeded does.
TEST(NodeBalancerTest, TheWaitGrowsUntilARequestSucceeds) {
  TNodeBalancer balancer(2, 100, 300);
  EXPECT_EQ(balancer.PutAside(0), 100u);
  balancer.Restore(0);
  EXPECT_EQ(balancer.PutAside(0), 200u);
  EXPECT_EQ(balancer.PutAside(0), 300u);
  EXPECT_EQ(balancer.PutAside(1), 100u);  // each node its own
  balancer.Restore(0);
  balancer.NoteSuccess(0);
  EXPECT_EQ(balancer.PutAside(0), 100u);
}

}  // namespace
}  // namespace zor
