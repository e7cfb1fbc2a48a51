#pragma once

// Waiting for the reply to a request: the first message of the kinds the caller expects, or the
// node's `error`, within one deadline for the whole wait. Notices met on the way are printed
// (or dropped, for the quieter tool waits), other pushes dropped (the connection's `pass_over`
// is told of each, and of each notice dropped), and `unsupported_request` ends the wait with
// "error: {message}".

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "node/connection_error.h"
#include "node/node_connection.h"
#include "protocol/connection.h"
#include "protocol/messages.h"

namespace korvel::node {

using Accepts = std::function<bool(const ServerMessage&)>;
// A test that may also look at the text a message was read from.
using AcceptsText = std::function<bool(const NodeMessage&)>;

// What a wait does with a `client_notice` that is not its reply.
enum class Notices { print, drop };

// The debug log line of a message passed over by a wait that prints notices, with the message's
// type as the field "skipped".
inline constexpr std::string_view kPassedOverTarget = "korvel::connect";
inline constexpr std::string_view kPassedOverLine =
    "recv_response: dropping unsolicited push while awaiting reply";

// The waiting loop under every request step. Notices are printed on `err` when asked to.
boost::asio::awaitable<Result<NodeMessage>> wait_for_message(
    NodeConnection& connection, const AcceptsText& accepts, Notices notices, std::ostream& err,
    const Deadline& deadline, LimitWording wording = LimitWording::words);

// The "type" tag of a message ("unknown" for one this client does not know).
std::string server_message_type_name(const ServerMessage& message);

// "[warning] text [session]" and the detail on its own line, on `err`, each of the node's texts
// kept to its line and bounded (`one_line_text`).
void print_client_notice(const proto::ClientNotice& notice, std::ostream& err);

// "error: {message}" for a node's `error` or `unsupported_request`: the node's words on one line,
// bounded (`one_line_text`), since the error is printed and logged as a line of the program's own.
Error node_error(std::string_view message);

}  // namespace korvel::node
