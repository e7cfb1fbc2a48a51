#pragma once

// The current node connection and the replies commands wait for on it: what sending to the node,
// waiting for its answer and dropping the connection need, and nothing else of the state.

namespace korvel::app {

class ConnectionSlot;
class PendingReplies;

struct NodeLink {
  ConnectionSlot& connection;
  PendingReplies& replies;
};

// Takes the connection out, aborts its tasks and fails the replies waiting that need it.
void disconnect(const NodeLink& link);

}  // namespace korvel::app
