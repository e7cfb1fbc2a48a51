#include "client/mcp/server/stdio_server.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "client/mcp/server/input_read_ahead.h"
#include "client/mcp/server/jsonrpc.h"
#include "client/mcp/server/request_id.h"
#include "client/mcp/server/stdio_lines.h"
#include "client/scope/command_scope.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

// Runs the call in `call_scope`, made for it alone: the scope's end stops the call wherever it
// waits, and the end, in words, is then its outcome. An answer that came first stands.
asio::awaitable<Result<std::string>> run_call(const ToolServer& server, const std::string& name,
                                              const json::Value& arguments,
                                              scope::CommandScope& call_scope) {
  if (call_scope.ended()) co_return call_scope.ended_error();
  // The stop is emitted from the runtime's queue, never from within the end: the scope may end
  // while the call itself runs (a blocking step of it that saw the deadline), and a coroutine
  // stopped while it runs would throw on its way out, past the frames that catch it.
  const auto executor = co_await asio::this_coro::executor;
  const auto stop = std::make_shared<asio::cancellation_signal>();
  const auto stop_at_end = call_scope.on_end([executor, weak = std::weak_ptr(stop)] {
    asio::post(executor, [weak] {
      if (auto signal = weak.lock()) signal->emit(asio::cancellation_type::terminal);
    });
  });
  std::optional<Result<std::string>> outcome;
  std::exception_ptr failure;
  try {
    co_await asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          outcome = co_await server.call_tool(name, arguments, call_scope);
        },
        asio::bind_cancellation_slot(stop->slot(), asio::use_awaitable));
  } catch (...) {
    failure = std::current_exception();
  }
  if (call_scope.ended() && (failure || !*outcome)) co_return call_scope.ended_error();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*outcome);
}

// The answer to one line read whole, none for a notification; `id` is the request's id as its
// answer writes it, once read. The line's bytes are given back once it is parsed, so that a call
// whose arguments are most of a long line holds them once. The line is the caller's, taken by
// reference: GCC 12 mishandles by-value class parameters of coroutines.
asio::awaitable<std::optional<std::string>> answer_line(const ToolServer& server, std::string& line,
                                                        std::string& id, const LogEvent& log,
                                                        files::NativeHandle output,
                                                        scope::CommandScope& scope,
                                                        scope::CommandScope& calls) {
  const std::string_view text = tool_framework::trim_white_space(line);
  if (text.empty()) co_return std::nullopt;

  auto parsed = json::parse_value(text);
  if (!parsed) {
    // The sender waits for an answer to a request it cut short or overfilled, whose id its
    // first members may still hold: it is told why.
    const std::string why = parsed.error().to_string();
    log(LogSeverity::warn, server.log_target, server.dropped_line, "error", why);
    co_return error_line(leading_id_text(text), kParseError, "parse error: " + why);
  }
  Request request = read_request(std::move(*parsed));
  if (!request.id) {
    if (server.debug_events) {
      log(LogSeverity::debug, server.log_target, "mcp: notification", "method", request.method);
    }
    co_return std::nullopt;
  }
  id = id_text(*request.id, text);
  std::string().swap(line);

  if (request.method == "initialize") {
    co_return result_line(id, initialize_result(request.params, server.name));
  }
  if (request.method == "tools/list") {
    json::Object listing;
    listing.insert("tools", server.list_tools());
    co_return result_line(id, json::Value(std::move(listing)));
  }
  if (request.method == "tools/call") {
    const std::string name = call_name(request.params);
    // A signal ends the scope wherever the call waits, and the call with it: its answer is the
    // end, in words, before the server ends.
    const auto abandon = scope.on_end([&scope, &id, output] {
      const auto& why = scope.end_reason();
      if (!why || why->kind != scope::ScopeEnd::Kind::signal) return;
      (void)write_all(output, result_line(id, tool_call_result(scope.ended_error())),
                      scope.stop_token());
    });
    scope::CommandScope call_scope = calls.inner("the tool call");
    const Result<std::string> outcome =
        co_await run_call(server, name, call_arguments(request.params), call_scope);
    co_return result_line(id, tool_call_result(outcome));
  }
  if (request.method == "ping") co_return result_line(id, json::Value(json::Object{}));
  if (server.debug_events) {
    log(LogSeverity::debug, server.log_target, "mcp: unknown method", "method", request.method);
  }
  co_return error_line(id, kMethodNotFound, "method not found: " + request.method);
}

