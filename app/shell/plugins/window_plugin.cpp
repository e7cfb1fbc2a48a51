// The window and webview plugins: what a page can read of its window, the other windows and the
// monitors, and what it can do to its own window. Sizes and positions in physical pixels.

#include <algorithm>
#include <cmath>

#include "app/shell/plugins/gen/window_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/shell.h"
#include "protocol/codec/json_io.h"

namespace korvel::app::plugins {
namespace {

std::string number(double v) {
  return codec::to_json_text(static_cast<std::int64_t>(std::llround(v)));
}

std::string xy(double x, double y) {
  return "{\"x\":" + number(x) + ",\"y\":" + number(y) + "}";
}

std::string size(double w, double h) {
  return "{\"width\":" + number(w) + ",\"height\":" + number(h) + "}";
}

std::string monitor_json(const Monitor& m, std::size_t index) {
  return "{\"name\":" + codec::to_json_text("Monitor " + std::to_string(index + 1)) +
         ",\"size\":" + size(m.frame.width, m.frame.height) +
         ",\"position\":" + xy(m.frame.x, m.frame.y) +
         ",\"workArea\":{\"position\":" + xy(m.work_area.x, m.work_area.y) +
         ",\"size\":" + size(m.work_area.width, m.work_area.height) +
         "},\"scaleFactor\":" + codec::to_json_text(m.scale) + "}";
}

bool holds(const Monitor& m, double x, double y) {
  return x >= m.frame.x && y >= m.frame.y && x < m.frame.x + m.frame.width &&
         y < m.frame.y + m.frame.height;
}

// The first monitor `pick` chooses as JSON, or null.
template <class Pick>
Answer one_monitor(CommandContext& c, Pick&& pick) {
  auto monitors = c.shell.monitors();
  if (!monitors) return failed(monitors.error());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if (pick((*monitors)[i])) return Answer::json_text(monitor_json((*monitors)[i], i));
  }
  return Answer::null();
}

Answer available_monitors(CommandContext& c) {
  auto monitors = c.shell.monitors();
  if (!monitors) return failed(monitors.error());
  std::string out = "[";
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if (i) out += ',';
    out += monitor_json((*monitors)[i], i);
  }
  return Answer::json_text(out + "]");
}

Answer primary_monitor(CommandContext& c) {
  return one_monitor(c, [](const Monitor& m) { return m.primary; });
}

// The monitor that holds the window's centre.
Answer current_monitor(CommandContext& c) {
  auto state = c.shell.window_state(c.call.window);
  if (!state) return Answer::error("window not found: " + c.call.window);
  const double cx = state->x + state->outer_width / 2, cy = state->y + state->outer_height / 2;
  return one_monitor(c, [&](const Monitor& m) { return holds(m, cx, cy); });
}

Answer cursor_position(CommandContext& c) {
  auto at = c.shell.pointer_position();
  if (!at) return Answer::error("the pointer's position is not known");
  return Answer::json_text(xy(at->x, at->y));
}

Answer get_all_windows(CommandContext& c) {
  json::Array out;
  for (std::string& label : c.shell.window_labels()) out.emplace_back(std::move(label));
  return json_answer(json::Value(std::move(out)));
}

Answer theme(CommandContext& c) {
  auto theme = c.shell.theme();
  return theme ? text_answer(*theme) : Answer::null();
}

// The window's state read by the page: one row each, the answer taken from the state.
template <Answer (*Read)(const WindowState&)>
Answer read_state(CommandContext& c) {
  auto state = c.shell.window_state(c.call.window);
  if (!state) return Answer::error("window not found: " + c.call.window);
  return Read(*state);
}

// A webview is named by its label, which is its window's; none names the caller's own.
template <Answer (*Read)(const WindowState&)>
Answer read_webview(CommandContext& c, const std::optional<std::string>& given) {
  const std::string label = given.value_or(c.call.window);
  auto state = c.shell.window_state(label);
  if (!state) return Answer::error("webview not found: " + label);
  return Read(*state);
}

Answer title(const WindowState& s) {
  return text_answer(s.title);
}
template <bool WindowState::*Flag>
Answer state_flag(const WindowState& s) {
  return flag_answer(s.*Flag);
}
// The application's windows can all be closed, maximized, minimized and used.
Answer yes(const WindowState&) {
  return flag_answer(true);
}
Answer scale(const WindowState& s) {
  return Answer::json_text(codec::to_json_text(s.scale));
}
Answer inner_size(const WindowState& s) {
  return Answer::json_text(size(s.width, s.height));
}
Answer outer_size(const WindowState& s) {
  return Answer::json_text(size(s.outer_width, s.outer_height));
}
Answer position(const WindowState& s) {
  return Answer::json_text(xy(s.x, s.y));
}
// The page fills its window: it sits at the window's origin and has its inner size.
Answer webview_position(const WindowState&) {
  return Answer::json_text(xy(0, 0));
}

