// The notification plugin: desktop notifications through the shell (the session bus's
// notification service, when one answers). The desktop asks no permission of its own, so it is
// always granted; scheduling and channels belong to phones, so nothing is ever pending and
// channels are only kept for the page to list.

#include "app/api/argument_bounds.h"
#include "app/shell/plugins/gen/notification_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/plugins/plugin_state.h"
#include "app/shell/shell.h"

namespace korvel::app::plugins {
namespace {

// A notification's texts are bounded as show_native_notification's are (a title and a group of one
// line, a body of what a user writes), before they reach the bus or a line.
constexpr std::size_t kTitleBytes = 1024;
constexpr std::size_t kBodyBytes = 16 * 1024 * 1024;
constexpr std::size_t kGroupBytes = 1024;

std::string member_text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->kind() == json::Kind::String ? v->as_string() : std::string();
}

}  // namespace

// A click on a notification brings the main window forward.
Answer show_one(CallingThreadCommand& c, const json::Value& options) {
  if (options.kind() != json::Kind::Object) return missing(c, "options");
  const json::Object& o = options.as_object();
  const std::string title = member_text(o, "title");
  if (title.empty()) return Answer::error("a notification needs a title");
  const std::string body = member_text(o, "body");
  const std::string group = member_text(o, "group");
  if (auto past = desktop::past_bound(title, kTitleBytes)) return refused(c, "title", *past);
  if (auto past = desktop::past_bound(body, kBodyBytes)) return refused(c, "body", *past);
  if (auto past = desktop::past_bound(group, kGroupBytes)) return refused(c, "group", *past);
  const json::Value* silent = o.find("silent");
  const json::Value* id = o.find("id");
  {
    std::lock_guard lock(c.plugins.mutex);
    ShownNotification shown{0, title, body};
    if (id && id->kind() == json::Kind::U64) shown.id = static_cast<std::int64_t>(id->as_u64());
    if (id && id->kind() == json::Kind::I64) shown.id = id->as_i64();
    c.plugins.notifications.push_back(std::move(shown));
    if (c.plugins.notifications.size() > 256) {
      c.plugins.notifications.erase(c.plugins.notifications.begin());
    }
  }
  c.shell.notify(title, body, group,
                 silent && silent->kind() == json::Kind::Bool && silent->as_bool());
  return Answer::null();
}

using namespace desktop;

Answer run(const PluginNotificationBatchArgs& args, CallingThreadCommand& c) {
  for (const json::Value& options : args.notifications) {
    if (Answer a = show_one(c, options); a.kind == Answer::Kind::error) return a;
  }
  return Answer::null();
}

Answer run(const PluginNotificationGetActiveArgs&, CallingThreadCommand& c) {
  json::Array out;
  std::lock_guard lock(c.plugins.mutex);
  for (const ShownNotification& n : c.plugins.notifications) {
    json::Object o;
    o.insert("id", json::Value(n.id));
    o.insert("title", json::Value(n.title));
    o.insert("body", json::Value(n.body));
    out.emplace_back(std::move(o));
  }
  return json_answer(json::Value(std::move(out)));
}

// Forgets the notifications named by id ({"id": N} objects).
Answer run(const PluginNotificationRemoveActiveArgs& args, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  for (const json::Value& item : args.notifications) {
    const json::Value* id = item.kind() == json::Kind::Object ? item.as_object().find("id") : &item;
    if (!id) continue;
    std::int64_t n = id->kind() == json::Kind::U64   ? static_cast<std::int64_t>(id->as_u64())
                     : id->kind() == json::Kind::I64 ? id->as_i64()
                                                     : -1;
    std::erase_if(c.plugins.notifications, [n](const ShownNotification& s) { return s.id == n; });
  }
  return Answer::null();
}

Answer run(const PluginNotificationRegisterActionTypesArgs& args, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  c.plugins.action_types = args.types;
  return Answer::null();
}

Answer run(const PluginNotificationListChannelsArgs&, CallingThreadCommand& c) {
  json::Array out;
  std::lock_guard lock(c.plugins.mutex);
  for (const auto& [id, channel] : c.plugins.channels) out.push_back(channel);
  return json_answer(json::Value(std::move(out)));
}

// The channel is kept as the page gave it, every option with it, within its bounds.
Answer run(const PluginNotificationCreateChannelArgs& args, CallingThreadCommand& c) {
  const auto* payload = std::get_if<json::Value>(&c.call.payload);
  if (payload->kind() == json::Kind::Object) {
    for (const json::Member& member : payload->as_object().members()) {
      if (member.value.kind() != json::Kind::String) continue;
      if (auto past = desktop::past_bound(member.value.as_string(), kChannelTextBytes)) {
        return refused(c, member.key, *past);
      }
    }
  }
  if (const std::size_t size = json::to_compact(*payload).size(); size > kChannelBytes) {
    return Answer::error("a notification channel is at most " + std::to_string(kChannelBytes) +
                         " bytes, not " + std::to_string(size));
  }
  std::lock_guard lock(c.plugins.mutex);
  if (!c.plugins.channels.contains(args.id) && c.plugins.channels.size() >= kMaxChannels) {
    return Answer::error("a page keeps at most " + std::to_string(kMaxChannels) +
                         " notification channels: delete one first");
  }
  c.plugins.channels[args.id] = *payload;
  return Answer::null();
}

Answer run(const PluginNotificationDeleteChannelArgs& args, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  c.plugins.channels.erase(args.id);
  return Answer::null();
}

}  // namespace korvel::app::plugins
