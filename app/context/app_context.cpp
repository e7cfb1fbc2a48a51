#include "app/context/app_context.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/build_info.h"
#include "platform/threads.h"

namespace korvel::app {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} << 20;
constexpr std::string_view kDescription = "Korvel Desktop & Mobile App";
constexpr std::string_view kPackageName = "korvel-app";

// A white square with rounded corners; a blue disc in the middle with a small white mark, and
// four smaller blue discs near the corners joined to it by thin strokes.
constexpr IconPixels make_icon() {
  IconPixels px{};
  auto put = [&px](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const int i = (y * kIconSide + x) * 4;
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  };
  auto within = [](int x, int y, int cx, int cy, int r) {
    const int dx = 2 * x + 1 - 2 * cx, dy = 2 * y + 1 - 2 * cy;
    return dx * dx + dy * dy <= 4 * r * r;
  };
  auto on_stroke = [](int x, int y, int cx, int cy) {
    // The diagonals from the centre (16, 16) to the corner discs.
    const int dx = x - 16, dy = y - 16;
    const bool same_side = (cx - 16) * dx >= 0 && (cy - 16) * dy >= 0;
    return same_side && (dx == dy || dx == -dy || dx + 1 == dy || dx == -dy - 1);
  };
  constexpr int corners[4][2] = {{7, 7}, {25, 7}, {7, 25}, {25, 25}};
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      const int cx = x < 16 ? 5 : 26, cy = y < 16 ? 5 : 26;
      const bool outside_corner =
          (x < 5 || x > 26) && (y < 5 || y > 26) && !within(x, y, cx, cy, 5);
      if (outside_corner) continue;  // transparent
      put(x, y, 255, 255, 255, 255);
      bool blue = within(x, y, 16, 16, 7);
      for (const auto& c : corners) {
        blue = blue || within(x, y, c[0], c[1], 3) || on_stroke(x, y, c[0], c[1]);
      }
      if (blue) put(x, y, 37, 99, 235, 255);
      if (within(x, y, 16, 16, 2)) put(x, y, 255, 255, 255, 255);
    }
  }
  return px;
}

constexpr IconPixels kIcon = make_icon();

MainWindowConfig main_window(const std::string& title) {
  MainWindowConfig w;
  w.title = title;
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.decorations = false;
  w.shadow = true;
  w.file_drop = false;
  w.center = false;
  w.zoom_hotkeys = false;
  return w;
}

PolicyDirectives policy_directives() {
  PolicyDirectives d;
  d["base-uri"] = {"'self'"};
  d["connect-src"] = {"'self'", "ipc:", "http://ipc.localhost", "http:", "https:"};
  d["default-src"] = {"'self'", "ipc:", "http://ipc.localhost"};
  d["font-src"] = {"'self'", "data:"};
  d["form-action"] = {"'none'"};
  d["frame-ancestors"] = {"'self'"};
  d["frame-src"] = {"'self'", "data:", "blob:"};
  d["img-src"] = {"'self'", "data:", "blob:", "https:"};
  d["media-src"] = {"'self'", "data:", "blob:"};
  d["object-src"] = {"'none'"};
  d["script-src"] = {"'self'", "'wasm-unsafe-eval'"};
  d["style-src"] = {"'self'", "'unsafe-inline'"};
  d["worker-src"] = {"'self'"};
  return d;
}

std::unordered_map<std::string, json::Value> plugin_settings() {
  std::unordered_map<std::string, json::Value> plugins;
  plugins.emplace("deep-link",
                  *json::parse_value(R"({"desktop":{"schemes":["korvel"]},)"
                                     R"("mobile":[{"appLink":false,"scheme":["korvel"]}]})"));
  plugins.emplace("shell", *json::parse_value(R"({"open":true})"));
  return plugins;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

const IconPixels& default_window_icon() {
  return kIcon;
}

std::string render_policy(const PolicyDirectives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& s : sources) out += " " + s;
  }
  return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  const auto dot1 = core.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || !parse_number(core.substr(0, dot1), v.major) ||
      !parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(core.substr(dot2 + 1), v.patch)) {
    return Error{"unexpected version text: " + std::string(text)};
  }
  return v;
}

GeneratedContext build_app_context(AssetTable assets) {
  GeneratedContext c;
  c.product_name = "Korvel";
  c.main_binary_name = "korvel-app";
  c.version = std::string(build_info::kVersion);
  c.identifier = "dev.tessim.korvel";
  c.main_window = main_window(c.product_name);
  c.policy = policy_directives();
  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.external_bins = {"binaries/korvel"};
  c.plugins = plugin_settings();
  c.assets = assets;
  auto version = parse_semantic_version("1.15.71");
  if (!version) std::abort();  // a constant that parses in every correct build
  c.package = PackageInfo{"Korvel", *version, "", kDescription, kPackageName};
  c.permissions = build_permission_authority();
  c.icon = &kIcon;
  return c;
}

Result<GeneratedContext> build_app_context_on_own_thread(AssetTable assets) {
  std::optional<GeneratedContext> context;
  auto builder = platform::NamedThread::start("context-builder", kContextStack, [&] {
    try {
      context.emplace(build_app_context(assets));
    } catch (...) {
      // Memory that ran out: no context, which the start reports as the construction's failure.
    }
  });
  if (!builder) {
    return Error{"unable to create thread with 8MiB stack: " + builder.error().message};
  }
  builder->join();
  if (!context) return Error{"the generated context failed during its creation"};
  return std::move(*context);
}

}  // namespace korvel::app