template <Shell::WindowAction Action>
Answer act(CommandContext& c) {
  auto done = c.shell.window_action(c.call.window, Action);
  return done ? Answer::null() : failed(done.error());
}

// Each window holds one page, labelled as its window.
Answer get_all_webviews(CommandContext& c) {
  json::Array out;
  for (std::string& label : c.shell.window_labels()) {
    json::Object o;
    o.insert("label", json::Value(label));
    o.insert("windowLabel", json::Value(std::move(label)));
    out.emplace_back(std::move(o));
  }
  return json_answer(json::Value(std::move(out)));
}

}  // namespace

using namespace desktop;
using A = Shell::WindowAction;
using WS = WindowState;

Answer run(const PluginWindowAvailableMonitorsArgs&, CommandContext& c) {
  return available_monitors(c);
}
Answer run(const PluginWindowCloseArgs&, CommandContext& c) {
  return act<A::close>(c);
}
Answer run(const PluginWindowCurrentMonitorArgs&, CommandContext& c) {
  return current_monitor(c);
}
Answer run(const PluginWindowCursorPositionArgs&, CommandContext& c) {
  return cursor_position(c);
}
Answer run(const PluginWindowGetAllWindowsArgs&, CommandContext& c) {
  return get_all_windows(c);
}
Answer run(const PluginWindowInnerPositionArgs&, CommandContext& c) {
  return read_state<position>(c);
}
Answer run(const PluginWindowInnerSizeArgs&, CommandContext& c) {
  return read_state<inner_size>(c);
}
Answer run(const PluginWindowInternalToggleMaximizeArgs&, CommandContext& c) {
  return act<A::toggle_maximize>(c);
}
Answer run(const PluginWindowIsAlwaysOnTopArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::always_on_top>>(c);
}
Answer run(const PluginWindowIsClosableArgs&, CommandContext& c) {
  return read_state<yes>(c);
}
Answer run(const PluginWindowIsDecoratedArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::decorated>>(c);
}
Answer run(const PluginWindowIsEnabledArgs&, CommandContext& c) {
  return read_state<yes>(c);
}
Answer run(const PluginWindowIsFocusedArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::focused>>(c);
}
Answer run(const PluginWindowIsFullscreenArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::fullscreen>>(c);
}
Answer run(const PluginWindowIsMaximizableArgs&, CommandContext& c) {
  return read_state<yes>(c);
}
Answer run(const PluginWindowIsMaximizedArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::maximized>>(c);
}
Answer run(const PluginWindowIsMinimizableArgs&, CommandContext& c) {
  return read_state<yes>(c);
}
Answer run(const PluginWindowIsMinimizedArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::minimized>>(c);
}
Answer run(const PluginWindowIsResizableArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::resizable>>(c);
}
Answer run(const PluginWindowIsVisibleArgs&, CommandContext& c) {
  return read_state<state_flag<&WS::visible>>(c);
}
Answer run(const PluginWindowMinimizeArgs&, CommandContext& c) {
  return act<A::minimize>(c);
}
Answer run(const PluginWindowMonitorFromPointArgs& args, CommandContext& c) {
  return one_monitor(c, [&](const Monitor& m) { return holds(m, args.x, args.y); });
}
Answer run(const PluginWindowOuterPositionArgs&, CommandContext& c) {
  return read_state<position>(c);
}
Answer run(const PluginWindowOuterSizeArgs&, CommandContext& c) {
  return read_state<outer_size>(c);
}
Answer run(const PluginWindowPrimaryMonitorArgs&, CommandContext& c) {
  return primary_monitor(c);
}
Answer run(const PluginWindowScaleFactorArgs&, CommandContext& c) {
  return read_state<scale>(c);
}
Answer run(const PluginWindowStartDraggingArgs&, CommandContext& c) {
  return act<A::start_dragging>(c);
}
Answer run(const PluginWindowThemeArgs&, CommandContext& c) {
  return theme(c);
}
Answer run(const PluginWindowTitleArgs&, CommandContext& c) {
  return read_state<title>(c);
}
Answer run(const PluginWindowToggleMaximizeArgs&, CommandContext& c) {
  return act<A::toggle_maximize>(c);
}
Answer run(const PluginWebviewGetAllWebviewsArgs&, CommandContext& c) {
  return get_all_webviews(c);
}
Answer run(const PluginWebviewWebviewPositionArgs& args, CommandContext& c) {
  return read_webview<webview_position>(c, args.label);
}
Answer run(const PluginWebviewWebviewSizeArgs& args, CommandContext& c) {
  return read_webview<inner_size>(c, args.label);
}

}  // namespace korvel::app::plugins
