/*
 * Keeps each node's in-service flag and its own back-off, which PutAside advances.
 */
#include "delivery/NodeBalancer.h"

namespace zor {

// Zero nodes still yields one, so Next's modulo never divides by zero.
TNodeBalancer::TNodeBalancer(size_t ANodes, uint32_t AInitialMilliseconds, uint32_t AMaxMilliseconds)
    : FNodes(ANodes == 0 ? 1 : ANodes, TNode{TRetryBackOff(AInitialMilliseconds, AMaxMilliseconds), true}) {}

bool TNodeBalancer::AnyInService() const {
  for (const TNode& node : FNodes)
    if (node.InService) return true;
  return false;
}

uint32_t TNodeBalancer::PutAside(size_t ANode) {
  FNodes[ANode].InService = false;
  return FNodes[ANode].BackOff.NextBackOffMs();
}

}  // namespace zor
