/*
 * Runs the receiving side of one connection: a reader coroutine takes frames off the socket, and a
 * flusher coroutine on the same executor sends out terminal output whose batch deadline has come.
 * Text goes either to a command waiting for a file chunk or to the message routes, and binary
 * frames first pass the chunk assembler. Both coroutines share one state block without a lock, so
 * an abort is posted to their executor instead of touching it directly. Held output is emitted
 * before a message is routed or a disconnect is announced, which keeps the order in which the node
 * sent things. The keep-alive part turns liveness reports into log lines and front-end events.
 */
#include "app/connection/event_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <map>
#include <string_view>

#include "app/api/app_events.h"
#include "app/api/event_sink.h"
#include "app/connection/file_chunk_reply.h"
#include "app/connection/gen/node_message_routes.h"
#include "app/connection/liveness.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_excerpt.h"
#include "app/connection/message_route.h"
#include "app/connection/output_batcher.h"
#include "app/connection/periodic_tick.h"
#include "app/connection/utf8_tails.h"
#include "app/log/peer_log.h"
#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/state/pending_replies.h"
#include "app/state/terminal_echo_probe.h"
#include "core/asio_helpers.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "protocol/cluster.h"
#include "protocol/codec/entry.h"
#include "protocol/connection.h"
#include "protocol/json/text_writer.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";
// A chunked message whose next piece does not come within this is dropped.
constexpr std::chrono::seconds kChunkIdleLimit{60};
// How often a reader held for its node's answers looks for room again.
constexpr std::chrono::milliseconds kAnswerRoomPoll{5};
// How much of a message that does not read goes into the warning (its secrets masked).
constexpr std::size_t kLoggedPrefix = 200;

// Without an event sink the event is dropped silently, so callers need no check of their own.
// `payload` must already be JSON text.
void emit(const EventLoopEnv& env, std::string_view event, std::string_view payload) {
  if (env.events) env.events->emit(event, "*", payload);
}

void log(const EventLoopEnv& env, LogLevel level, std::string_view message,
         std::initializer_list<LogField> fields = {}) {
  env.log.log(level, kTarget, message, fields);
}

