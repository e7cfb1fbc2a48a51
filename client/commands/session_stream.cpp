#include "client/commands/session_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <ostream>

#include "client/commands/session_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_mode_settings.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "identity/client_auth.h"
#include "node/ask.h"
#include "node/reply_wait.h"
#include "node/silence_watch.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// A version 4 UUID from the system's random source.
Result<json::Uuid> random_request_id() {
  KORVEL_ASSIGN_OR_RETURN(auto random, client_auth::random_nonce());
  json::Uuid id;
  std::copy_n(random.begin(), id.bytes.size(), id.bytes.begin());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

// ESC c: the terminal's full reset, before a repaint.
constexpr std::string_view kTerminalReset = "\x1b\x63";

Error write_failure() {
  return Error{"writing to standard output failed"};
}

// Bytes for standard output, seen on their way by what tracks the terminal, and flushed so that
// a watcher sees them at once.
void print_seen(const StreamOutput& output, std::string_view text, bool line_break) {
  if (output.terminal != nullptr) output.terminal->writing(text);
  output.out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (line_break) output.out << '\n';
  output.out.flush();
  if (output.terminal != nullptr) output.terminal->written();
}

// One output chunk: on a terminal its bytes as they come, elsewhere followed by a line feed, so
// that a reader may take the output by lines.
void print_chunk(const StreamOutput& output, std::string_view text) {
  print_seen(output, text, !output.out_takes_escapes);
}

}  // namespace

// ---- OutputStreamState ----

// Adds a page's lines to a fetch, leaving out its oldest lines while it holds more than the
// budget: a snapshot of any size, in any number of pages, costs at most the budget and its own
// page. The lines of the page that would be left out at once are never copied.
void OutputStreamState::keep_newest_lines(PendingHistory& gathered,
                                          const std::vector<std::string>& page) {
  const auto cost = [](const std::string& line) { return sizeof(std::string) + line.size(); };
  std::size_t page_bytes = 0;
  auto first_kept = page.end();
  while (first_kept != page.begin() &&
         page_bytes + cost(*std::prev(first_kept)) <= kMaxPendingHistoryBytes) {
    --first_kept;
    page_bytes += cost(*first_kept);
  }
  if (first_kept != page.begin()) gathered.cut = true;
  while (!gathered.lines.empty() && gathered.bytes + page_bytes > kMaxPendingHistoryBytes) {
    gathered.bytes -= cost(gathered.lines.front());
    gathered.lines.pop_front();
    gathered.cut = true;
  }
  gathered.lines.insert(gathered.lines.end(), first_kept, page.end());
  gathered.bytes += page_bytes;
}

std::string_view OutputStreamState::output_text(const json::Uuid& session, std::string_view bytes) {
  std::string_view whole = bytes;
  if (auto held = cut_characters_.find(session); held != cut_characters_.end()) {
    text_.assign(held->second);
    text_.append(bytes);
    whole = text_;
    cut_characters_.erase(held);
  }
  const std::size_t cut = cut_utf8_tail(whole);
  if (cut != 0) {
    cut_characters_.insert_or_assign(session, std::string(whole.substr(whole.size() - cut)));
  }
  whole.remove_suffix(cut);
  if (is_valid_utf8(whole)) return whole;
  std::string lossy = utf8_lossy(whole);
  text_.swap(lossy);
  return text_;
}

std::string OutputStreamState::take_unfinished_text(const json::Uuid& session) {
  if (cut_characters_.erase(session) == 0) return {};
  return "\xEF\xBF\xBD";
}

bool OutputStreamState::accept_output(const json::Uuid& session, std::uint64_t seq) {
  if (!watches(session) || pending_history_.contains(session)) return false;
  auto [at, inserted] = last_printed_seq_.try_emplace(session, seq);
  if (inserted) return true;
  if (seq <= at->second) return false;
  at->second = seq;
  return true;
}

Result<std::optional<ClientMessage>> OutputStreamState::begin_history_resync(
    const json::Uuid& session) {
  if (!watches(session) || pending_history_.contains(session)) {
    return std::optional<ClientMessage>{};
  }
  auto request_id = random_request_id();
  if (!request_id) return with_context("choosing a history request id", request_id.error());
  pending_history_.insert_or_assign(session, PendingHistory{*request_id, {}});
  cut_characters_.erase(session);
  ClientMessage::GetSessionHistory request{};
  request.session_id = session;
  request.request_id = *request_id;
  return std::optional<ClientMessage>{ClientMessage{std::move(request)}};
}

