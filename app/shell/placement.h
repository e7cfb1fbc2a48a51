#pragma once

// Where windows go on the screen: the monitors as the shell reports them, whether saved or
// proposed bounds still land on one of them, where a view dropped out of the main window opens,
// and where the push-to-talk overlay sits. Pure arithmetic; the shells supply the monitors.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/app_files.h"

namespace korvel::app {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// One monitor as the system reports it: position and size in physical pixels, its work area
// (what panels leave free) likewise, and its scale factor.
struct Monitor {
  Rect frame;
  Rect work_area;
  double scale = 1.0;
  bool primary = false;
};

struct PhysicalPoint {
  double x = 0, y = 0;
};

// Each monitor's position and size divided by its own scale factor.
std::vector<Rect> monitor_rects(const std::vector<Monitor>& monitors);

// True when at least 48 logical pixels of the window's width lie on some monitor and its top edge
// lies on that monitor at least 48 pixels above its bottom. Numbers that are not finite never fit.
bool bounds_visible_on_monitor(const proto::WindowBounds& bounds, const std::vector<Rect>& rects);

struct WindowSize {
  double width, height, min_width, min_height;
};
WindowSize detached_window_size(proto::DetachedWindowKind kind);

// Saved bounds as a window reopens with them: none when they lie on no monitor; else the size
// within the kind's minimum and the extent of the monitors (and at most kMaxToolkitPixels), and
// the position moved as far as that takes for the window to stay on them.
std::optional<proto::WindowBounds> restored_window_bounds(const proto::WindowBounds& bounds,
                                                          proto::DetachedWindowKind kind,
                                                          const std::vector<Rect>& rects);

// The toolkit takes no window wider, taller or placed farther than this, in pixels.
inline constexpr double kMaxToolkitPixels = 32767;
// A size as the toolkit takes it: rounded, within 1 and kMaxToolkitPixels (not a number gives 1).
// Inline, for the window shell's module, which links none of the program.
inline int toolkit_size(double v) {
  if (std::isnan(v)) return 1;
  return static_cast<int>(std::round(std::clamp(v, 1.0, kMaxToolkitPixels)));
}
// A position as the toolkit takes it: rounded, within -kMaxToolkitPixels and kMaxToolkitPixels
// (not a number gives 0).
inline int toolkit_position(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::round(std::clamp(v, -kMaxToolkitPixels, kMaxToolkitPixels)));
}

// The bounds a view dropped at `drop` opens with: its kind's default size, the top-left corner
// 120 pixels left of and 16 pixels above the drop point; none when that is on no monitor.
std::optional<proto::WindowBounds> detached_window_drop_bounds(proto::DetachedWindowKind kind,
                                                               const proto::ScreenPoint& drop,
                                                               const std::vector<Rect>& rects);

// The monitor holding the pointer, else the primary one; none when neither exists.
std::optional<Monitor> monitor_for_pointer(const std::vector<Monitor>& monitors,
                                           std::optional<PhysicalPoint> pointer);

inline constexpr double kPushToTalkWidth = 440;
inline constexpr double kPushToTalkHeight = 240;
inline constexpr double kPushToTalkBottomMargin = 72;

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};

// The overlay centred at the bottom of the monitor's work area, 72 logical pixels above its
// bottom edge (or at the top when the work area is too low), in physical pixels.
PhysicalPosition push_to_talk_position(const Monitor& monitor);

// Monitors and pointer given as text, for running without a display:
// "x,y,w,h,scale[,wx,wy,ww,wh];..." (physical pixels; the work area defaults to the whole
// monitor; the first monitor is the primary one) and "x,y". Malformed items are skipped.
std::vector<Monitor> parse_monitor_list(std::string_view text);
std::optional<PhysicalPoint> parse_point(std::string_view text);

}  // namespace korvel::app
