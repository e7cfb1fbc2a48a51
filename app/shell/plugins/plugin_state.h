#pragma once

// What the shell's plugins keep between calls: the resources the page holds by id (images and
// menus, released with "plugin:resources|close"), the deep links the application was opened
// with, the registered global shortcuts and the notifications shown. One lock guards it all;
// bodies hold it only while they read or change it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json/value.h"

namespace korvel::app {

// What a page keeps at once, refused past it until it lets one go: notification channels by
// number (each text of one a line, a whole channel a few lines), images by number and pixels.
inline constexpr std::size_t kMaxChannels = 256;
inline constexpr std::size_t kChannelTextBytes = 1024;
inline constexpr std::size_t kChannelBytes = 16 * 1024;
inline constexpr std::size_t kMaxImagesHeld = 256;
inline constexpr std::uint64_t kMaxImageBytesHeld = std::uint64_t{128} << 20;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::string rgba;  // four bytes a pixel, rows top to bottom
};

// A menu, a submenu or one of the kinds of item, as the page's menu calls build it.
struct MenuNode {
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined"
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<std::string> predefined;  // what a predefined item does ("Copy", "Separator")
  json::Value icon;
  std::vector<std::uint32_t> items;  // children by resource id
};

using Resource = std::variant<Image, MenuNode>;

struct ShownNotification {
  std::int64_t id = 0;
  std::string title, body;
};

class PluginState {
 public:
  std::mutex mutex;
  std::map<std::uint32_t, Resource> resources;
  std::uint32_t next_resource = 1;
  std::uint64_t next_menu_id = 1;
  std::optional<std::uint32_t> app_menu;
  std::map<std::string, std::uint32_t> window_menus;  // by window label

  std::optional<std::vector<std::string>> deep_links;  // the latest the application was opened with
  std::set<std::string> shortcuts;                     // normalised accelerators
  std::vector<ShownNotification> notifications;
  std::map<std::string, json::Value> channels;  // notification channels by id
  json::Value action_types;

  std::uint32_t add(Resource resource) {
    const std::uint32_t rid = next_resource++;
    resources.emplace(rid, std::move(resource));
    return rid;
  }
  template <class T>
  T* get(std::uint32_t rid) {
    auto it = resources.find(rid);
    return it == resources.end() ? nullptr : std::get_if<T>(&it->second);
  }
};

}  // namespace korvel::app
