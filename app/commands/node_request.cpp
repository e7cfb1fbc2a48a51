#include "app/commands/node_request.h"

#include "app/state/app_state.h"

namespace korvel::app {

namespace {
constexpr std::string_view kUuidFailurePrefix = "UUID parsing failed: ";
}

Status<> queue_request(const AppState& state, const proto::ClientMessage& message) {
  return state.send_message(write_client_message_json(message));
}

Answer send_request(const AppState& state, const proto::ClientMessage& message) {
  if (auto sent = queue_request(state, message); !sent) return Answer::error(sent.error().message);
  return Answer::null();
}

Result<json::Uuid> read_uuid(std::string_view text) {
  auto id = json::parse_uuid(text);
  if (id) return *id;
  std::string why = id.error().full_text();
  if (why.starts_with(kUuidFailurePrefix)) why.erase(0, kUuidFailurePrefix.size());
  return Error{std::move(why)};
}

Result<json::Uuid> read_named_id(std::string_view what, std::string_view text) {
  auto id = read_uuid(text);
  if (!id) return Error{"invalid " + std::string(what) + " id: " + id.error().message};
  return *id;
}

Result<std::optional<json::Uuid>> read_optional_node_id(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::optional<json::Uuid>{};
  auto id = read_uuid(*text);
  if (!id) return Error{"invalid node_id: " + id.error().message};
  return std::optional<json::Uuid>(*id);
}

Result<json::Value, std::string> send_and_wait(const AppState& state,
                                               const proto::ClientMessage& message,
                                               const ReplyWait& wait) {
  OneShot shot;
  wait.install(shot.sender());
  if (auto sent = queue_request(state, message); !sent) {
    wait.withdraw();
    return sent.error().message;
  }
  auto received = shot.wait_for(wait.limit);
  switch (received.end) {
    case OneShot::End::answered:
      return std::move(*received.outcome);
    case OneShot::End::closed:
      if (wait.withdraw_on_close) wait.withdraw();
      return wait.closed_text;
    case OneShot::End::timed_out:
      if (wait.withdraw_on_time_out) wait.withdraw();
      return wait.timed_out_text;
  }
  return wait.timed_out_text;
}

}  // namespace korvel::app
