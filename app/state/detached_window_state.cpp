#include "app/state/detached_window_state.h"

#include <utility>

namespace korvel::app {

bool DetachedWindowState::add_if_absent(const std::string& label, const Context& context) {
  std::lock_guard lock(windows_lock_);
  const bool known = windows_.contains(label);
  if (!known) windows_.emplace(label, context);
  return known;
}

void DetachedWindowState::put(const std::string& label, const Context& context) {
  std::lock_guard lock(windows_lock_);
  windows_.insert_or_assign(label, context);
}

std::optional<DetachedWindowState::Context> DetachedWindowState::find(
    const std::string& label) const {
  std::lock_guard lock(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

bool DetachedWindowState::contains(const std::string& label) const {
  std::lock_guard lock(windows_lock_);
  return windows_.contains(label);
}

std::optional<DetachedWindowState::Context> DetachedWindowState::take(const std::string& label) {
  std::lock_guard lock(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  auto context = std::move(it->second);
  windows_.erase(it);
  return context;
}

std::vector<DetachedWindowState::Context> DetachedWindowState::contexts() const {
  std::vector<Context> out;
  std::lock_guard lock(windows_lock_);
  for (const auto& [label, context] : windows_) out.push_back(context);
  return out;
}

std::vector<std::string> DetachedWindowState::labels() const {
  std::vector<std::string> out;
  std::lock_guard lock(windows_lock_);
  for (const auto& [label, context] : windows_) out.push_back(label);
  return out;
}

DetachedWindowState::Entries DetachedWindowState::entries() const {
  std::lock_guard lock(entries_lock_);
  return entries_;
}

void DetachedWindowState::replace_entries(Entries entries) {
  std::lock_guard lock(entries_lock_);
  entries_ = std::move(entries);
}

void DetachedWindowState::change_entries(const std::function<void(Entries&)>& change) {
  std::lock_guard lock(entries_lock_);
  change(entries_);
}

void DetachedWindowState::set_file(std::filesystem::path path) {
  std::lock_guard lock(file_lock_);
  file_ = std::move(path);
}

void DetachedWindowState::save(
    const std::function<void(const std::filesystem::path&, const Entries&)>& write) {
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(file_lock_);
    file = file_;
  }
  if (!file) return;
  const Entries entries = this->entries();
  std::lock_guard saving(save_lock_);
  write(*file, entries);
}

}  // namespace korvel::app
