#pragma once

// Steps the node commands share: one request and its reply, the question asked before a change
// that cannot be taken back, and the texts of ids and optional values in their tables.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "client/commands/context.h"
#include "client/commands/log_events.h"
#include "core/result/result.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/reply_wait.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"

namespace korvel::commands {

using node::ask;

// Sends `request` and waits for the first message `accepts` holds for, or the node's error
// ("error: {message}"), within `timeout` (the run's reply deadline when none is given).
// `ask(context, request[, timeout])` hands back the reply the request declares.
//
// Taken by reference to the caller's named objects: GCC 12 mishandles temporaries and by-value
// class parameters around co_await.
boost::asio::awaitable<Result<ServerMessage>> ask_node(
    ConnectedContext& context, const ClientMessage& request, const node::Accepts& accepts,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Reads one line: true for "y", "Y" or "yes" (blanks around it ignored), false for anything else,
// the end of input included.
Result<bool> read_approval(std::istream& in);

// Writes the warning (the program's own, when there is one) and the question on the error stream
// and reads one line: only "y", "Y" or "yes" goes on; anything else, the end of input included,
// is "cancelled".
Status<> confirm_or_cancel(CommandIo& io, std::string_view warning, const ApprovalText& question);

std::string uuid_text(const json::Uuid& id);

// A log event of a command, with the target "korvel"; nothing when the handler runs on its own.
void log_event(const ConnectedContext& context, LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields = {});

// When the failure is the node's "error: {message}", the error event of the command with the
// node's words as its "error" field (and the one extra field given).
void log_node_refusal(const ConnectedContext& context, const Error& failure,
                      std::string_view message, std::optional<LogField> extra = {});

// The text a node sent, made safe to embed in a line of ours and kept to it; "-" when there is
// none.
std::string safe_or_dash(const std::optional<std::string>& text);

// A wait the user asked for, in seconds, with the reply deadline on top of it.
std::chrono::milliseconds requested_wait(std::optional<std::uint64_t> seconds,
                                         std::chrono::milliseconds reply_timeout);

}  // namespace korvel::commands
