// The node's requests for diagnostics: the tail of the application's log (answered by a task
// of its own), and the front end's console lines and performance recorder, passed to the front
// end with a watchdog that answers for it when it does not answer in time. Whoever takes the
// request id out of its connection's pending set answers, so each request gets one answer, and
// only the node that asked gets it: the requests, their watchdogs and their answers belong to
// the connection they came on, and die with it unanswered.

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include "app/api/gen/node_events.h"
#include "app/connection/gen/node_message_routes.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "app/log/peer_log.h"
#include "app/state/connection_scope.h"
#include "app/state/diagnostics_requests.h"
#include "protocol/json/uuid.h"
#include "protocol/node_admin.h"

namespace korvel::app::conn {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";
using S = ServerMessage;
using C = ClientMessage;

// Answers being made or waiting for room in the writer, of every kind together; a request beyond
// this is refused without an answer, so a node that asks without reading holds no more.
constexpr std::size_t kMaxAnswersInFlight = DiagnosticsRequests::kMostAnswersInFlight;
// The most of the log one answer carries; its oldest lines are left out beyond it.
constexpr std::size_t kLogAnswerBytes = 2 * 1024 * 1024;

// One answer in flight; the place is given back when the answer has been handed on or dropped.
class AnswerSlot {
 public:
  static std::shared_ptr<AnswerSlot> take(std::shared_ptr<DiagnosticsRequests> requests) {
    if (!requests->reserve_answer(kMaxAnswersInFlight)) return nullptr;
    return std::shared_ptr<AnswerSlot>(new AnswerSlot(std::move(requests)));
  }
  ~AnswerSlot() { requests_->release_answer(); }
  AnswerSlot(const AnswerSlot&) = delete;
  AnswerSlot& operator=(const AnswerSlot&) = delete;

