// The handlers of the settings tools: the cluster preferences every desktop app shares.

#include <fmt/format.h>

#include "client/mcp/gen/settings_tools.h"
#include "client/mcp/tools/settings_text.h"
#include "client/tools/tool_context.h"
#include "client/tools/tool_request.h"
#include "protocol/cluster.h"
#include "protocol/knowledge.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

asio::awaitable<Result<Preferences>> request_app_settings(const Endpoint& endpoint,
                                                          const ClientMessage& request) {
  auto reply = co_await ask<M::ClusterPreferences>(endpoint, request);
  if (!reply) co_return std::move(reply).error();
  co_return std::move(reply->preferences.values);
}

asio::awaitable<Result<Preferences>> current_settings(const Endpoint& endpoint) {
  const ClientMessage request{ClientMessage::GetClusterPreferences{}};
  co_return co_await request_app_settings(endpoint, request);
}

asio::awaitable<Result<Preferences>> patch_settings(const Endpoint& endpoint,
                                                    const Preferences& set,
                                                    const std::vector<std::string>& unset) {
  ClientMessage::PatchClusterPreferences fields{};
  fields.set = set;
  fields.unset = unset;
  const ClientMessage request{std::move(fields)};
  co_return co_await request_app_settings(endpoint, request);
}

}  // namespace

namespace settings_tools {

asio::awaitable<Result<std::string>> run(const SettingsListArgs&, ToolContext& context) {
  auto values = co_await current_settings(context.endpoint);
  if (!values) co_return std::move(values).error();
  co_return render_settings_list(*values);
}

asio::awaitable<Result<std::string>> run(const SettingsGetArgs& args, ToolContext& context) {
  const std::string key = prefixed_setting_key(args.key);
  auto values = co_await current_settings(context.endpoint);
  if (!values) co_return std::move(values).error();
  co_return setting_text(*values, key);
}

asio::awaitable<Result<std::string>> run(const SettingsSetArgs& args, ToolContext& context) {
  const std::string key = prefixed_setting_key(args.key);
  // The apps read every setting as a string: structured ones hold their JSON text.
  Preferences set;
  set.emplace(key, json::Value(setting_value_text(args.value)));
  const std::vector<std::string> unset;
  auto saved = co_await patch_settings(context.endpoint, set, unset);
  if (!saved) co_return std::move(saved).error();
  co_return fmt::format("Saved {}. Open Korvel apps apply it within a moment.", key);
}

asio::awaitable<Result<std::string>> run(const SettingsUnsetArgs& args, ToolContext& context) {
  const std::string key = prefixed_setting_key(args.key);
  auto values = co_await current_settings(context.endpoint);
  if (!values) co_return std::move(values).error();
  if (!values->contains(key)) co_return fmt::format("{} is not set.", key);
  const Preferences set;
  const std::vector<std::string> unset{key};
  auto removed = co_await patch_settings(context.endpoint, set, unset);
  if (!removed) co_return std::move(removed).error();
  co_return fmt::format("Removed {}. Open Korvel apps fall back to its default.", key);
}

}  // namespace settings_tools

}  // namespace korvel::mcp
