/*
 * Keeps images and menu parts in one table under numeric ids, with a count per kind and a total of
 * image bytes beside it. Adding checks the kind's cap before anything changes, and closing takes
 * back what adding counted.
 */
#include "app/shell/plugins/plugin_state.h"

#include <algorithm>

namespace korvel::app {

namespace {

ResourceKind kind_of(const Resource& resource) {
  if (std::holds_alternative<Image>(resource)) return ResourceKind::image;
  const MenuNode& node = std::get<MenuNode>(resource);
  return node.kind == "Menu" || node.kind == "Submenu" ? ResourceKind::menu
                                                       : ResourceKind::menu_item;
}

std::size_t place_of(ResourceKind kind) {
  // The index found here serves both the caps and the held counts, so a kind needs its row in the
  // caps table: without one the result is one past the end.
  const auto* cap = std::find_if(std::begin(kResourceCaps), std::end(kResourceCaps),
                                 [&](const ResourceCap& c) { return c.kind == kind; });
  return static_cast<std::size_t>(cap - std::begin(kResourceCaps));
}

std::uint64_t bytes_of(const Resource& resource) {
  const Image* image = std::get_if<Image>(&resource);
  return image ? image->rgba.size() : 0;
}

}  // namespace

std::optional<std::string> PluginState::no_room_for(ResourceKind kind) const {
  const std::size_t place = place_of(kind);
  const ResourceCap& cap = kResourceCaps[place];
  // With a cap of 3, a count of 2 still has room and a count of 3 is refused.
  if (held_[place] < cap.most) return std::nullopt;
  return "the page holds " + std::to_string(cap.most) + " " + std::string(cap.name) +
         ": close one first";
}

Result<std::uint32_t> PluginState::add(Resource resource) {
  const ResourceKind kind = kind_of(resource);
  if (auto full = no_room_for(kind)) return Error{std::move(*full)};
  // Ids are never 0 and, once the count wraps, never one still held.
  while (next_resource_ == 0 || resources_.contains(next_resource_)) ++next_resource_;
  const std::uint32_t rid = next_resource_++;
  // Measured before the move below, which may leave the pixels empty.
  image_bytes_ += bytes_of(resource);
  resources_.emplace(rid, std::move(resource));
  ++held_[place_of(kind)];
  return rid;
}

bool PluginState::close(std::uint32_t rid) {
  const auto held = resources_.find(rid);
  if (held == resources_.end()) return false;
  // Both totals read the resource, so they are settled before the erase destroys it.
  image_bytes_ -= bytes_of(held->second);
  --held_[place_of(kind_of(held->second))];
  resources_.erase(held);
  return true;
}

}  // namespace korvel::app
