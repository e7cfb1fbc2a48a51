#include "client/commands/command_steps.h"

#include <istream>
#include <limits>
#include <ostream>

#include "core/files/input_reads.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/connection_error.h"
#include "node/request.h"

namespace korvel::commands {

namespace asio = boost::asio;

asio::awaitable<Result<ServerMessage>> ask_node(ConnectedContext& context,
                                                const ClientMessage& request,
                                                const node::Accepts& accepts,
                                                std::optional<std::chrono::milliseconds> timeout) {
  co_return co_await node::ask_node(context.node, &request, accepts, &context.io.err,
                                    timeout.value_or(context.io.reply_timeout));
}

Result<bool> read_approval(std::istream& in) {
  auto line = files::read_input_line(in);
  if (!line) return with_context("reading the confirmation", line.error());
  const std::string answer = line->value_or("");
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  std::string_view trimmed = answer;
  const auto first = trimmed.find_first_not_of(kBlanks);
  trimmed = first == std::string_view::npos ? std::string_view{} : trimmed.substr(first);
  trimmed = trimmed.substr(0, trimmed.find_last_not_of(kBlanks) + 1);
  return trimmed == "y" || trimmed == "Y" || trimmed == "yes";
}

Status<> confirm_or_cancel(CommandIo& io, std::string_view warning, const ApprovalText& question) {
  if (!warning.empty()) io.err << warning << '\n';
  io.err << question.text() << std::flush;
  Result<bool> approved = read_approval(io.in);
  // An answer that ended without a line break (the input's end, a signal) left the terminal no
  // echo that ends the question's line: what follows starts a line of its own.
  if (io.err_is_terminal && (!approved || io.in.eof())) io.err << '\n' << std::flush;
  if (!approved) return std::move(approved).error();
  if (*approved) return Unit{};
  return Error{"cancelled"};
}

void log_event(const ConnectedContext& context, LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields) {
  if (context.log) context.log(level, kLogTarget, message, fields);
}

void log_node_refusal(const ConnectedContext& context, const Error& failure,
                      std::string_view message, std::optional<LogField> extra) {
  if (!failure.is(node::NodeFailure::refused) || !failure.causes.empty()) return;
  // Its words after the "error: " node_error puts before the node's.
  std::string_view text = failure.message;
  text.remove_prefix(std::string_view("error: ").size());
  if (extra) {
    log_event(context, LogLevel::error, message, {*extra, {"error", std::string(text)}});
  } else {
    log_event(context, LogLevel::error, message, {{"error", std::string(text)}});
  }
}

std::string uuid_text(const json::Uuid& id) {
  return json::to_string(id);
}

std::string safe_or_dash(const std::optional<std::string>& text) {
  return text ? one_line_text(*text) : std::string("-");
}

std::chrono::milliseconds requested_wait(std::optional<std::uint64_t> seconds,
                                         std::chrono::milliseconds reply_timeout) {
  constexpr std::uint64_t kMaxSeconds = 86400ULL * 366;
  const std::uint64_t asked = seconds.value_or(60);
  const auto bounded = std::chrono::seconds(asked > kMaxSeconds ? kMaxSeconds : asked);
  return std::chrono::duration_cast<std::chrono::milliseconds>(bounded) + reply_timeout;
}

}  // namespace korvel::commands
