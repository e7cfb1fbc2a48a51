#include "app/state/detached_window_state.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/files/run_temporary.h"
#include "core/files/store_place.h"
#include "platform/threads.h"

namespace korvel::app {

DetachedWindowState::Admission DetachedWindowState::admit(const std::string& label,
                                                          const Context& context,
                                                          std::optional<std::size_t> cap) {
  std::lock_guard lock(windows_lock_);
  if (windows_.contains(label)) return Admission::known;
  if (cap && windows_.size() >= *cap) return Admission::full;
  windows_.emplace(label, context);
  return Admission::added;
}

std::size_t DetachedWindowState::open_count() const {
  std::lock_guard lock(windows_lock_);
  return windows_.size();
}

void DetachedWindowState::put(const std::string& label, const Context& context) {
  std::lock_guard lock(windows_lock_);
  windows_.insert_or_assign(label, context);
}

void DetachedWindowState::replace_if_open(const std::string& label, const Context& context) {
  std::lock_guard lock(windows_lock_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second = context;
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
  forget_turns_of_gone(label);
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

Result<DetachedWindowState::ChangeTurn> DetachedWindowState::take_change_turn(
    const std::string& label, std::uint64_t arrival, WaitScope& scope,
    TaskClock::time_point deadline) {
  std::unique_lock lock(windows_lock_);
  Turns& turns = turns_[label];  // stays where it is while others are added
  const auto waiting = turns.waiting.insert(arrival);
  const bool had = turn_freed_.wait_until(
      lock, deadline, [&] { return !turns.held && turns.waiting.begin() == waiting; }, &scope);
  turns.waiting.erase(waiting);
  if (!had) {
    // The next in line may go.
    turn_freed_.notify_all();
    if (auto end = scope.end_error()) return std::move(*end);
    return Error{"an earlier change of this window was not saved in time"};
  }
  turns.held = true;
  const bool outdated = arrival < turns.last_arrival;
  turns.last_arrival = std::max(turns.last_arrival, arrival);
  return ChangeTurn(*this, label, outdated);
}

DetachedWindowState::ChangeTurn::~ChangeTurn() {
  if (!state_) return;
  std::lock_guard lock(state_->windows_lock_);
  state_->turns_[label_].held = false;
  state_->forget_turns_of_gone(label_);
  state_->turn_freed_.notify_all();
}

void DetachedWindowState::forget_turns_of_gone(const std::string& label) {
  const auto it = turns_.find(label);
  if (it != turns_.end() && !it->second.held && it->second.waiting.empty() &&
      !windows_.contains(label)) {
    turns_.erase(it);
  }
}

DetachedWindowState::Entries DetachedWindowState::entries() const {
  std::lock_guard lock(entries_lock_);
  return Entries(entries_.begin(), entries_.end());
}

void DetachedWindowState::index_entries() {
  entry_of_.clear();
  repeated_labels_ = false;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!entry_of_.emplace(it->context.label, it).second) repeated_labels_ = true;
  }
}

template <typename Change>
void DetachedWindowState::each_entry_of(const std::string& label, Change change) {
  if (repeated_labels_) {
    for (proto::TornOutEntry& e : entries_) {
      if (e.context.label == label) change(e);
    }
  } else if (auto it = entry_of_.find(label); it != entry_of_.end()) {
    change(*it->second);
  }
}

void DetachedWindowState::replace_entries(Entries entries) {
  std::lock_guard lock(entries_lock_);
  entries_.assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  index_entries();
}

void DetachedWindowState::upsert_entry(const Context& context,
                                       const std::optional<proto::WindowBounds>& bounds) {
  std::lock_guard lock(entries_lock_);
  changed_.insert(context.label);
  if (auto it = entry_of_.find(context.label); it != entry_of_.end()) {
    it->second->context = context;
    if (bounds) it->second->bounds = bounds;
    return;
  }
  entries_.push_back({context, bounds});
  entry_of_.emplace(context.label, std::prev(entries_.end()));
}

void DetachedWindowState::change_entry(const std::string& label,
                                       const std::function<void(proto::TornOutEntry&)>& change) {
  std::lock_guard lock(entries_lock_);
  each_entry_of(label, change);
  changed_.insert(label);
}

void DetachedWindowState::remove_entries(const std::string& label) {
  std::lock_guard lock(entries_lock_);
  changed_.insert(label);
  auto it = entry_of_.find(label);
  if (it == entry_of_.end()) return;
  const EntryList::iterator entry = it->second;
  entry_of_.erase(it);
  if (repeated_labels_) {
    entries_.remove_if([&](const proto::TornOutEntry& e) { return e.context.label == label; });
  } else {
    entries_.erase(entry);
  }
}

void DetachedWindowState::read_entries(
    const std::function<void(const proto::TornOutEntry&)>& read) const {
  std::lock_guard lock(entries_lock_);
  for (const proto::TornOutEntry& e : entries_) read(e);
}

std::optional<proto::TornOutEntry> DetachedWindowState::entry_of(const std::string& label) const {
  std::lock_guard lock(entries_lock_);
  const auto found = entry_of_.find(label);
  if (found == entry_of_.end()) return std::nullopt;
  return *found->second;
}

void DetachedWindowState::note_held_elsewhere(HeldElsewhere held) {
  std::lock_guard lock(entries_lock_);
  held_elsewhere_ = std::move(held);
}

std::set<std::string> DetachedWindowState::held_elsewhere() const {
  HeldElsewhere held;
  {
    std::lock_guard lock(entries_lock_);
    held = held_elsewhere_;
  }
  // An instance that ended since (killed, it left its record) holds nothing.
  std::set<std::string> labels;
  for (const auto& [label, runs] : held) {
    if (std::any_of(runs.begin(), runs.end(),
                    [](files::ProcessId run) { return !files::run_has_ended(run); })) {
      labels.insert(label);
    }
  }
  return labels;
}

DetachedWindowState::Entries DetachedWindowState::merge_changes_into(
    Entries on_disk, std::vector<std::string>& labels,
    const std::set<std::string>& held_elsewhere) {
  std::lock_guard lock(entries_lock_);
  Entries merged;
  merged.reserve(on_disk.size() + entries_.size());
  std::unordered_set<std::string> placed;
  for (proto::TornOutEntry& e : on_disk) {
    const std::string& label = e.context.label;
    if (!placed.insert(label).second) continue;
    const bool removed_here = !entry_of_.contains(label);
    if (!changed_.contains(label) || (removed_here && held_elsewhere.contains(label))) {
      merged.push_back(std::move(e));
    } else if (auto it = entry_of_.find(label); it != entry_of_.end()) {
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
  entries_.assign(merged.begin(), merged.end());
  index_entries();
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

std::optional<std::filesystem::path> DetachedWindowState::file() const {
  std::lock_guard lock(file_lock_);
  return file_;
}

namespace {

// How long a save waits for another program that changes a file of the folder; once the saves
// end, for at most the end's share.
constexpr std::chrono::seconds kSaveLockWait{2};
constexpr std::chrono::milliseconds kEndLockWait{500};
// A save rewrites the whole list: after one, the next waits at least this long, and four times
// the work the last took, so that a burst of changes is saved a few times whatever the list's
// length, and the saves take a small share of the time however long the list is.
constexpr std::chrono::milliseconds kSaveSpacing{100};
constexpr int kSaveShare = 4;

}  // namespace

void DetachedWindowState::save(Write write) {
  {
    std::lock_guard lock(file_lock_);
    if (!file_) return;
  }
  std::lock_guard lock(save_lock_);
  if (saves_end_at_) return;
  save_asked_ = std::move(write);
  ++saves_asked_;
  if (!saver_.joinable()) saver_ = std::thread([this] { run_saver(); });
  saver_wake_.notify_all();
}

Status<> DetachedWindowState::save_and_wait(Write write, WaitScope& scope,
                                            TaskClock::duration most) {
  const TaskClock::time_point deadline = TaskClock::now() + most;
  std::unique_lock lock(save_lock_);
  if (saves_end_at_) return application_closing_error();
  save_asked_ = std::move(write);
  const std::uint64_t asked = ++saves_asked_;
  if (!saver_.joinable()) saver_ = std::thread([this] { run_saver(); });
  saver_wake_.notify_all();
  if (!saved_wake_.wait_until(
          lock, deadline, [&] { return saves_done_ >= asked; }, &scope)) {
    if (auto end = scope.end_error()) return std::move(*end);
    return Error{"the torn-out windows were not saved within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(most).count()) +
                 " s"};
  }
  return last_save_;
}

void DetachedWindowState::end_saves() {
  {
    std::lock_guard lock(save_lock_);
    if (!saves_end_at_) saves_end_at_ = TaskClock::now();
    saver_wake_.notify_all();
  }
  if (saver_.joinable() && saver_.get_id() != std::this_thread::get_id()) saver_.join();
}

DetachedWindowState::~DetachedWindowState() {
  end_saves();
}

void DetachedWindowState::run_saver() {
  std::unique_lock lock(save_lock_);
  std::optional<TaskClock::time_point> next_save_at;
  for (;;) {
    // The saver's own waits, for work and for the next save's time, are ended by its owner's
    // end_saves: they are handed no scope.
    saver_wake_.wait(
        lock, [&] { return save_asked_ || saves_end_at_; }, nullptr);
    if (!save_asked_) return;
    if (next_save_at) {
      saver_wake_.wait_until(
          lock, *next_save_at, [&] { return saves_end_at_.has_value(); }, nullptr);
    }
    Write write = std::move(*save_asked_);
    save_asked_.reset();
    const std::uint64_t taken = saves_asked_;
    lock.unlock();
    std::optional<std::filesystem::path> file;
    {
      std::lock_guard file_lock(file_lock_);
      file = file_;
    }
    // Measured as the saver thread's own time at work: what the steady clock would count besides
    // (another program holding the folder's lock, the program stopped as a laptop sleeps) is no
    // work of the save's, and pacing by it would hold the next save back for minutes.
    const std::chrono::nanoseconds began = platform::this_thread_work_time();
    Status<> saved = Unit{};
    if (file)
      saved = write(*file, lock_folder(file->has_parent_path() ? file->parent_path()
                                                               : std::filesystem::path(".")));
    const std::chrono::nanoseconds worked = platform::this_thread_work_time() - began;
    next_save_at =
        TaskClock::now() +
        std::max<TaskClock::duration>(
            kSaveSpacing, std::chrono::duration_cast<TaskClock::duration>(worked * kSaveShare));
    lock.lock();
    saves_done_ = taken;
    last_save_ = std::move(saved);
    saved_wake_.notify_all();
  }
}

Result<files::SettingsLock> DetachedWindowState::lock_folder(const std::filesystem::path& folder) {
  // Reached as the stores reach it: a folder another account may change gets no lock file.
  if (auto opened = files::open_store_folder(folder, files::StoreTrust::owner_only,
                                             files::StoreFolderMissing::made);
      !opened) {
    return std::move(opened).error();
  }
  // Tried, not waited for in the kernel, so that the saves' end can cut the wait short. The
  // pause doubles up to a tenth of a second.
  const TaskClock::time_point started = TaskClock::now();
  TaskClock::time_point deadline = started + kSaveLockWait;
  TaskClock::duration pause = std::chrono::milliseconds(5);
  for (;;) {
    auto held = files::try_lock_settings_folder(folder);
    if (!held) return std::move(held.error());
    if (*held) return std::move(**held);
    std::unique_lock lock(save_lock_);
    if (saves_end_at_) deadline = std::min(deadline, *saves_end_at_ + kEndLockWait);
    const TaskClock::time_point now = TaskClock::now();
    if (now >= deadline) {
      return files::settings_lock_kept(folder,
                                       std::chrono::ceil<std::chrono::milliseconds>(now - started));
    }
    const bool ending = saves_end_at_.has_value();
    saver_wake_.wait_until(
        lock, std::min(now + pause, deadline), [&] { return !ending && saves_end_at_.has_value(); },
        nullptr);
    pause = std::min<TaskClock::duration>(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace korvel::app