// Where a payload ends in a character that the next frame completes: the bytes from there on.
std::size_t incomplete_tail_start(std::string_view data) {
  // Three bytes back are enough: the longest UTF-8 character has four bytes, so an unfinished one
  // shows at most three. For "a" E2 82 (size 3), k = 1 meets a continuation byte, k = 2 meets E2,
  // which starts a three-byte character; 3 > 2, so the cut is at 1.
  for (std::size_t k = 1; k <= 3 && k <= data.size(); ++k) {
    const auto c = static_cast<unsigned char>(data[data.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A lead byte whose character is complete leaves nothing to hold back, and an ASCII byte
    // counts as length 1, so it gives the full size too.
    return length > k ? data.size() - k : data.size();
  }
  // Reached for empty data or when only continuation bytes were seen, as at the end of a complete
  // four-byte character. Stray continuation bytes also end here and are left for the caller's
  // validity check to refuse.
  return data.size();
}

// The session a message says has ended, whose cut character no frame will complete.
std::optional<json::Uuid> ended_session(const ServerMessage& message) {
  using S = ServerMessage;
  if (const auto* killed = message.get_if<S::SessionKilled>()) return killed->session_id;
  if (const auto* unknown = message.get_if<S::SessionUnknown>()) return unknown->session_id;
  if (const auto* completed = message.get_if<S::SessionCompleted>()) return completed->session_id;
  return std::nullopt;
}

// The task-local state of one reader, shared with its flush timer.
struct ReaderShared {
  explicit ReaderShared(asio::any_io_executor executor)
      : flush(executor, Clock::time_point::max()) {}
  // Output frames held back until their deadline, or until something that must stay behind them is
  // about to be emitted.
  OutputBatcher batcher;
  asio::steady_timer flush;
  Utf8Tails utf8_tails{caps::utf8_tails};
  // Set when the reader's loop is over by itself; the reader still emits what is held and reports
  // the disconnect.
  bool ended = false;
  // Set by the task handle; from then on neither coroutine emits, and the reader returns without
  // ending the slot's connection.
  bool aborted = false;
};

void emit_batches(const EventLoopEnv& env, const std::vector<OutputBatch>& batches) {
  for (const OutputBatch& batch : batches)
    emit(env, app_events::output_batch, output_batch_payload(batch));
}

// Sleeps until the earliest batch deadline, reading it anew on each pass. Cancelling the timer is
// the wake-up signal for a first held frame, for the end and for an abort alike, so the flags are
// looked at again after the wait.
asio::awaitable<void> run_flusher(EventLoopEnv env, std::shared_ptr<ReaderShared> shared) {
  while (!shared->ended && !shared->aborted) {
    const auto due = shared->batcher.next_deadline();
    // With nothing held the wait has no practical end, and only a cancel wakes it.
    shared->flush.expires_at(due ? *due : Clock::time_point::max());
    co_await shared->flush.async_wait(kNoThrow);
    if (shared->ended || shared->aborted) break;
    // A cancelled wait also arrives here, so the clock decides and not the wait's result: a
    // wake-up before the deadline emits nothing and goes round again.
    if (due && Clock::now() >= *due) emit_batches(env, shared->batcher.take_due(Clock::now()));
  }
}

// Joins the session's kept bytes with the new payload, cuts off a character still unfinished at
// the end, and batches the rest. If one frame ends in E2 82 and the next is AC "b", the first
// passes on without those two bytes and the second yields the whole character and "b".
void take_output(const EventLoopEnv& env, ReaderShared& shared, const frames::OutputFrame& frame) {
  auto session = json::uuid_from_bytes(frame.session_id);
  if (!session) return;
  std::string data = shared.utf8_tails.take(*session);
  data.append(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
  const std::size_t cut = incomplete_tail_start(data);
  // Only the part before the cut is checked, since an unfinished character would fail the check on
  // its own.
  if (!is_valid_utf8(std::string_view(data).substr(0, cut))) {
    log(env, LogLevel::warn, "ws reader: binary output frame has non-UTF-8 payload",
        {{"error", "invalid utf-8 sequence"}});
    // The joined data, earlier kept bytes included, is given up here, and nothing new is kept for
    // the session.
    return;
  }
  shared.utf8_tails.keep(*session, data.substr(cut));
  data.resize(cut);
  // The echo time is taken before the frame enters the batcher, so the delay of batching is not
  // counted in it.
  if (auto echo = env.terminal_echo_probe->take(json::to_string(*session))) {
    std::string payload = "{\"echo_ms\":" + fmt::format("{}", *echo) + ",\"session_id\":";
    json::append_quoted_uuid(payload, *session);
    emit(env, app_events::pty_echo_probe, payload + "}");
  }
  // Must be read before the push: the flusher needs waking only when the batcher goes from no
  // deadline to having one. If a deadline was already there, the flusher is waiting for it.
  const bool was_idle = !shared.batcher.next_deadline().has_value();
  if (auto batch =
          shared.batcher.push(*session, OutputFrame{std::move(data), frame.seq}, Clock::now())) {
    // The push itself can hand back a batch, which goes out at once without the timer.
    emit(env, app_events::output_batch, output_batch_payload(*batch));
  }
  // A frame now held re-arms the flush timer.
  if (was_idle && shared.batcher.next_deadline()) shared.flush.cancel();
}

// A frame that does not decode and one that decodes to something other than output are treated
// alike: logged at debug level and skipped, while the connection goes on.
void take_binary(const EventLoopEnv& env, ReaderShared& shared, frames::ByteView bytes) {
  auto decoded = frames::decode_binary_frame(bytes);
  const auto* output = decoded ? std::get_if<frames::OutputFrame>(&*decoded) : nullptr;
  if (output == nullptr) {
    log(env, LogLevel::debug, "ws reader: ignoring unexpected binary frame",
        {{"len", std::to_string(bytes.size())}});
    return;
  }
  take_output(env, shared, *output);
}

void take_text(const EventLoopEnv& env, ReaderShared& shared, std::string text,
               std::uint64_t generation, const std::optional<std::string>& profile_name) {
  if (env.pending_replies) {
    // File chunk replies are tried first and end here, so their bytes go straight to the waiting
    // command and never through the general message parser.
    if (auto chunk = read_file_chunk_reply(text)) {
      emit_batches(env, shared.batcher.take_all(Clock::now()));
      complete_decoded_file_chunk(chunk->message, std::move(chunk->bytes), *env.pending_replies);
      return;
    }
  }
  auto message = read_server_message(text);
  if (!message) {
    if (env.pending_replies) {
      // The message cannot be read as a whole, but if a request id can still be found in it, the
      // command waiting under that id fails now with the parse error.
      if (auto id = file_chunk_request_id(text)) {
        env.pending_replies->fail(
            ReplyKey::id(*id),
            "invalid server message: " + one_line_text(message.error().to_string()));
      }
    }
    // Checked before the excerpt is made, so that work is spared when warnings are off.
    if (!env.log.enabled(LogLevel::warn, kTarget)) return;
    const MessageExcerpt excerpt = message_excerpt(text, kLoggedPrefix);
    log(env, LogLevel::warn, "ws reader: invalid server message",
        {{"error", message.error().to_string()},
         {"tag", excerpt.tag},
         {"length", std::to_string(text.size())},
         {"text", excerpt.text}});
    return;
  }
  // Output received before this message goes out first; otherwise the front end could hear of a
  // session's end before its last lines.
  emit_batches(env, shared.batcher.take_all(Clock::now()));
  if (auto ended = ended_session(*message)) shared.utf8_tails.forget(*ended);
  handle_server_message(std::move(*message), env, generation, profile_name);
}

asio::awaitable<void> run_reader(EventLoopEnv env, RawConnection connection,
                                 std::shared_ptr<NodeClient> client,
                                 std::optional<std::string> profile_name, std::uint64_t generation,
                                 std::shared_ptr<ReaderShared> shared,
                                 std::shared_ptr<Liveness> liveness) {
  // The reference stays valid across the awaits because the coroutine's frame owns `connection`.
  net::WebSocket& socket = *connection.socket;
  std::optional<std::string> reason;
  // Stays as it is for a lost connection, a liveness give-up and a close without a close frame;
  // only a close frame from the other end changes it.
  std::string category = "socket_error";
  for (;;) {
    // While the answers to this node's diagnostics requests wait for room in its writer, its
    // next messages stay unread: the node is slowed down instead of its answers dropped.
    if (env.connection_scope) {
      const auto diagnostics = env.connection_scope->diagnostics();
      while (!diagnostics->answers_have_room() && !shared->aborted) {
        asio::steady_timer pause(co_await asio::this_coro::executor, kAnswerRoomPoll);
        co_await pause.async_wait(kNoThrow);
      }
      // An abort may come during the pause, so it is checked before another receive is begun.
      if (shared->aborted) co_return;
    }
    auto received = co_await socket.receive();
    // An abort closes the socket, which also makes the receive return; leaving here keeps that
    // from being reported as a lost connection.
    if (shared->aborted) co_return;
    client->note_frame(steady_ms());
    if (!received) {
      const net::WsError& error = received.error();
      // Asked before the socket's error is looked at, so a connection that liveness gave up
      // carries that reason and not the error that followed.
      if (auto given_up = liveness->given_up()) {
        reason = std::move(*given_up);
      } else if (error.kind == net::WsError::Kind::closed && error.close_frame) {
        log(env, LogLevel::info, "ws reader: connection closed cleanly");
        reason = "connection closed";
        category = "server_close";
      } else if (error.kind != net::WsError::Kind::closed) {
        log(env, LogLevel::warn, "ws reader: connection lost: " + error.message);
        reason = "connection lost: " + error.message;
      }
      break;
    }
    if (received->type == net::MessageType::text) {
      take_text(env, *shared, std::move(received->data), generation, profile_name);
      continue;
    }
    // Runs as a binary frame arrives and before it is taken, so a piece that comes after the limit
    // finds its old message already dropped.
    if (const std::size_t idle =
            connection.frames->drop_idle_chunks(Clock::now() - kChunkIdleLimit);
        idle > 0) {
      env.log.log(LogLevel::warn, frames::kLogTarget, "dropping a chunked server message",
                  {{"error", "no piece for 60 seconds"}, {"count", std::to_string(idle)}});
    }
    auto step = connection.frames->take_binary(frames::bytes_of(received->data));
    if (auto* joined = std::get_if<frames::step::Text>(&step)) {
      take_text(env, *shared, std::move(joined->bytes), generation, profile_name);
    } else if (auto* rebuilt = std::get_if<frames::step::Binary>(&step)) {
      take_binary(env, *shared, rebuilt->bytes);
    } else if (std::holds_alternative<frames::step::PassOn>(step)) {
      // The frame was no piece of a chunked message, so the bytes as received are decoded.
      take_binary(env, *shared, frames::bytes_of(received->data));
    } else if (auto* dropped = std::get_if<frames::step::Dropped>(&step)) {
      const frames::DropWarning warning = frames::drop_warning(dropped->reason);
      if (warning.error.empty()) {
        env.log.log(LogLevel::warn, frames::kLogTarget, warning.message);
      } else {
        env.log.log(LogLevel::warn, frames::kLogTarget, warning.message,
                    {{"error", std::string(warning.error)}});
      }
    }
  }
  // The flag goes before the cancel so that the woken flusher sees it and leaves its loop.
  shared->ended = true;
  shared->flush.cancel();
  emit_batches(env, shared->batcher.take_all(Clock::now()));
  // No reason was set when the socket closed without a close frame; the text is then the same as
  // for a clean close, but the category is still "socket_error".
  const std::string text = reason.value_or("connection closed");
  // The generation tells whether this reader's connection is still the current one. If it is not,
  // the front end gets no disconnect event, which it would take for the newer connection's.
  auto taken = env.connection->end(generation, text);
  if (!taken) {
    log(env, LogLevel::info, "ws reader: connection not current - suppressing disconnect");
    co_return;
  }
  // The connection is ended and let go before the event is emitted, so a listener that reacts at
  // once does not find this reader still holding it.
  taken->end();
  taken.reset();
  std::string payload = "{\"category\":";
  json::append_string(payload, category);
  payload += ",\"reason\":";
  json::append_string(payload, text);
  emit(env, app_events::disconnected, payload + "}");
}

}  // namespace

void handle_server_message(ServerMessage message, const EventLoopEnv& env, std::uint64_t generation,
                           const std::optional<std::string>& profile_name) {
  // A reply wakes the command waiting for it first; most end there.
  route_server_message(message, MessageRoute{env, generation, profile_name});
}

TaskHandle start_reader_task(EventLoopEnv env, RawConnection connection,
                             std::shared_ptr<NodeClient> client,
                             std::optional<std::string> profile_name, std::uint64_t generation,
                             std::shared_ptr<Liveness> liveness) {
  // Taken before `connection` is moved into the reader; both coroutines, the flush timer and the
  // abort run on it.
  auto executor = connection.socket->get_executor();
  auto shared = std::make_shared<ReaderShared>(executor);
  // The handle holds the socket weakly, so keeping the handle does not keep a finished
  // connection's socket alive.
  std::weak_ptr<net::WebSocket> socket = connection.socket;
  asio::co_spawn(executor, run_flusher(env, shared), asio::detached);
  asio::co_spawn(executor,
                 run_reader(env, std::move(connection), std::move(client), std::move(profile_name),
                            generation, shared, std::move(liveness)),
                 asio::detached);
  // An aborted reader emits nothing and leaves the slot alone; closing the socket ends its read.
  return TaskHandle{[executor, shared, socket] {
    // The handle may be called from another thread while the flags are plain bools, hence the
    // post. `aborted` is set before the socket closes, so the reader already sees it when its
    // receive fails.
    asio::post(executor, [shared, socket] {
      shared->aborted = true;
      shared->flush.cancel();
      if (auto alive = socket.lock()) alive->close_now();
    });
  }};
}

// Builds the callbacks for liveness changes and hands them over with the socket and the client.
// Each callback carries its own copy of `env`, so none depends on this call's arguments.
std::shared_ptr<Liveness> start_keep_alive_task(EventLoopEnv env,
                                                std::shared_ptr<net::WebSocket> socket,
                                                std::shared_ptr<NodeClient> client,
                                                std::optional<std::string> connection_id) {
  LivenessReports reports;
  reports.stale = [env](std::int64_t gap) {
    log(env, LogLevel::warn, "ws: pong gap exceeds threshold - connection stale (holding)",
        {{"gap_ms", std::to_string(gap)}});
    // Whole seconds, rounded down: a gap of 12700 ms is reported as 12.
    emit(env, app_events::connection_stale, "{\"seconds\":" + std::to_string(gap / 1000) + "}");
  };
  reports.fresh = [env](std::optional<std::int64_t> gap) {
    if (gap) {
      log(env, LogLevel::info, "ws: pong resumed - connection fresh again",
          {{"gap_ms", std::to_string(*gap)}});
    } else {
      log(env, LogLevel::info, "ws reader: pong resumed - connection fresh again");
    }
    emit(env, app_events::connection_fresh, "{}");
  };
  // Without a connection id the round-trip callback stays unset, since its event would have
  // nothing to name the connection by.
  if (connection_id) {
    reports.round_trip = [env, id = std::move(*connection_id)](std::chrono::nanoseconds rtt) {
      std::string out = "{\"connection_id\":";
      json::append_string(out, id);
      // The cast cuts off fractions: 1.9 ms is sent as 1, and anything under a millisecond as 0.
      out += ",\"latency_ms\":" +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count()) +
             "}";
      emit(env, app_events::connection_rtt, out);
    };
  }
  return Liveness::start(std::move(socket), std::move(client), LivenessSetup{env.log, kTarget},
                         std::move(reports));
}

}  // namespace korvel::app::conn
