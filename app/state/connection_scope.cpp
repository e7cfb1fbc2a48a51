#include "app/state/connection_scope.h"

#include <string>

namespace korvel::app {

ConnectionScope::ConnectionScope(WaitScope& application)
    : application_closing_(application.on_end([replies = replies_] {
        replies->connection_lost(std::string(kApplicationClosingText));
      })),
      scope_(application, std::string(kConnectionLostText)),
      closes_replies_(scope_.on_end([replies = replies_] { replies->connection_lost(); })) {}

ConnectionScope::~ConnectionScope() {
  end();
}

WaitOnConnection::WaitOnConnection(ConnectionScope& connection)
    : scope_(std::string(kConnectionLostText)),
      caller_(current_scope() ? scope_.follow(*current_scope()) : WaitScope::Watch{}),
      connection_(scope_.follow(connection.scope())),
      binding_(scope_) {}

}  // namespace korvel::app
