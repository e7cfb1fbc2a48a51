#pragma once

// The application's description as the shell is given it at start: identity, the main window,
// the content security policy, the build and plugin settings, the package, the front end's files
// and the permission authority. Constant once built.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/context/asset_table.h"
#include "app/context/permissions.h"
#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

// The one window the configuration declares; the others open at run time.
struct MainWindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool shadow = true;
  bool file_drop = true;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = true;
};

// Directive name to its sources in order. Rendered as "name src src; name src".
using PolicyDirectives = std::unordered_map<std::string, std::vector<std::string>>;
std::string render_policy(const PolicyDirectives& directives);

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr int kIconSide = 32;
using IconPixels = std::array<std::uint8_t, kIconSide * kIconSide * 4>;
const IconPixels& default_window_icon();

struct GeneratedContext {
  std::string product_name, main_binary_name, version, identifier;
  MainWindowConfig main_window;
  PolicyDirectives policy;
  bool freeze_prototype = false;
  bool policy_modifiable = false;  // set means the shell adds no nonce or hash source
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bins;
  std::unordered_map<std::string, json::Value> plugins;
  PackageInfo package;
  AssetTable assets;
  PermissionAuthority permissions;
  const IconPixels* icon = nullptr;
};

// Built from the program's constants and the asset table; never fails in a correct build.
GeneratedContext build_app_context(AssetTable assets);

// Runs build_app_context on a thread of its own with an 8 MiB stack. Answers the context, or the
// text the start-up reports when the thread could not be made.
Result<GeneratedContext> build_app_context_on_own_thread(AssetTable assets);

}  // namespace korvel::app
