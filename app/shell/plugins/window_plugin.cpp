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
Answer one_monitor(CallingThreadCommand& c, Pick&& pick) {
  auto monitors = c.shell.monitors(c);
  if (!monitors) return failed(monitors.error());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if (pick((*monitors)[i])) return Answer::json_text(monitor_json((*monitors)[i], i));
  }
  return Answer::null();
}

// The window's state as the page reads it.
Answer state_answer(const WindowState& s, WindowReadState read) {
  using R = WindowReadState;
  switch (read) {
    case R::title:
      return text_answer(s.title);
    case R::inner_position:
    case R::outer_position:
      return Answer::json_text(xy(s.x, s.y));
    case R::inner_size:
      return Answer::json_text(size(s.width, s.height));
    case R::outer_size:
      return Answer::json_text(size(s.outer_width, s.outer_height));
    case R::scale_factor:
      return Answer::json_text(codec::to_json_text(s.scale));
    case R::always_on_top:
      return flag_answer(s.always_on_top);
    case R::decorated:
      return flag_answer(s.decorated);
    case R::focused:
      return flag_answer(s.focused);
    case R::fullscreen:
      return flag_answer(s.fullscreen);
    case R::maximized:
      return flag_answer(s.maximized);
    case R::minimized:
      return flag_answer(s.minimized);
    case R::resizable:
      return flag_answer(s.resizable);
    case R::visible:
      return flag_answer(s.visible);
    case R::closable:
    case R::enabled:
    case R::maximizable:
    case R::minimizable:
      return flag_answer(true);
  }
  return Answer::null();
}

Shell::WindowAction action_of(WindowAct act) {
  switch (act) {
    case WindowAct::close:
      return Shell::WindowAction::close;
    case WindowAct::minimize:
      return Shell::WindowAction::minimize;
    case WindowAct::toggle_maximize:
      return Shell::WindowAction::toggle_maximize;
    case WindowAct::start_dragging:
      return Shell::WindowAction::start_dragging;
  }
  return Shell::WindowAction::close;
}

}  // namespace

Answer read_state(CallingThreadCommand& c, WindowReadState read) {
  auto state = c.shell.window_state(c, c.call.window);
  if (!state) return Answer::error("window not found: " + c.call.window);
  return state_answer(*state, read);
}

Answer act(CallingThreadCommand& c, WindowAct act) {
  auto done = c.shell.window_action(c, c.call.window, action_of(act));
  return done ? Answer::null() : failed(done.error());
}

// A webview is named by its label, which is its window's; none names the caller's own. The page
// fills its window: it sits at the window's origin and has its inner size.
Answer measure(CallingThreadCommand& c, WebviewMeasure what,
               const std::optional<std::string>& given) {
  const std::string label = given.value_or(c.call.window);
  auto state = c.shell.window_state(c, label);
  if (!state) return Answer::error("webview not found: " + label);
  if (what == WebviewMeasure::position) return Answer::json_text(xy(0, 0));
  return Answer::json_text(size(state->width, state->height));
}

using namespace desktop;

Answer run(const PluginWindowAvailableMonitorsArgs&, CallingThreadCommand& c) {
  auto monitors = c.shell.monitors(c);
  if (!monitors) return failed(monitors.error());
  std::string out = "[";
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if (i) out += ',';
    out += monitor_json((*monitors)[i], i);
  }
  return Answer::json_text(out + "]");
}

// The monitor that holds the window's centre.
Answer run(const PluginWindowCurrentMonitorArgs&, CallingThreadCommand& c) {
  auto state = c.shell.window_state(c, c.call.window);
  if (!state) return Answer::error("window not found: " + c.call.window);
  const double cx = state->x + state->outer_width / 2, cy = state->y + state->outer_height / 2;
  return one_monitor(c, [&](const Monitor& m) { return holds(m, cx, cy); });
}

Answer run(const PluginWindowCursorPositionArgs&, CallingThreadCommand& c) {
  auto at = c.shell.pointer_position(c);
  if (!at) return Answer::error("the pointer's position is not known");
  return Answer::json_text(xy(at->x, at->y));
}

Answer run(const PluginWindowGetAllWindowsArgs&, CallingThreadCommand& c) {
  json::Array out;
  for (std::string& label : c.shell.window_labels(c)) out.emplace_back(std::move(label));
  return json_answer(json::Value(std::move(out)));
}

Answer run(const PluginWindowMonitorFromPointArgs& args, CallingThreadCommand& c) {
  return one_monitor(c, [&](const Monitor& m) { return holds(m, args.x, args.y); });
}

Answer run(const PluginWindowPrimaryMonitorArgs&, CallingThreadCommand& c) {
  return one_monitor(c, [](const Monitor& m) { return m.primary; });
}

Answer run(const PluginWindowThemeArgs&, CallingThreadCommand& c) {
  auto theme = c.shell.theme(c);
  return theme ? text_answer(*theme) : Answer::null();
}

// Each window holds one page, labelled as its window.
Answer run(const PluginWebviewGetAllWebviewsArgs&, CallingThreadCommand& c) {
  json::Array out;
  for (std::string& label : c.shell.window_labels(c)) {
    json::Object o;
    o.insert("label", json::Value(label));
    o.insert("windowLabel", json::Value(std::move(label)));
    out.emplace_back(std::move(o));
  }
  return json_answer(json::Value(std::move(out)));
}

}  // namespace korvel::app::plugins
