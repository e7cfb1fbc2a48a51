/*
 * Ties a connection's replies and diagnostics requests to the end of its scope. The end callbacks
 * hold shared pointers of their own, and the application's end reaches the replies with its own
 * text.
 */
#include "app/state/connection_scope.h"

#include <string>

namespace korvel::app {

ConnectionScope::ConnectionScope(WaitScope& application)
    : application_closing_(application.on_end([replies = replies_] {
        replies->connection_lost(std::string(kApplicationClosingText));
      })),
      scope_(application, connection_lost_error()),
      closes_replies_(scope_.on_end([replies = replies_, diagnostics = diagnostics_] {
        replies->connection_lost();
        diagnostics->end();
      })) {}

ConnectionScope::~ConnectionScope() {
  end();
}

// Following the connection's scope lets its end also end a wait made inside the caller's.
WaitOnConnection::WaitOnConnection(WaitScope& caller, ConnectionScope& connection)
    : scope_(caller, connection_lost_error()), connection_(scope_.follow(connection.scope_)) {}

}  // namespace korvel::app
