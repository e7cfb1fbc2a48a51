/*
 * Reads one connection message by message until the caller's test, a node refusal or a failed
 * receive ends the wait, and puts the node's texts on single lines for output. Each receive gets
 * the same deadline, so messages skipped on the way do not start the time again.
 */
#include "node/reply_wait.h"

#include <ostream>

#include "core/text/terminal_text.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"

namespace korvel::node {

namespace asio = boost::asio;

std::string server_message_type_name(const ServerMessage& message) {
  return std::string(server_message_tag_name(message));
}

void print_client_notice(const proto::ClientNotice& notice, std::ostream& err) {
  const char* level = notice.level == proto::ClientNoticeLevel::Warning ? "warning" : "info";
  err << '[' << level << "] " << one_line_text(notice.message);
  if (notice.session_id) err << " [" << json::to_string(*notice.session_id) << ']';
  err << '\n';
  if (notice.detail) err << "          " << one_line_text(*notice.detail) << '\n';
}

Error node_error(std::string_view message) {
  return Error{NodeFailure::refused, "error: " + one_line_text(message)};
}

asio::awaitable<Result<NodeMessage>> wait_for_message(NodeConnection& connection,
                                                      const AcceptsText& accepts, Notices notices,
                                                      std::ostream& err, const Deadline& deadline,
                                                      LimitWording wording) {
  for (;;) {
    auto received = co_await connection.receive(deadline);
    if (!received) co_return reply_error(received.error(), wording);
    const ServerMessage& message = received->message;
    // The caller's test runs first, so it may claim a notice or an unsupported_request as its
    // reply. An Error is handed back as a message, not as a failure, which leaves its wording to
    // the caller.
    if (accepts(*received) || holds<ServerMessage::Error>(message)) {
      co_return std::move(*received);
    }
    if (const auto* unsupported = message.get_if<ServerMessage::UnsupportedRequest>()) {
      co_return node_error(unsupported->message);
    }
    // A printed notice does not reach pass_over; a dropped one falls through to it.
    if (notices == Notices::print) {
      if (const auto* notice = message.get_if<ServerMessage::ClientNotice>()) {
        print_client_notice(notice->notice, err);
        continue;
      }
    }
    connection.pass_over(message);
  }
}

}  // namespace korvel::node
