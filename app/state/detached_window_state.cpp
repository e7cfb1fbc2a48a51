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

void DetachedWindowState::change_entry(const std::string& label,
                                       const std::function<void(Entries&)>& change) {
  std::lock_guard lock(entries_lock_);
  change(entries_);
  changed_.insert(label);
}

void DetachedWindowState::read_entries(const std::function<void(const Entries&)>& read) const {
  std::lock_guard lock(entries_lock_);
  read(entries_);
}

DetachedWindowState::Entries DetachedWindowState::merge_changes_into(
    Entries on_disk, std::vector<std::string>& labels) {
  std::lock_guard lock(entries_lock_);
  std::unordered_map<std::string, const proto::TornOutEntry*> ours;
  for (const proto::TornOutEntry& e : entries_) ours.emplace(e.context.label, &e);
  Entries merged;
  std::unordered_set<std::string> placed;
  for (proto::TornOutEntry& e : on_disk) {
    const std::string& label = e.context.label;
    if (!placed.insert(label).second) continue;
    if (!changed_.contains(label)) {
      merged.push_back(std::move(e));
    } else if (auto it = ours.find(label); it != ours.end()) {
      merged.push_back(*it->second);
    }
  }
  // This program's new entries, in the order it made them.
  for (const proto::TornOutEntry& e : entries_) {
    if (changed_.contains(e.context.label) && placed.insert(e.context.label).second) {
      merged.push_back(e);
    }
  }
  labels.assign(changed_.begin(), changed_.end());
  changed_.clear();
  entries_ = merged;
  return merged;
}

void DetachedWindowState::keep_changes(const std::vector<std::string>& labels) {
  std::lock_guard lock(entries_lock_);
  changed_.insert(labels.begin(), labels.end());
}

void DetachedWindowState::set_file(std::filesystem::path path) {
  std::lock_guard lock(file_lock_);
  file_ = std::move(path);
}

void DetachedWindowState::save(const std::function<void(const std::filesystem::path&)>& write) {
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(file_lock_);
    file = file_;
  }
  if (!file) return;
  {
    std::lock_guard lock(save_lock_);
    save_asked_ = true;
    if (saving_) return;
    saving_ = true;
  }
  for (;;) {
    {
      std::lock_guard lock(save_lock_);
      if (!save_asked_) {
        saving_ = false;
        return;
      }
      save_asked_ = false;
    }
    write(*file);
  }
}

}  // namespace korvel::app
