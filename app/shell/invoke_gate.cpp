/*
 * Routes a call from a page to whoever answers it. invoke() asks the permissions first, then
 * splits by name: names that begin with "plugin:" are answered through plugin_command() before
 * invoke() returns, and the others are moved into the dispatcher, for which the gate replies only
 * when it does not take the name. The plugin branch reads its arguments through small helpers that
 * yield nothing for an absent or mistyped value, and a required key without a value becomes an
 * error answer. The gate changes nothing of its own between calls: windows, listeners and the
 * clipboard are reached through the shell.
 */
#include "app/shell/invoke_gate.h"

#include <algorithm>
#include <cmath>

#include "app/commands/dispatcher.h"
#include "app/shell/shell.h"
#include "protocol/json_io.h"

namespace korvel::app {
namespace {

// The pointer reaches into `call`, so it holds only while the call lives and its payload is not
// replaced. A payload that is bytes, or JSON other than an object, has no arguments, and each key
// then counts as absent.
const json::Value* arg(const Call& call, std::string_view key) {
  const auto* value = std::get_if<json::Value>(&call.payload);
  if (!value || value->kind() != json::Kind::Object) return nullptr;
  return value->as_object().find(key);
}

// Absent and not a string are the same to the caller. No number is turned into text: an "event" of
// 5 gives nothing, just as no "event" does.
std::optional<std::string> text_arg(const Call& call, std::string_view key) {
  const json::Value* v = arg(call, key);
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return std::string(v->as_string());
}

// The payload is optional and may be JSON of whatever kind, so it is passed on as compact text. An
// event emitted without one carries "null", which keeps the text valid JSON for its listeners.
std::string payload_text(const Call& call) {
  const json::Value* v = arg(call, "payload");
  return v ? json::to_compact(*v) : std::string("null");
}

// Also the answer for a key that is there with the wrong type, since the helpers above do not tell
// the two apart.
Answer missing(const Call& call, std::string_view key) {
  return Answer::error("invalid args `" + std::string(key) + "` for command `" + call.name +
                       "`: command " + call.name + " missing required key " + std::string(key));
}

// emit_to names its target by label, or as an object that carries one.
std::optional<std::string> target_label(const Call& call) {
  const json::Value* v = arg(call, "target");
  if (!v) return std::nullopt;
  if (v->kind() == json::Kind::String) return std::string(v->as_string());
  // Both "main" and {"label": "main"} give main. An object whose label is absent or not a string
  // falls through to none, and emit_to then reports the target as missing.
  if (v->kind() == json::Kind::Object) {
    if (const json::Value* label = v->as_object().find("label");
        label && label->kind() == json::Kind::String) {
      return std::string(label->as_string());
    }
  }
  return std::nullopt;
}

}  // namespace

// The window plugin's questions about the calling window; none for a command that is not one.
std::optional<Answer> InvokeGate::window_query(std::string_view command, std::string_view label) {
  // This list and the chain of tests below must be kept in step: a name added here without a test
  // of its own reaches the last return and is answered true.
  static constexpr std::string_view kQueries[] = {
      "title",          "is_visible",     "is_focused",    "is_maximized",     "is_minimized",
      "is_fullscreen",  "is_decorated",   "is_resizable",  "is_always_on_top", "is_closable",
      "is_maximizable", "is_minimizable", "is_enabled",    "scale_factor",     "inner_size",
      "outer_size",     "inner_position", "outer_position"};
  if (std::find(std::begin(kQueries), std::end(kQueries), command) == std::end(kQueries)) {
    return std::nullopt;
  }
  // Looked up only once the name is known to be a query, so a command that is none of them returns
  // nothing even when the label names no window. A query about an unknown window gets an error,
  // not none, which ends the caller's search there.
  auto state = shell_.window_state(label);
  if (!state) return Answer::error("window not found: " + std::string(label));
  auto flag = [](bool b) { return Answer::json_text(b ? "true" : "false"); };
  // Rounds to whole numbers, halves away from zero: a width of 799.5 is written as 800. The keys
  // go in unescaped, so they must be plain literals as they are below.
  auto pair = [](std::string_view a, double x, std::string_view b, double y) {
    return Answer::json_text("{\"" + std::string(a) + "\":" + codec::to_json_text(std::llround(x)) +
                             ",\"" + std::string(b) + "\":" + codec::to_json_text(std::llround(y)) +
                             "}");
  };
  if (command == "title") return Answer::json_text(codec::to_json_text(state->title));
  if (command == "is_visible") return flag(state->visible);
  if (command == "is_focused") return flag(state->focused);
  if (command == "is_maximized") return flag(state->maximized);
  if (command == "is_minimized") return flag(state->minimized);
  if (command == "is_fullscreen") return flag(state->fullscreen);
  if (command == "is_decorated") return flag(state->decorated);
  if (command == "is_resizable") return flag(state->resizable);
  if (command == "is_always_on_top") return flag(state->always_on_top);
  if (command == "scale_factor") return Answer::json_text(codec::to_json_text(state->scale));
  if (command == "inner_size") return pair("width", state->width, "height", state->height);
  if (command == "outer_size") {
    return pair("width", state->outer_width, "height", state->outer_height);
  }
  if (command == "inner_position" || command == "outer_position") {
    return pair("x", state->x, "y", state->y);
  }
  return flag(true);  // closable, maximizable, minimizable, enabled: the application's windows are
}

Answer InvokeGate::plugin_command(const Call& call) {
  const std::string_view key = call.name;
  if (key == "plugin:event|listen") {
    auto event = text_arg(call, "event");
    if (!event) return missing(call, "event");
    // The answer is the bare number that listen() returns. The listener is registered under the
    // calling window, and unlisten below passes that window along with the id.
    return Answer::json_text(std::to_string(shell_.listen(call.window, *event)));
  }
  if (key == "plugin:event|unlisten") {
    const json::Value* id = arg(call, "eventId");
    // Only an unsigned whole number will do: "3" as a string, or -3, is answered as a missing
    // eventId and nothing is unregistered.
    if (!id || id->kind() != json::Kind::U64) return missing(call, "eventId");
    shell_.unlisten(call.window, id->as_u64());
    return Answer::null();
  }
  if (key == "plugin:event|emit") {
    auto event = text_arg(call, "event");
    if (!event) return missing(call, "event");
    // The target "*" addresses the event to every window; emit_to below differs only in the label
    // it puts there.
    shell_.emit(*event, "*", payload_text(call));
    return Answer::null();
  }
  if (key == "plugin:event|emit_to") {
    auto event = text_arg(call, "event");
    if (!event) return missing(call, "event");
    auto target = target_label(call);
    if (!target) return missing(call, "target");
    shell_.emit(*event, *target, payload_text(call));
    return Answer::null();
  }
  if (key == "plugin:app|version" || key == "plugin:app|shell_version") {
    return Answer::json_text(codec::to_json_text(context_.version));
  }
  if (key == "plugin:app|name")
    return Answer::json_text(codec::to_json_text(context_.product_name));
  if (key == "plugin:app|identifier") {
    return Answer::json_text(codec::to_json_text(context_.identifier));
  }
  if (key == "plugin:app|supports_multiple_windows") return Answer::json_text("true");
  if (key == "plugin:clipboard|read_text") {
    auto text = shell_.clipboard_text();
    if (!text) return Answer::error("the clipboard holds no text");
    return Answer::json_text(codec::to_json_text(*text));
  }
  if (key == "plugin:clipboard|has_text") {
    return Answer::json_text(shell_.clipboard_text() ? "true" : "false");
  }
  if (key == "plugin:clipboard|write_text") {
    auto text = text_arg(call, "text");
    if (!text) return missing(call, "text");
    shell_.set_clipboard_text(*text);
    return Answer::null();
  }
  if (key == "plugin:opener|open_url") {
    auto url = text_arg(call, "url");
    if (!url) return missing(call, "url");
    // A second check, on the URL itself: invoke() has admitted only the command's name for this
    // window and origin. It must stay ahead of open_url(), or a refused URL would be opened before
    // the refusal is answered.
    if (auto admitted = context_.permissions.check_open_url(*url, text_arg(call, "with"));
        !admitted) {
      return Answer::error(admitted.error().full_text());
    }
    auto opened = shell_.open_url(*url);
    return opened ? Answer::null() : Answer::error(opened.error().full_text());
  }
  if (key.starts_with("plugin:window|")) {
    // Drops the 14 characters of "plugin:window|", so "plugin:window|title" asks for "title". The
    // actions below are not queries, so they come back as none and go on to the table.
    if (auto answer = window_query(key.substr(14), call.window)) return *answer;
  }
  using Action = Shell::WindowAction;
  // Two names share toggle_maximize. The table is matched on the full key, and a plugin name found
  // neither here nor above ends in the same "not found" wording as an unknown application command.
  const std::pair<std::string_view, Action> actions[] = {
      {"plugin:window|close", Action::close},
      {"plugin:window|minimize", Action::minimize},
      {"plugin:window|toggle_maximize", Action::toggle_maximize},
      {"plugin:window|internal_toggle_maximize", Action::toggle_maximize},
      {"plugin:window|start_dragging", Action::start_dragging},
  };
  for (const auto& [name, action] : actions) {
    if (key == name) {
      auto done = shell_.window_action(call.window, action);
      return done ? Answer::null() : Answer::error(done.error().full_text());
    }
  }
  return Answer::error("Command " + call.name + " not found");
}

void InvokeGate::invoke(Call call, CallOrigin origin) {
  // Stands before the split so that plugin and application commands pass the same check. A refusal
  // is still a reply under the call's id, so the page is not left waiting.
  if (auto admitted = context_.permissions.check(call.name, call.window, origin); !admitted) {
    reply_(call.id, Answer::error(admitted.error().full_text()));
    return;
  }
  if (call.name.starts_with("plugin:")) {
    reply_(call.id, plugin_command(call));
    return;
  }
  // Copied first because the call is moved into the dispatcher, and the reply for an unknown
  // command still needs both.
  const std::string name = call.name;
  const std::uint64_t id = call.id;
  if (!dispatcher_.invoke(std::move(call)))
    reply_(id, Answer::error("Command " + name + " not found"));
}

}  // namespace korvel::app
