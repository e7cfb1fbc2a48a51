// The handlers of the settings tools: the cluster preferences every desktop app shares.

#include <fmt/format.h>

#include "client/mcp/families/settings_text.h"
#include "client/mcp/gen/settings_tools.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_request.h"
#include "core/result/result_try.h"
#include "protocol/cluster.h"
#include "protocol/knowledge.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

template <class Request>
asio::awaitable<Result<Preferences>> request_app_settings(const tool_framework::Endpoint& endpoint,
                                                          const Request& request) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(endpoint, request));
  co_return std::move(reply.preferences.values);
}

asio::awaitable<Result<Preferences>> current_settings(const tool_framework::Endpoint& endpoint) {
  const ClientMessage::GetClusterPreferences request{};
  co_return co_await request_app_settings(endpoint, request);
}

asio::awaitable<Result<Preferences>> patch_settings(const tool_framework::Endpoint& endpoint,
                                                    const Preferences& set,
                                                    const std::vector<std::string>& unset) {
  ClientMessage::PatchClusterPreferences fields{};
  fields.set = set;
  fields.unset = unset;
  co_return co_await request_app_settings(endpoint, fields);
}

}  // namespace

namespace settings_tools {

asio::awaitable<Result<std::string>> run(const SettingsListArgs&,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto values, co_await current_settings(context.endpoint));
  co_return render_settings_list(values);
}

asio::awaitable<Result<std::string>> run(const SettingsGetArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string key = prefixed_setting_key(args.key);
  KORVEL_CO_ASSIGN_OR_RETURN(auto values, co_await current_settings(context.endpoint));
  co_return setting_text(values, key);
}

asio::awaitable<Result<std::string>> run(const SettingsSetArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string key = prefixed_setting_key(args.key);
  // The apps read every setting as a string: structured ones hold their JSON text.
  Preferences set;
  set.emplace(key, json::Value(setting_value_text(args.value)));
  const std::vector<std::string> unset;
  KORVEL_CO_TRY(co_await patch_settings(context.endpoint, set, unset));
  co_return fmt::format("Saved {}. Open Korvel apps apply it within a moment.", key);
}

asio::awaitable<Result<std::string>> run(const SettingsUnsetArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string key = prefixed_setting_key(args.key);
  KORVEL_CO_ASSIGN_OR_RETURN(auto values, co_await current_settings(context.endpoint));
  if (!values.contains(key)) co_return fmt::format("{} is not set.", key);
  const Preferences set;
  const std::vector<std::string> unset{key};
  KORVEL_CO_TRY(co_await patch_settings(context.endpoint, set, unset));
  co_return fmt::format("Removed {}. Open Korvel apps fall back to its default.", key);
}

}  // namespace settings_tools

}  // namespace korvel::mcp
