/*
 * Tracks the open detached windows and the list of their saved entries, and writes that list from
 * a thread of its own. Changes to entries are collected by label until merge_changes_into or
 * take_changes_as_merged takes them for a save; keep_changes puts them back. Requests to save
 * replace one another until run_saver picks up the latest and calls it with the file and the
 * folder's lock. Windows and turns, entries, the file path and the saver each have their own lock,
 * and no method here takes one of them while holding another, so callbacks run under a lock should
 * not call back into the same group.
 */
#include "app/state/detached_window_state.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/state/instance_runs.h"
#include "core/files/store_place.h"
#include "platform/threads.h"
#include "protocol/json/pretty_text.h"

namespace korvel::app {

DetachedWindowState::Admission DetachedWindowState::admit(const std::string& label,
                                                          const Context& context,
                                                          std::optional<std::size_t> cap) {
  std::lock_guard lock(windows_lock_);
  // Asked before the cap, so that a label already open is known even when the places are full; its
  // context is left as it was. Check and insertion share one lock, so two callers cannot both take
  // the last place.
  if (windows_.contains(label)) return Admission::known;
  if (cap && windows_.size() >= *cap) return Admission::full;
  windows_.emplace(label, context);
  ++openings_;
  return Admission::added;
}

std::size_t DetachedWindowState::open_count() const {
  std::lock_guard lock(windows_lock_);
  return windows_.size();
}

void DetachedWindowState::put(const std::string& label, const Context& context) {
  std::lock_guard lock(windows_lock_);
  // openings_ moves on when a label is added or taken out, not when an open one gets a new
  // context. labels_to_record compares it with the count last recorded to see whether there is
  // anything new.
  if (windows_.insert_or_assign(label, context).second) ++openings_;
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
  ++openings_;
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

std::optional<DetachedWindowState::OpenLabels> DetachedWindowState::labels_to_record(
    const std::function<bool(const Context&)>& kept) const {
  std::lock_guard lock(windows_lock_);
  // Nothing opened or closed since the last record, which differs from an answer with empty lines:
  // that one says the set changed and `kept` accepted none of it.
  if (recorded_as_of_ == openings_) return std::nullopt;
  OpenLabels open{openings_, {}};
  for (const auto& [label, context] : windows_) {
    if (!kept(context)) continue;
    open.lines += label;
    open.lines += '\n';
  }
  return open;
}

void DetachedWindowState::note_labels_recorded(std::uint64_t as_of, bool written) {
  std::lock_guard lock(windows_lock_);
  // The count the labels were read at, not the present one. If they were read at 7 and a window
  // opens during the write, openings_ is 8, and the next labels_to_record answers again.
  recorded_as_of_ = as_of;
  own_record_there_ = written;
}

bool DetachedWindowState::own_record_there() const {
  std::lock_guard lock(windows_lock_);
  return own_record_there_;
}

void DetachedWindowState::note_own_record_removed() {
  std::lock_guard lock(windows_lock_);
  own_record_there_ = false;
}

void DetachedWindowState::set_own_record_name(std::string name) {
  std::lock_guard lock(windows_lock_);
  own_record_name_ = std::move(name);
}

std::string DetachedWindowState::own_record_name() const {
  std::lock_guard lock(windows_lock_);
  return own_record_name_;
}

Result<DetachedWindowState::ChangeTurn> DetachedWindowState::take_change_turn(
    const std::string& label, std::uint64_t arrival, WaitScope& scope,
    TaskClock::time_point deadline) {
  std::unique_lock lock(windows_lock_);
  Turns& turns = turns_[label];  // stays where it is while others are added
  // Ordered by arrival, so the lowest number waiting goes first, whichever thread called first:
  // with 7 waiting, a 5 that comes before the turn is freed passes it. The element also keeps
  // forget_turns_of_gone from erasing `turns` while this call still refers to it.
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
  // A turn is given even to a change that comes too late; the caller learns it from the flag.
  // After 7 has had its turn, 5 is outdated and last_arrival stays 7.
  const bool outdated = arrival < turns.last_arrival;
  turns.last_arrival = std::max(turns.last_arrival, arrival);
  return ChangeTurn(*this, label, outdated);
}

DetachedWindowState::ChangeTurn::~ChangeTurn() {
  if (!state_) return;
  std::lock_guard lock(state_->windows_lock_);
  state_->turns_[label_].held = false;
  state_->forget_turns_of_gone(label_);
  // Waiters of every label share this one condition, so waking a single one could reach a window
  // whose turn was not freed.
  state_->turn_freed_.notify_all();
}

// Called with windows_lock_ held. Turns last while the window is open, a turn is held or someone
// waits; with them goes last_arrival, so a label opened again later starts without it.
void DetachedWindowState::forget_turns_of_gone(const std::string& label) {
  const auto it = turns_.find(label);
  if (it != turns_.end() && !it->second.held && it->second.waiting.empty() &&
      !windows_.contains(label)) {
    turns_.erase(it);
  }
}

DetachedWindowState::Entries DetachedWindowState::entries() const {
  std::lock_guard lock(entries_lock_);
  Entries out;
  out.reserve(entries_.size());
  for (const Kept& kept : entries_) out.push_back(kept.entry);
  return out;
}

void DetachedWindowState::index_entries() {
  entry_of_.clear();
  repeated_labels_ = false;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // emplace keeps the first entry of a repeated label, and that one is what lookups find. The
    // flag makes changes and removals go through the whole list instead of trusting the index.
    if (!entry_of_.emplace(it->entry.context.label, it).second) repeated_labels_ = true;
  }
}

template <typename Change>
void DetachedWindowState::each_entry_of(const std::string& label, Change change) {
  // The entry's text is made again at the next save.
  if (repeated_labels_) {
    for (Kept& kept : entries_) {
      if (kept.entry.context.label != label) continue;
      change(kept.entry);
      kept.text.reset();
    }
  } else if (auto it = entry_of_.find(label); it != entry_of_.end()) {
    change(it->second->entry);
    it->second->text.reset();
  }
}

void DetachedWindowState::replace_entries(Entries entries) {
  std::lock_guard lock(entries_lock_);
  entries_.clear();
  for (proto::TornOutEntry& e : entries) entries_.push_back({std::move(e), std::nullopt});
  // Clearing the list has left every iterator in the index dangling, so it is built anew before
  // the lock is left.
  index_entries();
}

void DetachedWindowState::upsert_entry(const Context& context,
                                       const std::optional<proto::WindowBounds>& bounds) {
  std::lock_guard lock(entries_lock_);
  note_change(context.label);
  if (auto it = entry_of_.find(context.label); it != entry_of_.end()) {
    it->second->entry.context = context;
    // Without bounds, those the entry already has stay.
    if (bounds) it->second->entry.bounds = bounds;
    it->second->text.reset();
    return;
  }
  entries_.push_back({{context, bounds}, std::nullopt});
  entry_of_.emplace(context.label, std::prev(entries_.end()));
}

bool DetachedWindowState::upsert_entry_unless_held(const Context& context) {
  {
    std::lock_guard lock(entries_lock_);
    const auto it = entry_of_.find(context.label);
    // With repeated labels the indexed entry does not speak for the others, so the context is then
    // treated as changed. False tells the caller that nothing was noted as a change.
    if (it != entry_of_.end() && !repeated_labels_ && it->second->entry.context == context) {
      return false;
    }
  }
  upsert_entry(context, std::nullopt);
  return true;
}

bool DetachedWindowState::has_changes() const {
  std::lock_guard lock(entries_lock_);
  return !changed_.empty();
}

// Called with entries_lock_ held. The label leaves changed_ when a save takes the changes, while
// its count keeps rising, which lets undo_change notice a change that a save has already taken.
void DetachedWindowState::note_change(const std::string& label) {
  changed_.insert(label);
  ++changes_of_[label];
}

DetachedWindowState::ChangeMark DetachedWindowState::mark_change(const std::string& label) const {
  std::lock_guard lock(entries_lock_);
  const auto count = changes_of_.find(label);
  return {label, changed_.contains(label), count == changes_of_.end() ? 0 : count->second,
          saves_written_};
}

// Expects a mark made before the change being undone. Undo::context puts back the context alone
// and keeps the present bounds; otherwise the whole entry is restored, or removed if there was
// none earlier. The undo itself is not counted as a change.
void DetachedWindowState::undo_change(const ChangeMark& mark,
                                      const std::optional<proto::TornOutEntry>& earlier, Undo how) {
  std::lock_guard lock(entries_lock_);
  const std::string& label = mark.label;
  const auto it = entry_of_.find(label);
  if (how == Undo::context) {
    if (earlier)
      each_entry_of(label, [&](proto::TornOutEntry& e) { e.context = earlier->context; });
  } else if (!earlier) {
    if (it != entry_of_.end()) {
      entry_of_.erase(it);
      entries_.remove_if([&](const Kept& kept) { return kept.entry.context.label == label; });
    }
  } else if (it != entry_of_.end()) {
    each_entry_of(label, [&](proto::TornOutEntry& e) { e = *earlier; });
  } else {
    // The entry was removed since, so it comes back at the end of the list, not in its former
    // place.
    entries_.push_back({*earlier, std::nullopt});
    entry_of_.emplace(label, std::prev(entries_.end()));
  }
  // The one change since the mark, undone, with no save that could have written it meanwhile.
  const bool as_before = changes_of_[label] == mark.changes + 1 && saves_written_ == mark.saves;
  // With a mark at 3 changes and the count now 4, nothing else happened and the label needs no
  // save. A count of 5, or a save written meanwhile, means the file may differ from what was
  // restored, so the label stays changed and the next save writes it.
  if (as_before && !mark.was_changed) {
    changed_.erase(label);
  } else {
    changed_.insert(label);
  }
}

void DetachedWindowState::change_entry(const std::string& label,
                                       const std::function<void(proto::TornOutEntry&)>& change) {
  std::lock_guard lock(entries_lock_);
  each_entry_of(label, change);
  note_change(label);
}

void DetachedWindowState::remove_entries(const std::string& label) {
  std::lock_guard lock(entries_lock_);
  // Noted even when no entry is kept here: the file may still hold one, and merge_changes_into
  // drops a file entry only for a label that is marked changed.
  note_change(label);
  auto it = entry_of_.find(label);
  if (it == entry_of_.end()) return;
  const EntryList::iterator entry = it->second;
  entry_of_.erase(it);
  if (repeated_labels_) {
    entries_.remove_if([&](const Kept& kept) { return kept.entry.context.label == label; });
  } else {
    entries_.erase(entry);
  }
}

void DetachedWindowState::read_entries(
    const std::function<void(const proto::TornOutEntry&)>& read) const {
  std::lock_guard lock(entries_lock_);
  for (const Kept& kept : entries_) read(kept.entry);
}

std::optional<proto::TornOutEntry> DetachedWindowState::entry_of(const std::string& label) const {
  std::lock_guard lock(entries_lock_);
  const auto found = entry_of_.find(label);
  if (found == entry_of_.end()) return std::nullopt;
  return found->second->entry;
}

std::map<std::string, StoreFileStamp, std::less<>> DetachedWindowState::held_record_stamps() const {
  std::map<std::string, StoreFileStamp, std::less<>> stamps;
  std::lock_guard lock(entries_lock_);
  for (const auto& [name, record] : held_records_) stamps.emplace(name, record.stamp);
  return stamps;
}

// `there` names the records that still exist and `read` brings those read anew. A record in
// `there` but not in `read` keeps what was known of it; one missing from `there` is dropped.
void DetachedWindowState::note_held_records(const std::set<std::string, std::less<>>& there,
                                            HeldRecords read) {
  std::lock_guard lock(entries_lock_);
  bool changed = !read.empty();
  for (auto it = held_records_.begin(); it != held_records_.end();) {
    if (there.contains(it->first)) {
      ++it;
    } else {
      it = held_records_.erase(it);
      changed = true;
    }
  }
  for (auto& [name, record] : read) held_records_.insert_or_assign(name, std::move(record));
  // The labels are indexed again only when a record changed: a look that found each as it was
  // costs what listing the folder does.
  if (!changed) return;
  held_by_.clear();
  for (const auto& [name, record] : held_records_) {
    for (const std::string& label : record.labels) held_by_[label].push_back(record.run);
  }
}

namespace {

// What the system said of each run asked about: whether it still runs.
using RunsAsked = std::vector<std::pair<files::RunIdentity, bool>>;

// Whether one of `runs` still runs: an instance that ended since (killed, it left its record)
// holds nothing. Each run is asked of the system once, however many labels it holds.
bool any_runs(const std::vector<files::RunIdentity>& runs, RunsAsked& asked) {
  return std::any_of(runs.begin(), runs.end(), [&](const files::RunIdentity& run) {
    const auto it = std::find_if(asked.begin(), asked.end(),
                                 [&](const auto& known) { return known.first == run; });
    if (it != asked.end()) return it->second;
    const bool running = !instance_has_ended(run);
    asked.emplace_back(run, running);
    return running;
  });
}

}  // namespace

std::set<std::string> DetachedWindowState::held_elsewhere() const {
  std::unordered_map<std::string, std::vector<files::RunIdentity>> held;
  {
    std::lock_guard lock(entries_lock_);
    // Copied so that the system is asked about the runs after the lock is left, and changes to
    // entries need not wait for its answers.
    held = held_by_;
  }
  RunsAsked running;
  std::set<std::string> labels;
  for (const auto& [label, runs] : held) {
    if (any_runs(runs, running)) labels.insert(label);
  }
  return labels;
}

bool DetachedWindowState::is_held_elsewhere(const std::string& label) const {
  std::vector<files::RunIdentity> runs;
  {
    std::lock_guard lock(entries_lock_);
    const auto it = held_by_.find(label);
    if (it == held_by_.end()) return false;
    runs = it->second;
  }
  RunsAsked running;
  return any_runs(runs, running);
}

std::set<std::string> DetachedWindowState::removed_but_held_elsewhere() const {
  std::vector<std::pair<std::string, std::vector<files::RunIdentity>>> removed;
  {
    std::lock_guard lock(entries_lock_);
    if (held_by_.empty()) return {};
    for (const std::string& label : changed_) {
      // A changed label without an entry was removed here. Passed to merge_changes_into, such
      // labels keep the file's entry, because another running instance still has the window.
      if (entry_of_.contains(label)) continue;
      if (const auto it = held_by_.find(label); it != held_by_.end()) {
        removed.emplace_back(label, it->second);
      }
    }
  }
  RunsAsked running;
  std::set<std::string> labels;
  for (const auto& [label, runs] : removed) {
    if (any_runs(runs, running)) labels.insert(label);
  }
  return labels;
}

// Keeps the file's order and takes this program's side only for changed labels. With A, B, C in
// the file, A changed, B removed and D added here, the result is the new A, C, D; if B is held
// elsewhere it stays between them. `labels` receives the changes taken, for keep_changes if the
// write then fails.
DetachedWindowState::Entries DetachedWindowState::merge_changes_into(
    Entries on_disk, std::vector<std::string>& labels,
    const std::set<std::string>& held_elsewhere) {
  std::lock_guard lock(entries_lock_);
  Entries merged;
  merged.reserve(on_disk.size() + entries_.size());
  std::unordered_set<std::string> placed;
  for (proto::TornOutEntry& e : on_disk) {
    const std::string& label = e.context.label;
    // Of entries repeated in the file, the first one counts.
    if (!placed.insert(label).second) continue;
    const bool removed_here = !entry_of_.contains(label);
    if (!changed_.contains(label) || (removed_here && held_elsewhere.contains(label))) {
      merged.push_back(std::move(e));
    } else if (auto it = entry_of_.find(label); it != entry_of_.end()) {
      merged.push_back(it->second->entry);
    }
  }
  // This program's new entries, in the order it made them.
  for (const Kept& kept : entries_) {
    const std::string& label = kept.entry.context.label;
    // An entry that is neither changed here nor in the file is left out: it was removed from the
    // file by someone else.
    if (changed_.contains(label) && placed.insert(label).second) merged.push_back(kept.entry);
  }
  labels.assign(changed_.begin(), changed_.end());
  // Emptied before anything is written, so a change made during the write is marked anew and
  // belongs to the next save.
  changed_.clear();
  entries_.clear();
  for (const proto::TornOutEntry& e : merged) entries_.push_back({e, std::nullopt});
  index_entries();
  return merged;
}

// Takes the changes without a list from the file, so entries_ and their finished texts stay as
// they are. That fits only when the file holds nothing entries_ lacks, as when file_is_as_written
// says so.
void DetachedWindowState::take_changes_as_merged(std::vector<std::string>& labels) {
  std::lock_guard lock(entries_lock_);
  labels.assign(changed_.begin(), changed_.end());
  changed_.clear();
}

std::string_view DetachedWindowState::list_text(const EntryText& compact) {
  std::lock_guard lock(entries_lock_);
  json::PrettyListText list(list_room_);
  for (Kept& kept : entries_) {
    // Only entries whose text was reset are formatted again; the rest reuse theirs. `compact` runs
    // with entries_lock_ held.
    if (!kept.text) kept.text = json::list_element_pretty(compact(kept.entry));
    list.add(*kept.text);
  }
  list.finish();
  // A view into list_room_, which the next call writes over, so it has to be used up before then.
  return list_room_;
}

void DetachedWindowState::note_written(std::optional<StoreFileStamp> stamp, bool saved) {
  std::lock_guard lock(entries_lock_);
  written_ = std::move(stamp);
  // Counted for undo_change: once a save is written, a change may be in the file, and undoing it
  // needs a save of its own. Without a stamp, file_is_as_written answers false until a later write
  // leaves one.
  if (saved) ++saves_written_;
}

bool DetachedWindowState::file_is_as_written(const StoreFileStamp& now) const {
  std::lock_guard lock(entries_lock_);
  return written_ && now.there && *written_ == now;
}

void DetachedWindowState::keep_changes(const std::vector<std::string>& labels) {
  std::lock_guard lock(entries_lock_);
  // No count is raised, as these are earlier changes returned to the set and not new ones.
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
// A save that worked for 50 ms is followed by a pause of 200 ms, so saving takes about a fifth of
// the time at most; below 25 ms of work kSaveSpacing decides.
constexpr int kSaveShare = 4;

}  // namespace

void DetachedWindowState::save(Write write) {
  {
    std::lock_guard lock(file_lock_);
    if (!file_) return;
  }
  std::lock_guard lock(save_lock_);
  if (saves_end_at_) return;
  // Replaces a write that has not begun. If requests 4, 5 and 6 come while the saver is busy, only
  // the write of 6 runs, and saves_done_ then goes to 6, which answers all three.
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
  // A wait that runs out does not withdraw the request; the saver may still carry it out.
  if (!saved_wake_.wait_until(
          lock, deadline, [&] { return saves_done_ >= asked; }, &scope)) {
    if (auto end = scope.end_error()) return std::move(*end);
    return Error{"the torn-out windows were not saved within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(most).count()) +
                 " s"};
  }
  // May be the outcome of a later save than the one asked for, if that finished before this thread
  // woke.
  return last_save_;
}

void DetachedWindowState::end_saves() {
  {
    std::lock_guard lock(save_lock_);
    // The first call's time stands, so a second call does not lengthen the share that lock_folder
    // allows.
    if (!saves_end_at_) saves_end_at_ = TaskClock::now();
    saver_wake_.notify_all();
  }
  // Joined after the lock is left, since the saver needs it to finish. The saver itself may not
  // join its own thread, which would fail.
  if (saver_.joinable() && saver_.get_id() != std::this_thread::get_id()) saver_.join();
}

DetachedWindowState::~DetachedWindowState() {
  // A std::thread destroyed while still joinable ends the program, so the saver is joined before
  // the members go.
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
    // Reached without a request only when the saves end. A request still waiting at that moment is
    // written first, and the loop returns on its next round.
    if (!save_asked_) return;
    if (next_save_at) {
      // Requests made during this pause replace the waiting one and are covered by it; the end of
      // the saves cuts the pause short.
      saver_wake_.wait_until(
          lock, *next_save_at, [&] { return saves_end_at_.has_value(); }, nullptr);
    }
    Write write = std::move(*save_asked_);
    save_asked_.reset();
    const std::uint64_t taken = saves_asked_;
    // Left during the write: lock_folder takes save_lock_ itself, and callers can ask for the next
    // save meanwhile. Their numbers are above `taken`, so they are not answered by this one.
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
    // An empty answer means another program holds the lock, and the loop tries again; an error
    // ends the attempt at once. The first try comes before any look at the deadline.
    if (*held) return std::move(**held);
    std::unique_lock lock(save_lock_);
    // With the wait begun at 0 s and the saves ended at 0.3 s, the deadline moves from 2 s to 0.8
    // s; ended at 1.8 s, it stays at 2 s.
    if (saves_end_at_) deadline = std::min(deadline, *saves_end_at_ + kEndLockWait);
    const TaskClock::time_point now = TaskClock::now();
    if (now >= deadline) {
      return files::settings_lock_kept(folder,
                                       std::chrono::ceil<std::chrono::milliseconds>(now - started));
    }
    // The end should cut a pause short once, so that the deadline is worked out again. If it was
    // already known, the condition stays false and the pause runs its length; otherwise the loop
    // would spin without pausing.
    const bool ending = saves_end_at_.has_value();
    saver_wake_.wait_until(
        lock, std::min(now + pause, deadline), [&] { return !ending && saves_end_at_.has_value(); },
        nullptr);
    pause = std::min<TaskClock::duration>(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace korvel::app
