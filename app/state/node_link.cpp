/*
 * Takes the connection down before failing the waiting replies, which are failed even when no
 * connection was held.
 */
#include "app/state/node_link.h"

#include <memory>

#include "app/state/connection_slot.h"
#include "app/state/pending_replies.h"

namespace korvel::app {

void disconnect(const NodeLink& link) {
  std::shared_ptr<NodeConnection> taken = link.connection.take();
  if (taken) taken->abort_tasks();
  taken.reset();
  link.replies.connection_lost();
}

}  // namespace korvel::app
