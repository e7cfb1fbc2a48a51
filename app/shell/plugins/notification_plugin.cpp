// The notification plugin: desktop notifications through the shell (the session bus's
// notification service, when one answers). The desktop asks no permission of its own, so it is
// always granted; scheduling and channels belong to phones, so nothing is ever pending and
// channels are only kept for the page to list.

#include "app/shell/plugins/plugin_call.h"
#include "app/shell/plugins/plugin_state.h"
#include "app/shell/shell.h"

namespace korvel::app {
namespace {

std::string member_text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->kind() == json::Kind::String ? v->as_string() : std::string();
}

// Shows one notification given by its options; a click on it brings the main window forward.
Answer show_one(PluginCall& c, const json::Value& options) {
  if (options.kind() != json::Kind::Object) return c.missing("options");
  const json::Object& o = options.as_object();
  const std::string title = member_text(o, "title");
  if (title.empty()) return Answer::error("a notification needs a title");
  const std::string body = member_text(o, "body");
  const json::Value* silent = o.find("silent");
  const json::Value* id = o.find("id");
  {
    std::lock_guard lock(c.state.mutex);
    ShownNotification shown{0, title, body};
    if (id && id->kind() == json::Kind::U64) shown.id = static_cast<std::int64_t>(id->as_u64());
    if (id && id->kind() == json::Kind::I64) shown.id = id->as_i64();
    c.state.notifications.push_back(std::move(shown));
    if (c.state.notifications.size() > 256) {
      c.state.notifications.erase(c.state.notifications.begin());
    }
  }
  c.shell.notify(title, body, member_text(o, "group"),
                 silent && silent->kind() == json::Kind::Bool && silent->as_bool());
  return Answer::null();
}

Answer notify(PluginCall& c) {
  const json::Value* options = c.arg("options");
  if (!options) return c.missing("options");
  return show_one(c, *options);
}

Answer batch(PluginCall& c) {
  const json::Value* list = c.arg("notifications");
  if (!list || list->kind() != json::Kind::Array) return c.missing("notifications");
  for (const json::Value& options : list->as_array()) {
    if (Answer a = show_one(c, options); a.kind == Answer::Kind::error) return a;
  }
  return Answer::null();
}

Answer granted(PluginCall&) {
  return text_answer("granted");
}
Answer is_granted(PluginCall&) {
  return flag_answer(true);
}
Answer check_permissions(PluginCall&) {
  return Answer::json_text("{\"display\":\"granted\"}");
}
Answer empty_list(PluginCall&) {
  return Answer::json_text("[]");
}
Answer accepted(PluginCall&) {
  return Answer::null();
}

Answer get_active(PluginCall& c) {
  json::Array out;
  std::lock_guard lock(c.state.mutex);
  for (const ShownNotification& n : c.state.notifications) {
    json::Object o;
    o.insert("id", json::Value(n.id));
    o.insert("title", json::Value(n.title));
    o.insert("body", json::Value(n.body));
    out.emplace_back(std::move(o));
  }
  return json_answer(json::Value(std::move(out)));
}

// Forgets the notifications named by id ({"id": N} objects).
Answer remove_active(PluginCall& c) {
  const json::Value* list = c.arg("notifications");
  if (!list || list->kind() != json::Kind::Array) return c.missing("notifications");
  std::lock_guard lock(c.state.mutex);
  for (const json::Value& item : list->as_array()) {
    const json::Value* id = item.kind() == json::Kind::Object ? item.as_object().find("id") : &item;
    if (!id) continue;
    std::int64_t n = id->kind() == json::Kind::U64   ? static_cast<std::int64_t>(id->as_u64())
                     : id->kind() == json::Kind::I64 ? id->as_i64()
                                                     : -1;
    std::erase_if(c.state.notifications, [n](const ShownNotification& s) { return s.id == n; });
  }
  return Answer::null();
}

Answer register_action_types(PluginCall& c) {
  const json::Value* types = c.arg("types");
  if (!types) return c.missing("types");
  std::lock_guard lock(c.state.mutex);
  c.state.action_types = *types;
  return Answer::null();
}

Answer register_listener(PluginCall& c) {
  if (!c.text("event")) return c.missing("event");
  return Answer::null();
}

Answer list_channels(PluginCall& c) {
  json::Array out;
  std::lock_guard lock(c.state.mutex);
  for (const auto& [id, channel] : c.state.channels) out.push_back(channel);
  return json_answer(json::Value(std::move(out)));
}

Answer create_channel(PluginCall& c) {
  const json::Value* id = c.arg("id");
  if (!id || id->kind() != json::Kind::String) return c.missing("id");
  const auto* payload = std::get_if<json::Value>(&c.call.payload);
  std::lock_guard lock(c.state.mutex);
  c.state.channels[id->as_string()] = *payload;
  return Answer::null();
}

Answer delete_channel(PluginCall& c) {
  auto id = c.text("id");
  if (!id) return c.missing("id");
  std::lock_guard lock(c.state.mutex);
  c.state.channels.erase(*id);
  return Answer::null();
}

constexpr PluginRow kRows[] = {
    {"plugin:notification|batch", PluginRuns::at_once, batch},
    {"plugin:notification|cancel", PluginRuns::at_once, accepted},
    {"plugin:notification|check_permissions", PluginRuns::at_once, check_permissions},
    {"plugin:notification|create_channel", PluginRuns::at_once, create_channel},
    {"plugin:notification|delete_channel", PluginRuns::at_once, delete_channel},
    {"plugin:notification|get_active", PluginRuns::at_once, get_active},
    {"plugin:notification|get_pending", PluginRuns::at_once, empty_list},
    {"plugin:notification|is_permission_granted", PluginRuns::at_once, is_granted},
    {"plugin:notification|list_channels", PluginRuns::at_once, list_channels},
    {"plugin:notification|notify", PluginRuns::at_once, notify},
    {"plugin:notification|permission_state", PluginRuns::at_once, granted},
    {"plugin:notification|register_action_types", PluginRuns::at_once, register_action_types},
    {"plugin:notification|register_listener", PluginRuns::at_once, register_listener},
    {"plugin:notification|remove_active", PluginRuns::at_once, remove_active},
    {"plugin:notification|request_permission", PluginRuns::at_once, granted},
    {"plugin:notification|show", PluginRuns::at_once, notify},
};

}  // namespace

std::span<const PluginRow> notification_plugin_rows() {
  return kRows;
}

}  // namespace korvel::app
