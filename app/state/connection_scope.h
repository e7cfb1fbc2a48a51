#pragma once

// The scope of one installed node connection: made inside the application's scope, it owns the
// replies waited for on the connection (their turns and drains with them), every other wait
// made on it (a send waiting for room, a probe, a transfer) and the node's diagnostics requests
// with their watchdogs. A disconnect, a loss, a replacement
// or the application's end ends it: its replies fail with their declared lost texts or "the
// connection was lost" (the application's text at its end), its other waits with its text, and
// no wait starts on it after; the diagnostics requests die unanswered.

#include <memory>

#include "app/state/diagnostics_requests.h"
#include "app/state/pending_replies.h"
#include "app/waits/wait_scope.h"

namespace korvel::app {

class ConnectionScope {
 public:
  explicit ConnectionScope(WaitScope& application);
  // Ends the scope, so that no wait outlives the connection.
  ~ConnectionScope();
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

  void end() { scope_.end(); }
  bool ended() const { return scope_.ended(); }
  PendingReplies& replies() { return *replies_; }
  // The replies, shared with the reader of the connection, which may outlive the record.
  std::shared_ptr<PendingReplies> shared_replies() { return replies_; }
  // The node's diagnostics requests on this connection, shared with the work that answers them.
  std::shared_ptr<DiagnosticsRequests> diagnostics() { return diagnostics_; }

 private:
  // A wait on the connection is made from a scope of the caller's: the connection's own is no
  // scope to wait in.
  friend class WaitOnConnection;

  std::shared_ptr<PendingReplies> replies_ = std::make_shared<PendingReplies>();
  std::shared_ptr<DiagnosticsRequests> diagnostics_ = std::make_shared<DiagnosticsRequests>();
  // Registered before the scope follows the application, so that it is reached first there.
  WaitScope::Watch application_closing_;
  WaitScope scope_;
  WaitScope::Watch closes_replies_;
};

// The scope of one wait made on a connection: made inside the caller's scope, it ends with either,
// with the text of the one that ended first.
class WaitOnConnection {
 public:
  WaitOnConnection(WaitScope& caller, ConnectionScope& connection);
  WaitOnConnection(const WaitOnConnection&) = delete;
  WaitOnConnection& operator=(const WaitOnConnection&) = delete;

  WaitScope& scope() { return scope_; }

 private:
  WaitScope scope_;
  WaitScope::Watch connection_;
};

}  // namespace korvel::app
