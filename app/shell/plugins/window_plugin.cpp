// The window and webview plugins: what a page can read of its window, the other windows and the
// monitors, and what it can do to its own window. Sizes and positions in physical pixels.

#include <algorithm>
#include <cmath>

#include "app/shell/plugins/plugin_call.h"
#include "app/shell/shell.h"
#include "protocol/json_io.h"

namespace korvel::app {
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
Answer one_monitor(PluginCall& c, Pick&& pick) {
  auto monitors = c.shell.monitors();
  if (!monitors) return failed(monitors.error());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if (pick((*monitors)[i])) return Answer::json_text(monitor_json((*monitors)[i], i));
  }
  return Answer::null();
}

Answer available_monitors(PluginCall& c) {
  auto monitors = c.shell.monitors();
  if (!monitors) return failed(monitors.error());
  std::string out = "[";
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if (i) out += ',';
    out += monitor_json((*monitors)[i], i);
  }
  return Answer::json_text(out + "]");
}

Answer primary_monitor(PluginCall& c) {
  return one_monitor(c, [](const Monitor& m) { return m.primary; });
}

// The monitor that holds the window's centre.
Answer current_monitor(PluginCall& c) {
  auto state = c.shell.window_state(c.call.window);
  if (!state) return Answer::error("window not found: " + c.call.window);
  const double cx = state->x + state->outer_width / 2, cy = state->y + state->outer_height / 2;
  return one_monitor(c, [&](const Monitor& m) { return holds(m, cx, cy); });
}

Answer monitor_from_point(PluginCall& c) {
  auto x = c.number("x");
  auto y = c.number("y");
  if (!x) return c.missing("x");
  if (!y) return c.missing("y");
  return one_monitor(c, [&](const Monitor& m) { return holds(m, *x, *y); });
}

Answer cursor_position(PluginCall& c) {
  auto at = c.shell.pointer_position();
  if (!at) return Answer::error("the pointer's position is not known");
  return Answer::json_text(xy(at->x, at->y));
}

Answer get_all_windows(PluginCall& c) {
  json::Array out;
  for (std::string& label : c.shell.window_labels()) out.emplace_back(std::move(label));
  return json_answer(json::Value(std::move(out)));
}

Answer theme(PluginCall& c) {
  auto theme = c.shell.theme();
  return theme ? text_answer(*theme) : Answer::null();
}

// The window's state read by the page: one row each, the answer taken from the state.
template <Answer (*Read)(const WindowState&)>
Answer read_state(PluginCall& c) {
  auto state = c.shell.window_state(c.call.window);
  if (!state) return Answer::error("window not found: " + c.call.window);
  return Read(*state);
}

// A webview is named by its label, which is its window's; none names the caller's own.
template <Answer (*Read)(const WindowState&)>
Answer read_webview(PluginCall& c) {
  const std::string label = c.text("label").value_or(c.call.window);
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
Answer act(PluginCall& c) {
  auto done = c.shell.window_action(c.call.window, Action);
  return done ? Answer::null() : failed(done.error());
}

// Each window holds one page, labelled as its window.
Answer get_all_webviews(PluginCall& c) {
  json::Array out;
  for (std::string& label : c.shell.window_labels()) {
    json::Object o;
    o.insert("label", json::Value(label));
    o.insert("windowLabel", json::Value(std::move(label)));
    out.emplace_back(std::move(o));
  }
  return json_answer(json::Value(std::move(out)));
}

using A = Shell::WindowAction;
using WS = WindowState;

constexpr PluginRow kRows[] = {
    {"plugin:window|available_monitors", PluginRuns::at_once, available_monitors},
    {"plugin:window|close", PluginRuns::at_once, act<A::close>},
    {"plugin:window|current_monitor", PluginRuns::at_once, current_monitor},
    {"plugin:window|cursor_position", PluginRuns::at_once, cursor_position},
    {"plugin:window|get_all_windows", PluginRuns::at_once, get_all_windows},
    {"plugin:window|inner_position", PluginRuns::at_once, read_state<position>},
    {"plugin:window|inner_size", PluginRuns::at_once, read_state<inner_size>},
    {"plugin:window|internal_toggle_maximize", PluginRuns::at_once, act<A::toggle_maximize>},
    {"plugin:window|is_always_on_top", PluginRuns::at_once,
     read_state<state_flag<&WS::always_on_top>>},
    {"plugin:window|is_closable", PluginRuns::at_once, read_state<yes>},
    {"plugin:window|is_decorated", PluginRuns::at_once, read_state<state_flag<&WS::decorated>>},
    {"plugin:window|is_enabled", PluginRuns::at_once, read_state<yes>},
    {"plugin:window|is_focused", PluginRuns::at_once, read_state<state_flag<&WS::focused>>},
    {"plugin:window|is_fullscreen", PluginRuns::at_once, read_state<state_flag<&WS::fullscreen>>},
    {"plugin:window|is_maximizable", PluginRuns::at_once, read_state<yes>},
    {"plugin:window|is_maximized", PluginRuns::at_once, read_state<state_flag<&WS::maximized>>},
    {"plugin:window|is_minimizable", PluginRuns::at_once, read_state<yes>},
    {"plugin:window|is_minimized", PluginRuns::at_once, read_state<state_flag<&WS::minimized>>},
    {"plugin:window|is_resizable", PluginRuns::at_once, read_state<state_flag<&WS::resizable>>},
    {"plugin:window|is_visible", PluginRuns::at_once, read_state<state_flag<&WS::visible>>},
    {"plugin:window|minimize", PluginRuns::at_once, act<A::minimize>},
    {"plugin:window|monitor_from_point", PluginRuns::at_once, monitor_from_point},
    {"plugin:window|outer_position", PluginRuns::at_once, read_state<position>},
    {"plugin:window|outer_size", PluginRuns::at_once, read_state<outer_size>},
    {"plugin:window|primary_monitor", PluginRuns::at_once, primary_monitor},
    {"plugin:window|scale_factor", PluginRuns::at_once, read_state<scale>},
    {"plugin:window|start_dragging", PluginRuns::at_once, act<A::start_dragging>},
    {"plugin:window|theme", PluginRuns::at_once, theme},
    {"plugin:window|title", PluginRuns::at_once, read_state<title>},
    {"plugin:window|toggle_maximize", PluginRuns::at_once, act<A::toggle_maximize>},
    {"plugin:webview|get_all_webviews", PluginRuns::at_once, get_all_webviews},
    {"plugin:webview|webview_position", PluginRuns::at_once, read_webview<webview_position>},
    {"plugin:webview|webview_size", PluginRuns::at_once, read_webview<inner_size>},
};

}  // namespace

std::span<const PluginRow> window_plugin_rows() {
  return kRows;
}

}  // namespace korvel::app
