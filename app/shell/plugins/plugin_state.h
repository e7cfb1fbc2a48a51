#pragma once

// What the shell's plugins keep between calls: the resources the page holds by id (images and
// menus, released with "plugin:resources|close"), the deep links the application was opened
// with, the registered global shortcuts and the notifications shown. One lock guards it all;
// bodies hold it only while they read or change it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

// What a page keeps at once, refused past it until it lets one go: notification channels by
// number (each text of one a line, a whole channel a few lines), images by number and pixels,
// menus (a submenu is one) and menu items by number, a menu's items, and the windows given a menu.
inline constexpr std::size_t kMaxChannels = 256;
inline constexpr std::size_t kChannelTextBytes = 1024;
inline constexpr std::size_t kChannelBytes = 16 * 1024;
inline constexpr std::uint64_t kMaxImageBytesHeld = std::uint64_t{128} << 20;
inline constexpr std::size_t kMaxItemsInMenu = 4096;
inline constexpr std::size_t kMaxWindowMenus = 256;

// The kinds of resource the page holds by id, each to its cap.
enum class ResourceKind : std::uint8_t { image, menu, menu_item };

struct ResourceCap {
  ResourceKind kind;
  std::size_t most;
  std::string_view name;  // the kind's name in a refusal: "the page holds 256 images: ..."
};

inline constexpr ResourceCap kResourceCaps[] = {
    {ResourceKind::image, 256, "images"},
    {ResourceKind::menu, 1024, "menus"},
    {ResourceKind::menu_item, 16384, "menu items"},
};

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
  std::uint64_t next_menu_id = 1;
  std::optional<std::uint32_t> app_menu;
  std::map<std::string, std::uint32_t> window_menus;  // by window label

  std::optional<std::vector<std::string>> deep_links;  // the latest the application was opened with
  std::set<std::string> shortcuts;                     // normalised accelerators
  std::vector<ShownNotification> notifications;
  std::map<std::string, json::Value> channels;  // notification channels by id
  json::Value action_types;

  // Why one more resource of the kind would pass what the page holds, if it would.
  std::optional<std::string> no_room_for(ResourceKind kind) const;
  // Holds the resource under an id no other holds, unless its kind is at its cap.
  Result<std::uint32_t> add(Resource resource);
  // Lets the resource go; false when none has that id.
  bool close(std::uint32_t rid);
  // The bytes of every image held.
  std::uint64_t image_bytes() const { return image_bytes_; }

  template <class T>
  T* get(std::uint32_t rid) {
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::get_if<T>(&it->second);
  }

 private:
  std::map<std::uint32_t, Resource> resources_;
  std::uint32_t next_resource_ = 1;
  std::array<std::size_t, std::size(kResourceCaps)> held_{};
  std::uint64_t image_bytes_ = 0;
};

}  // namespace korvel::app
