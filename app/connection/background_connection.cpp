#include "app/connection/background_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <functional>

#include "app/api/app_events.h"
#include "app/api/event_sink.h"
#include "app/connection/gen/node_message_routes.h"
#include "app/connection/liveness.h"
#include "app/connection/message_arms.h"
#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "app/log/app_log.h"
#include "app/log/peer_log.h"
#include "app/state/background_profiles.h"
#include "core/asio_helpers.h"
#include "core/result/result_try.h"
#include "protocol/agents.h"
#include "protocol/connection.h"
#include "protocol/factory.h"
#include "protocol/sessions.h"
#include "protocol/tasks.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLoopTarget = "korvel_app_lib::ws::background";
constexpr std::string_view kCommandTarget = "korvel_app_lib::commands::connection";

struct BackgroundEnv {
  EventSink* events = nullptr;
  BackgroundProfiles* background = nullptr;
  PeerLog log;  // what the node's messages and its connection's end cause
  std::string profile;
  std::uint64_t id = 0;
};

void log(const BackgroundEnv& env, LogLevel level, std::string_view message,
         std::initializer_list<LogField> fields) {
  env.log.log(level, kLoopTarget, message, fields);
}

void pass_on(const BackgroundEnv& env, std::string_view text) {
  auto message = read_server_message(text);
  if (!message) {
    log(env, LogLevel::debug, "background ws: invalid server message",
        {{"profile", env.profile}, {"error", message.error().to_string()}});
    return;
  }
  // The declared rows say which messages pass on; every other one is dropped.
  const ProfileEventForm* form = profile_event_form(server_message_tag_name(*message));
  if (!form) return;
  const json::Object fields = message_fields(*message, form->keys);
  json::Object data;
  for (std::string_view key : form->keys) data.insert(std::string(key), *fields.find(key));
  for (const KeyValue& set : form->sets) data.insert(std::string(set.key), filler_value(set));
  json::Object payload;
  payload.insert("profileId", json::Value(env.profile));
  payload.insert("event", json::Value(form->kind));
  payload.insert("data", json::Value(std::move(data)));
  if (env.events)
    env.events->emit(app_events::profile_event, "*",
                     json::to_compact(json::Value(std::move(payload))));
}

// Takes the connection out of the table unless it was closed or replaced there already.
void leave(const BackgroundEnv& env, const std::string& reason) {
  if (!env.background->leave(env.profile, env.id)) return;
  log(env, LogLevel::info, "background ws: profile disconnected",
      {{"profile", env.profile}, {"reason", reason}});
  json::Object payload;
  payload.insert("profileId", json::Value(env.profile));
  payload.insert("reason", json::Value(reason));
  if (env.events)
    env.events->emit(app_events::profile_disconnected, "*",
                     json::to_compact(json::Value(std::move(payload))));
}

struct LoopFlags {
  bool aborted = false;
};

asio::awaitable<void> background_read_loop(BackgroundEnv env, RawConnection connection,
                                           std::shared_ptr<Liveness> liveness,
                                           std::shared_ptr<LoopFlags> flags) {
  net::WebSocket& socket = *connection.socket;
  std::string reason = "connection closed";
  for (;;) {
    auto received = co_await socket.receive();
    if (flags->aborted) co_return;
    if (!received) {
      const net::WsError& error = received.error();
      if (auto given_up = liveness->given_up()) {
        reason = std::move(*given_up);
      } else if (error.kind != net::WsError::Kind::closed) {
        env.log.log(LogLevel::warn, kLoopTarget, "background ws: connection lost: " + error.message,
                    {{"profile", env.profile}});
        reason = "connection lost: " + error.message;
      }
      break;
    }
    if (received->type == net::MessageType::text) {
      pass_on(env, received->data);
      continue;
    }
    auto step = connection.frames->take_binary(frames::bytes_of(received->data));
    if (auto* joined = std::get_if<frames::step::Text>(&step)) pass_on(env, joined->text());
  }
  leave(env, reason);
}

}  // namespace

std::uint64_t credential_fingerprint(const std::string& token,
                                     const std::optional<std::string>& cluster_token) {
  std::string material = token;
  material += cluster_token ? '\1' : '\0';
  if (cluster_token) material += *cluster_token;
  return std::hash<std::string>{}(material);
}

std::uint64_t backoff_minutes(Clock::duration left) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  return seconds <= 0 ? 0 : static_cast<std::uint64_t>((seconds + 59) / 60);
}