// The answer to a request that found no memory, to be read or answered: an internal error under
// its id (`id`, or the one among the first members of the line, `head`). What the request held
// is given back by then.
std::string no_memory_line(const ToolServer& server, const LogEvent& log, std::string_view id,
                           std::string_view head) {
  try {
    log(LogSeverity::warn, server.log_target, "mcp: refusing a request", "error", kNoMemoryText);
  } catch (const std::bad_alloc&) {
    // The log's line is the least of it: the refusal goes on.
  }
  return error_line(id.empty() ? leading_id_text(head) : std::string(id), kInternalError,
                    kNoMemoryText);
}

// Answers the lines in turn until the input ends, a line that is not UTF-8 or a failed write;
// each call in a scope of its own inside `calls`. A request that finds no memory, to be held whole
// or answered, is refused in words and the server goes on.
asio::awaitable<Status<>> serve_lines(const ToolServer& server, InputReadAhead& input,
                                      files::NativeHandle output, const LogEvent& log,
                                      scope::CommandScope& scope, scope::CommandScope& calls) {
  // However the loop ends, the read ends with it.
  struct StopReading {
    InputReadAhead& input;
    ~StopReading() { input.stop(); }
  } const stop_reading{input};
  for (;;) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto next, co_await input.next());
    if (!next) co_return Unit{};
    LineReader::Line& line = *next;
    if (line.no_memory) {
      KORVEL_CO_TRY(
          write_all(output, no_memory_line(server, log, {}, line.head), scope.stop_token()));
      continue;
    }
    if (line.too_long) {
      const std::string why = fmt::format("line longer than {} bytes", kMaxLineBytes);
      log(LogSeverity::warn, server.log_target, server.dropped_line, "error", why);
      KORVEL_CO_TRY(write_all(output, error_line(leading_id_text(line.head), kInvalidRequest, why),
                              scope.stop_token()));
      continue;
    }
    if (!is_valid_utf8(line.text)) {
      co_return Error{"reading standard input", "stream did not contain valid UTF-8"};
    }
    std::string id;
    std::string head = line.text.substr(0, kLineHeadBytes);
    std::optional<std::string> answer;
    bool no_memory = false;
    try {
      answer = co_await answer_line(server, line.text, id, log, output, scope, calls);
    } catch (const std::bad_alloc&) {
      no_memory = true;
    }
    if (no_memory) answer = no_memory_line(server, log, id, head);
    if (answer) KORVEL_CO_TRY(write_all(output, *answer, scope.stop_token()));
  }
}

}  // namespace

asio::awaitable<Status<>> run_stdio_server(const ToolServer& server, files::NativeHandle in,
                                           files::NativeHandle out, const LogEvent& log,
                                           scope::CommandScope& scope) {
  using namespace asio::experimental::awaitable_operators;
  // The calls of a server whose input has ended are given kEndOfInputGrace from then, together.
  scope::CommandScope calls = scope.inner("the tool calls");
  InputReadAhead input(co_await asio::this_coro::executor, in, [&calls] {
    calls.end_within(kEndOfInputGrace,
                     scope::ScopeEnd{scope::ScopeEnd::Kind::input_ended, 0, {}, kEndOfInputGrace});
  });
  co_return co_await (input.read() && serve_lines(server, input, out, log, scope, calls));
}

}  // namespace korvel::mcp
