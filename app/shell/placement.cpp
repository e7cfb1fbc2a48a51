/*
 * Works out where windows go, from numbers alone and with no state kept. Two measures are in use:
 * monitors, the pointer and the push-to-talk position are in physical pixels, while window bounds
 * are compared with rectangles that monitor_rects() has divided by each monitor's scale.
 * Rectangles must pass through it before they reach the functions on detached windows.
 */
#include "app/shell/placement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvel::app {
namespace {

constexpr double kMinOverlap = 48;
constexpr double kDropLeft = 120;
constexpr double kDropUp = 16;

bool finite(double v) {
  return std::isfinite(v);
}

// Halves away from zero, saturated to 32 bits; not a number gives 0.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are tested before the cast, since casting a double outside the integer's range is
  // undefined.
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// All or nothing: "1, 2" gives two numbers, but "1,,2" or "1,2," gives an empty list, because an
// empty item does not parse.
std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  while (true) {
    const auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    if (ec != std::errc{} || end != item.data() + item.size() || !finite(v)) return {};
    out.push_back(v);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

bool contains(const Rect& r, const PhysicalPoint& p) {
  // Right and bottom edges are left out, so with monitors at 0 and 1920, each 1920 wide, x = 1920
  // belongs to the second alone.
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

std::vector<Rect> monitor_rects(const std::vector<Monitor>& monitors) {
  std::vector<Rect> out;
  out.reserve(monitors.size());
  for (const Monitor& m : monitors) {
    // A frame of 3840 by 2160 at scale 2 becomes 1920 by 1080. A scale that is zero, negative or
    // not a number counts as 1, which avoids dividing by it.
    const double s = m.scale > 0 ? m.scale : 1.0;
    out.push_back({m.frame.x / s, m.frame.y / s, m.frame.width / s, m.frame.height / s});
  }
  return out;
}

bool bounds_visible_on_monitor(const proto::WindowBounds& b, const std::vector<Rect>& rects) {
  // Without this an infinite width would pass the comparison with the monitor's left edge.
  if (!finite(b.x) || !finite(b.y) || !finite(b.width) || !finite(b.height)) return false;
  for (const Rect& m : rects) {
    // One monitor must meet all four tests. On one of 1920 by 1080 at the origin, a window 1000
    // wide may have x from -952 to 1872 and y from 0 to 1032, so its top edge stays within reach.
    if (b.x + b.width - kMinOverlap >= m.x && b.x + kMinOverlap <= m.x + m.width && b.y >= m.y &&
        b.y + kMinOverlap <= m.y + m.height) {
      return true;
    }
  }
  return false;
}

WindowSize detached_window_size(proto::DetachedWindowKind kind) {
  using K = proto::DetachedWindowKind;
  switch (kind) {
    case K::Terminal:
      return {1000, 700, 640, 400};
    case K::Note:
      return {900, 700, 560, 400};
    case K::Chat:
      return {1000, 760, 640, 480};
    case K::Layout:
    case K::Node:
      return {1200, 800, 640, 420};
  }
  // Reached by a value that matches no enumerator; it gets the terminal's size.
  return {1000, 700, 640, 400};
}

std::optional<proto::WindowBounds> detached_window_drop_bounds(proto::DetachedWindowKind kind,
                                                               const proto::ScreenPoint& drop,
                                                               const std::vector<Rect>& rects) {
  const WindowSize size = detached_window_size(kind);
  // Puts the drop point 120 right of and 16 below the window's corner: a drop at (500, 300) places
  // it at (380, 284).
  const proto::WindowBounds bounds{drop.x - kDropLeft, drop.y - kDropUp, size.width, size.height};
  if (!bounds_visible_on_monitor(bounds, rects)) return std::nullopt;
  return bounds;
}

std::optional<proto::WindowBounds> restored_window_bounds(const proto::WindowBounds& bounds,
                                                          proto::DetachedWindowKind kind,
                                                          const std::vector<Rect>& rects) {
  // Passing this also proves that `rects` is not empty, which the calls of front() below need.
  if (!bounds_visible_on_monitor(bounds, rects)) return std::nullopt;
  double left = rects.front().x, top = rects.front().y;
  double right = left + rects.front().width, bottom = top + rects.front().height;
  for (const Rect& m : rects) {
    left = std::min(left, m.x);
    top = std::min(top, m.y);
    right = std::max(right, m.x + m.width);
    bottom = std::max(bottom, m.y + m.height);
  }
  const WindowSize size = detached_window_size(kind);
  proto::WindowBounds out;
  // The smallest size is applied last and so wins, even over a desktop that is smaller. The
  // desktop here is the box around all monitors, so a window may span several.
  out.width = std::max(size.min_width, std::min({bounds.width, right - left, kMaxToolkitPixels}));
  out.height =
      std::max(size.min_height, std::min({bounds.height, bottom - top, kMaxToolkitPixels}));
  out.x = std::clamp(bounds.x, left + kMinOverlap - out.width, right - kMinOverlap);
  // std::clamp needs a low bound no higher than its high one; the max keeps that for a desktop
  // less than 48 high.
  out.y = std::clamp(bounds.y, top, std::max(top, bottom - kMinOverlap));
  out.x = std::clamp(out.x, -kMaxToolkitPixels, kMaxToolkitPixels);
  out.y = std::clamp(out.y, -kMaxToolkitPixels, kMaxToolkitPixels);
  return out;
}

std::optional<Monitor> monitor_for_pointer(const std::vector<Monitor>& monitors,
                                           std::optional<PhysicalPoint> pointer) {
  if (pointer) {
    for (const Monitor& m : monitors) {
      if (contains(m.frame, *pointer)) return m;
    }
  }
  // Reached with no pointer, or with one that lies on no monitor. If none is marked primary the
  // answer is none, even when the list has monitors.
  for (const Monitor& m : monitors) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

PhysicalPosition push_to_talk_position(const Monitor& monitor) {
  const Rect& w = monitor.work_area;
  const double s = monitor.scale;
  // Centred across the work area: a scaled width of 300 in one 1920 wide gives an offset of 810. A
  // window larger than the area is held at its left or top edge by the zero.
  const double x = w.x + std::round(std::max((w.width - kPushToTalkWidth * s) / 2, 0.0));
  const double y = w.y + std::round(std::max(
                             w.height - kPushToTalkHeight * s - kPushToTalkBottomMargin * s, 0.0));
  return {to_i32(x), to_i32(y)};
}

std::vector<Monitor> parse_monitor_list(std::string_view text) {
  std::vector<Monitor> out;
  while (!text.empty()) {
    const auto semi = text.find(';');
    const auto n = numbers(text.substr(0, semi));
    // An entry is x, y, width, height and scale, optionally followed by a work area of four
    // numbers. One that does not fit is skipped without failing the list.
    if ((n.size() == 5 || n.size() == 9) && n[2] > 0 && n[3] > 0 && n[4] > 0) {
      Monitor m;
      m.frame = {n[0], n[1], n[2], n[3]};
      m.scale = n[4];
      m.work_area = n.size() == 9 ? Rect{n[5], n[6], n[7], n[8]} : m.frame;
      // The first entry accepted is the primary, so if the text's first is skipped the next one
      // takes its place.
      m.primary = out.empty();
      out.push_back(m);
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

std::optional<PhysicalPoint> parse_point(std::string_view text) {
  const auto n = numbers(text);
  if (n.size() != 2) return std::nullopt;
  return PhysicalPoint{n[0], n[1]};
}

}  // namespace korvel::app
