#include "app/commands/node_request.h"

#include "app/state/app_state.h"

namespace korvel::app {
namespace {

constexpr std::string_view kParserLead = "UUID parsing failed: ";

std::string without_lead(std::string message) {
  if (message.starts_with(kParserLead)) message.erase(0, kParserLead.size());
  return message;
}

}  // namespace

Answer send_request(CommandContext& context, const proto::ClientMessage& message) {
  auto sent = context.state.send_message(write_client_message_json(message));
  if (!sent) return Answer::error(sent.error().message);
  return Answer::null();
}

Result<json::Uuid> parse_labelled_uuid(std::string_view text, std::string_view label) {
  auto uuid = json::parse_uuid(text);
  if (!uuid) return Error{std::string(label) + without_lead(std::move(uuid.error().message))};
  return *uuid;
}

Result<std::optional<json::Uuid>> parse_optional_node_id(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::optional<json::Uuid>{};
  auto uuid = parse_labelled_uuid(*text, "invalid node_id: ");
  if (!uuid) return std::move(uuid).error();
  return std::optional<json::Uuid>{*uuid};
}

}  // namespace korvel::app