Result<proto::NodeConnectionSummary> connect_background_profile(const ConnectContext& context,
                                                                BackgroundRequest request) {
  const ConnectOwners& owners = context.owners;
  ConnectRequest& connect = request.connect;
  if (connect.addresses.empty() && connect.iroh_nodes.empty()) {
    return Error{"at least one address is required"};
  }
  const std::string name = connect.profile_name.value_or("");
  const auto profile = saved_profile(owners.profiles, connect.profile_name);
  if (!profile) return Error{fmt::format("Profile \"{}\" not found", name)};
  const std::uint64_t fingerprint = credential_fingerprint(connect.token, profile->cluster_token);
  TokenBackoff& backoff = owners.background.backoff();
  if (request.force) {
    backoff.clear(name);
  } else if (auto left = backoff.check(name, fingerprint, Clock::now())) {
    const auto wait_s = std::chrono::duration_cast<std::chrono::seconds>(*left).count();
    context.log.log(LogLevel::debug, kCommandTarget,
                    "connect_background_profile: token refused earlier, not dialling",
                    {{"profile", name}, {"wait_s", std::to_string(wait_s)}});
    return Error{fmt::format(
        "TOKEN_REFUSED: The nodes of \"{}\" refused its token. Pair the profile again or update "
        "its token. Next automatic try in {} min.",
        name, backoff_minutes(*left))};
  }
  KORVEL_ASSIGN_OR_RETURN(BackgroundProfiles::Place place, owners.background.hold_place(name));
  const auto routes = request_routes(context, connect, profile);
  auto won = race_routes(context, connect, profile, routes);
  if (!won) {
    if (won.error().token_refused) {
      const auto wait = backoff.record_failure(name, fingerprint, Clock::now());
      context.log.log(LogLevel::warn, kCommandTarget,
                      "connect_background_profile: the nodes refused the token - backing off",
                      {{"profile", name}, {"wait_s", std::to_string(wait.count())}});
    }
    return Error{won.error().message};
  }
  backoff.clear(name);
  ConnectedRoute& route = won->route;
  if (route.identity_changed || route.identity_refusal) {
    close_unused_connection(context.command, owners.runtime, std::move(route.connection));
    return Error{fmt::format(
        "The node of \"{}\" presented a new identity. Open the profile to review it.", name)};
  }
  context.log.log(LogLevel::info, kCommandTarget, "connect_background_profile: connected",
                  {{"profile", name}, {"address", won->label}});

  auto [client, writer] = NodeClient::start(route.connection.socket, &context.log);
  const std::uint64_t id = owners.background.next_id();
  BackgroundEnv env{&context.events, &owners.background, PeerLog(&context.log), name, id};
  auto executor = route.connection.socket->get_executor();
  std::weak_ptr<net::WebSocket> socket = route.connection.socket;
  auto flags = std::make_shared<LoopFlags>();
  // A node silent past the bound is given up: its place is freed and the front end told.
  auto liveness = Liveness::start(route.connection.socket, client,
                                  LivenessSetup{PeerLog(&context.log), kLoopTarget}, {});

  BackgroundConnection entry;
  entry.address = won->label;
  entry.daemon_version = route.daemon_version;
  entry.client = client;
  entry.id = id;
  entry.abort_writer = writer.abort;
  entry.abort_reader = [executor, flags, socket] {
    asio::post(executor, [flags, socket] {
      flags->aborted = true;
      if (auto alive = socket.lock()) alive->close_now();
    });
  };
  entry.stop_liveness = [liveness] { liveness->stop(); };
  asio::co_spawn(executor, background_read_loop(env, std::move(route.connection), liveness, flags),
                 asio::detached);
  owners.background.put(std::move(place), std::move(entry));
  const ClientMessage warm_up[] = {ClientMessage{ClientMessage::ListSessions{}},
                                   ClientMessage{ClientMessage::ListAgents{}},
                                   ClientMessage{ClientMessage::ListReadMarks{}},
                                   ClientMessage{ClientMessage::GetNotifications{}},
                                   ClientMessage{ClientMessage::GetFactoryBoard{}}};
  for (const ClientMessage& message : warm_up) {
    KORVEL_TRY(client->send_message(message, context.command));
  }
  proto::NodeConnectionSummary summary;
  summary.profile = name;
  summary.address = won->label;
  summary.daemon_version = route.daemon_version;
  return summary;
}

}  // namespace korvel::app::conn