Result<std::optional<ClientMessage>> OutputStreamState::absorb_session_history(
    const ServerMessage::SessionHistory& history, std::ostream& out, bool out_takes_escapes,
    scope::StreamTerminal* terminal) {
  auto pending = pending_history_.find(history.session_id);
  if (pending == pending_history_.end() || pending->second.request_id != history.request_id) {
    return std::optional<ClientMessage>{};
  }
  PendingHistory& gathered = pending->second;
  keep_newest_lines(gathered, history.lines);
  if (history.more) return std::optional<ClientMessage>{};

  std::deque<std::string> snapshot = std::move(gathered.lines);
  const bool cut = gathered.cut;
  pending_history_.erase(pending);
  last_printed_seq_.insert_or_assign(history.session_id, history.last_seq);

  // The repaint is written from the lines kept, each let go once written, so that it costs no
  // more than they do; nothing else is printed until it ends, so nothing lands between the
  // reset, the lines and the modes.
  const auto write = [&out, terminal](std::string_view bytes) {
    if (terminal != nullptr) terminal->writing(bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  if (out_takes_escapes) write(kTerminalReset);
  while (!snapshot.empty() && out) {
    write(snapshot.front());
    snapshot.pop_front();
  }
  // Of the node's control text only its mode settings: the rest could set the user's clipboard
  // or title, or answer back into the keyboard's input.
  if (out_takes_escapes && history.terminal_modes) {
    write(terminal_mode_settings(*history.terminal_modes));
  }
  out.flush();
  if (terminal != nullptr) terminal->written();
  if (!out) return write_failure();
  // Told after the repaint, whose reset would wipe it off a terminal.
  if (cut) cut_history_ = true;

  ClientMessage::SubscribeOutput resume{};
  resume.session_id = history.session_id;
  resume.from_seq = history.last_seq;
  return std::optional<ClientMessage>{ClientMessage{std::move(resume)}};
}

std::size_t OutputStreamState::pending_history_bytes() const {
  std::size_t total = 0;
  for (const auto& [session, pending] : pending_history_) total += pending.bytes;
  return total;
}

bool OutputStreamState::ended_by(const ServerMessage& message) const {
  return !watched_ || node::ends_stream(message, ClientMessage::Attach{*watched_});
}

std::optional<std::uint64_t> OutputStreamState::last_printed_seq(const json::Uuid& session) const {
  auto at = last_printed_seq_.find(session);
  if (at == last_printed_seq_.end()) return std::nullopt;
  return at->second;
}

// ---- reactions ----

namespace {

StreamStep request_step(Result<std::optional<ClientMessage>> request) {
  if (!request) return stream_step::Finish{std::move(request).error()};
  if (!*request) return stream_step::Continue{};
  return stream_step::Send{std::move(**request)};
}

}  // namespace

StreamStep react_to_message(OutputStreamState& state, const ServerMessage& message,
                            const StreamOutput& output) {
  using M = ServerMessage;
  if (const auto* chunk = message.get_if<M::Output>()) {
    if (state.accept_output(chunk->session_id, chunk->seq)) {
      print_chunk(output, state.output_text(chunk->session_id, chunk->data));
    }
    return stream_step::Continue{};
  }
  if (const auto* resync = message.get_if<M::ResyncRequired>()) {
    return request_step(state.begin_history_resync(resync->session_id));
  }
  if (const auto* history = message.get_if<M::SessionHistory>()) {
    StreamStep step = request_step(state.absorb_session_history(
        *history, output.out, output.out_takes_escapes, output.terminal));
    if (state.take_cut_history()) {
      output.err << "[warning] the history of session " << json::to_string(history->session_id)
                 << " went past " << (OutputStreamState::kMaxPendingHistoryBytes >> 20)
                 << " MiB; only its newest lines are shown\n";
    }
    return step;
  }
  if (node::is_one_of(message, proto::ReplyOf<ClientMessage::Attach>::ends{}) &&
      !state.ended_by(message)) {
    return stream_step::Continue{};
  }
  if (const auto* completed = message.get_if<M::SessionCompleted>()) {
    if (std::string rest = state.take_unfinished_text(completed->session_id); !rest.empty()) {
      print_chunk(output, rest);
    }
    output.err << "[session " << json::to_string(completed->session_id)
               << " completed (exit code: " << optional_exit_code_text(completed->exit_code)
               << ")]\n";
    return stream_step::Finish{Unit{}};
  }
  if (const auto* lost = message.get_if<M::SessionLost>()) {
    std::string text = "error: session " + json::to_string(lost->session_id) + " not found";
    if (lost->node_id) text += " on node " + json::to_string(*lost->node_id);
    return stream_step::Finish{Error{std::move(text)}};
  }
  if (const auto* error = message.get_if<M::Error>()) {
    return stream_step::Finish{node::node_error(error->message)};
  }
  if (const auto* unsupported = message.get_if<M::UnsupportedRequest>()) {
    return stream_step::Finish{node::node_error(unsupported->message)};
  }
  if (const auto* notice = message.get_if<M::ClientNotice>()) {
    node::print_client_notice(notice->notice, output.err);
    return stream_step::Continue{};
  }
  output.err << "[server] " << one_line_text(diagnostic_text(message)) << '\n';
  return stream_step::Continue{};
}

StreamStep react_to_incoming(OutputStreamState& state, node::Incoming incoming,
                             json::BufferedDoc& doc, const StreamOutput& output) {
  if (const auto* chunk = std::get_if<node::TerminalOutput>(&incoming)) {
    if (state.accept_output(chunk->session_id, chunk->seq)) {
      print_chunk(output, state.output_text(chunk->session_id, chunk->bytes));
    }
    return stream_step::Continue{};
  }
  const std::string& text = std::get<node::NodeText>(incoming).text;
  auto message = node::read_node_text(text, doc);
  if (!message) {
    print_seen(output, terminal_safe_text(text), true);
    return stream_step::Continue{};
  }
  return react_to_message(state, *message, output);
}

// ---- the stream ----

Error stream_cut_error(std::string_view address, const json::Uuid& session,
                       const node::ConnectionError& ended) {
  const std::string node_named =
      address.empty() ? std::string("the node") : "the node at " + one_line_text(address);
  return Error{fmt::format("the connection to {} ended while streaming session {}", node_named,
                           json::to_string(session)),
               node::connection_end_text(ended)};
}

asio::awaitable<Status<>> stream_session_output(node::NodeConnection& node,
                                                std::string_view address,
                                                const StreamOutput& output,
                                                const json::Uuid& session,
                                                const node::TakenCheck* taken) {
  // Declared first, so that it gives the terminal back after everything else of the stream.
  scope::StreamTerminal terminal(output.out_takes_escapes, output.in_is_terminal);
  StreamOutput watched = output;
  watched.terminal = &terminal;
  OutputStreamState state(session);
  json::BufferedDoc doc;
  node::SilenceWatch watch(node);
  const node::Deadline only_the_watch = watch.read_deadline();
  const auto readers = output.scope.end_when_reader_leaves();
  for (;;) {
    if (output.scope.ended()) co_return output.scope.ended_error();
    auto incoming = co_await node.next(only_the_watch);
    if (taken != nullptr && taken->expired()) co_return taken->expired_error();
    if (watch.silent()) co_return node::SilenceWatch::silence_error();
    if (incoming) watch.note_message();
    if (!incoming) {
      // The connection ended before the pong: the prompt may never have been read.
      if (taken != nullptr && !taken->taken()) {
        if (incoming.error().kind == node::ConnectionError::Kind::closed) {
          co_return node::message_closed_untaken_error();
        }
        co_return node::reply_error(incoming.error());
      }
      // Only the session's end is the stream's: one that lost its node failed, whatever
      // became of the session.
      co_return stream_cut_error(address, session, incoming.error());
    }
    StreamStep step = react_to_incoming(state, std::move(*incoming), doc, watched);
    if (auto* finish = std::get_if<stream_step::Finish>(&step)) co_return std::move(finish->status);
    if (auto* send = std::get_if<stream_step::Send>(&step)) {
      KORVEL_CO_TRY(co_await node.send(send->request));
    }
  }
}

}  // namespace korvel::commands
