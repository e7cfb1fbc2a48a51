#pragma once

// How far a listing across the cluster's nodes goes. The nodes are the ones the answering node's
// cluster status names, so the node chooses how many there are: the listing asks every one of
// them up to kNodesAsked, one request in flight at a time (a node's answer names neither the
// node nor the request, so no second request may share the connection), all of them within one
// deadline, where each node waits for its share of the time that is left rather than for a whole
// reply limit. A silent node costs its share; those not reached by the deadline are named.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace korvel::factory {

// Twice the 5,000 connected nodes a cluster this program serves may hold (the scaling
// benchmark's rows ask that many): only a cluster status past any cluster served is cut.
inline constexpr std::size_t kNodesAsked = 10'000;
// However many nodes are left, the next one waits at least this part of the whole deadline (or
// what is left of it): a few silent nodes end the walk rather than each holding a sliver too
// short for a node that answers.
inline constexpr int kLeastShareOfWhole = 8;

// Keeps the first kNodesAsked nodes; how many were left out.
template <class Node>
std::size_t keep_nodes_asked(std::vector<Node>& nodes) {
  if (nodes.size() <= kNodesAsked) return 0;
  const std::size_t left_out = nodes.size() - kNodesAsked;
  nodes.resize(kNodesAsked);
  return left_out;
}

// "1936 more nodes past the first 10000 were not asked".
std::string nodes_not_asked_text(std::size_t left_out);

// The one deadline of a walk over the nodes, from its start.
class NodeWalkDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit NodeWalkDeadline(std::chrono::milliseconds whole,
                            Clock::time_point start = Clock::now());

  // The wait of the next node, with `left` nodes (it among them) still to ask: what is left
  // shared among them, at least a kLeastShareOfWhole-th of the whole, never past the deadline;
  // zero once it has passed. A walk of one node waits the whole.
  std::chrono::milliseconds next_wait(std::size_t left, Clock::time_point now = Clock::now()) const;

  // What is left of the deadline; zero once it has passed.
  std::chrono::milliseconds time_left(Clock::time_point now = Clock::now()) const;
  Clock::time_point due() const { return due_; }
  std::chrono::milliseconds whole() const { return whole_; }

 private:
  std::chrono::milliseconds whole_;
  Clock::time_point due_;
};

}  // namespace korvel::factory