 private:
  explicit AnswerSlot(std::shared_ptr<DiagnosticsRequests> requests)
      : requests_(std::move(requests)) {}
  std::shared_ptr<DiagnosticsRequests> requests_;
};

struct Watch {
  std::string_view event;
  std::chrono::seconds limit;
  std::string_view warning;
  PendingRequestIds DiagnosticsRequests::*pending;
  // Requests of the kind passed to the front end and not yet answered at most; beyond it one is
  // answered at once as if it had expired, so a node cannot make the application hold any number.
  std::size_t most_waiting;
};

constexpr Watch kFrontendDiagnostics{node_events::frontend_log_request, std::chrono::seconds(5),
                                     "answering frontend diagnostics request with an error",
                                     &DiagnosticsRequests::frontend_diagnostics,
                                     caps::frontend_diagnostics_requests};
constexpr Watch kAppPerf{node_events::app_perf_request, std::chrono::seconds(20),
                         "answering app perf request with an error", &DiagnosticsRequests::app_perf,
                         caps::app_perf_requests};

std::string expiry_text(const Watch& watch) {
  return fmt::format(
      "the app's WebView did not answer within {}s - a mobile app in the background has its "
      "WebView paused; open the app and retry",
      watch.limit.count());
}

void log(PeerLog log, LogLevel level, std::string_view message,
         std::initializer_list<LogField> fields = {}) {
  log.log(level, kTarget, message, fields);
}

// The writer of the connection the request came on while that connection lasts; none once it
// has ended, so that nothing of one node's request goes to the node connected after it.
std::shared_ptr<NodeClient> asking_client(const EventLoopEnv& env, PeerLog app_log) {
  std::shared_ptr<NodeClient> client;
  if (env.connection_scope && !env.connection_scope->ended()) client = env.client.lock();
  if (!client) {
    log(app_log, LogLevel::debug,
        "diagnostics answer: the asking connection is gone - dropping reply");
  }
  return client;
}

void report_send_failure(PeerLog app_log, const Status<>& sent) {
  if (!sent) {
    log(app_log, LogLevel::warn, "failed to send response over active sink",
        {{"error", sent.error().message}});
  }
}

// Sends one answer text to the node that asked, waiting for room in its writer within the
// runtime's own scope and the connection's, so that the wait ends with either. Runs on the
// diagnostics thread.
void send_text_to_asker(const EventLoopEnv& env, PeerLog app_log, std::string text,
                        WaitScope& own_work) {
  auto client = asking_client(env, app_log);
  if (!client) return;
  WaitOnConnection waiting(own_work, *env.connection_scope);
  report_send_failure(app_log, client->send_text(std::move(text), waiting.scope()));
}

// The same from the network thread, which never waits: the answer goes to the writer at once
// when it has room, else to the diagnostics thread as one of the answers in flight, else nowhere.
void send_response_without_waiting(const EventLoopEnv& env, PeerLog app_log,
                                   const ClientMessage& message) {
  auto client = asking_client(env, app_log);
  if (!client) return;
  std::string text = write_client_message_json(message);
  auto queued = client->try_send_text(text);
  if (!queued) return report_send_failure(app_log, std::move(queued).error());
  if (*queued) return;
  auto slot = AnswerSlot::take(env.connection_scope->diagnostics());
  if (!slot) {
    log(app_log, LogLevel::warn, "failed to send response over active sink",
        {{"error", "too many answers wait for room in the writer"}});
    return;
  }
  env.runtime->post_diagnostics(
      [env, app_log, slot, text = std::move(text)](WaitScope& own_work) mutable {
        send_text_to_asker(env, app_log, std::move(text), own_work);
      });
}

ClientMessage expired_answer(const Watch& watch, const json::Uuid& id, std::string text) {
  if (&watch == &kAppPerf) {
    C::AppPerfResponse answer;
    answer.request_id = id;
    answer.error = std::move(text);
    return C{std::move(answer)};
  }
  C::FrontendDiagnosticsResponse answer;
  answer.request_id = id;
  answer.error = std::move(text);
  return C{std::move(answer)};
}

// Answers for the front end when its request id is still pending.
void answer_if_pending(const Watch& watch, const EventLoopEnv& env, PeerLog app_log,
                       const json::Uuid& id, const std::string& text) {
  if (!(*env.connection_scope->diagnostics().*watch.pending).take(json::to_string(id))) return;
  log(app_log, LogLevel::warn, watch.warning,
      {{"request_id", json::to_string(id)}, {"error", text}});
  send_response_without_waiting(env, app_log, expired_answer(watch, id, text));
}

void forward_request(const Watch& watch, const ServerMessage& message, const json::Uuid& id,
                     const EventLoopEnv& env, std::initializer_list<std::string_view> nulls) {
  if (!env.connection_scope) return;
  DiagnosticsRequests& requests = *env.connection_scope->diagnostics();
  const bool admitted = (requests.*watch.pending).admit(json::to_string(id), watch.most_waiting);
  if (!admitted) {
    // Too many waiting already (or the same id twice): the answer is the expiry's, now.
    log(env.log, LogLevel::warn, watch.warning,
        {{"request_id", json::to_string(id)}, {"error", expiry_text(watch)}});
    send_response_without_waiting(env, env.log, expired_answer(watch, id, expiry_text(watch)));
    return;
  }
  // The watchdog is the connection's: its end stops it, and it answers nobody then.
  auto timer = std::make_shared<asio::steady_timer>(env.runtime->executor(), watch.limit);
  const auto ticket = requests.add_watchdog(
      [timer, loop = env.runtime->executor()] { asio::post(loop, [timer] { timer->cancel(); }); });
  if (!ticket) return;
  emit_event(env, watch.event, json::Value(message_fields(message, nulls)));
  timer->async_wait([timer, &watch, env, app_log = env.log, id,
                     ticket = *ticket](const boost::system::error_code& code) {
    env.connection_scope->diagnostics()->drop_watchdog(ticket);
    if (code == asio::error::operation_aborted) return;
    answer_if_pending(watch, env, app_log, id, expiry_text(watch));
  });
}

// Reads the log and answers on the diagnostics thread, as one of the answers in flight; refused
// without an answer when there is no room for it.
void answer_app_log_request(const EventLoopEnv& env, PeerLog app_log, json::Uuid id,
                            std::optional<std::uint32_t> lines) {
  if (!env.connection_scope) return;
  auto slot = AnswerSlot::take(env.connection_scope->diagnostics());
  if (!slot) {
    log(app_log, LogLevel::warn, "app log request refused: too many answers in flight",
        {{"request_id", json::to_string(id)}});
    return;
  }
  env.runtime->post_diagnostics([env, app_log, id, lines, slot](WaitScope& own_work) {
    C::AppLogResponse answer;
    answer.request_id = id;
    if (app_log.to_read() == nullptr) {
      answer.error = "the application log is not open";
    } else if (auto tail = read_app_log_lines(*app_log.to_read(), lines, kLogAnswerBytes)) {
      answer.lines = std::move(*tail);
    } else {
      answer.error = tail.error().full_text();
    }
    send_text_to_asker(env, app_log, write_client_message_json(C{std::move(answer)}), own_work);
  });
}

}  // namespace

void app_log_request_body(ServerMessage& message, const MessageRoute& route) {
  const auto& request = *message.get_if<S::AppLogRequest>();
  answer_app_log_request(route.env, route.env.log, request.request_id, request.lines);
}

void frontend_diagnostics_request_body(ServerMessage& message, const MessageRoute& route) {
  const auto& request = *message.get_if<S::FrontendDiagnosticsRequest>();
  forward_request(kFrontendDiagnostics, message, request.request_id, route.env, {"lines"});
}

void app_perf_request_body(ServerMessage& message, const MessageRoute& route) {
  const auto& request = *message.get_if<S::AppPerfRequest>();
  forward_request(kAppPerf, message, request.request_id, route.env, {"minutes"});
}

}  // namespace korvel::app::conn
