#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "delivery/RetryBackOff.h"

namespace zor {

// Which node of a destination the next request goes to: round robin over the
// nodes in service. A node that fails is put aside; its owner asks it again
// after the wait PutAside returns (doubling with each failure in a row, from
// AInitialMilliseconds up to AMaxMilliseconds) and Restores it once it
// answers. The run of failures ends only with a request that succeeded
// (NoteSuccess), so a node that answers a question but fails every request
// waits longer each time.
//
// Used by one thread (the sender's); no lock.
class TNodeBalancer {
 public:
  TNodeBalancer(size_t ANodes, uint32_t AInitialMilliseconds, uint32_t AMaxMilliseconds);

  [[nodiscard]] size_t Count() const { return FNodes.size(); }
  [[nodiscard]] bool InService(size_t ANode) const { return FNodes[ANode].InService; }
  [[nodiscard]] bool AnyInService() const;

  // The next node in turn that is in service and for which AHasRoom(node)
  // holds; nullopt when there is none. The turn moves past the node given.
  template <class THasRoom>
  [[nodiscard]] std::optional<size_t> Next(THasRoom&& AHasRoom) {
    for (size_t step = 0; step < FNodes.size(); ++step) {
      const size_t node = (FTurn + step) % FNodes.size();
      if (!FNodes[node].InService || !AHasRoom(node)) continue;
      FTurn = (node + 1) % FNodes.size();
      return node;
    }
    return std::nullopt;
  }

  // ANode failed: out of service; returns how long to wait before asking it
  // again.
  uint32_t PutAside(size_t ANode);
  // ANode answered: back in service (its run of failures goes on).
  void Restore(size_t ANode) { FNodes[ANode].InService = true; }
  // A request to ANode succeeded: its run of failures ends.
  void NoteSuccess(size_t ANode) { FNodes[ANode].BackOff.Reset(); }

 private:
  struct TNode {
    TRetryBackOff BackOff;
    bool InService = true;
  };
  std::vector<TNode> FNodes;
  size_t FTurn = 0;
};

}  // namespace zor
