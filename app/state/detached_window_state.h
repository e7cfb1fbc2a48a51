#pragma once

// The detached windows open in this run, by label, and the torn-out workspace windows
// remembered across runs with the file they are saved in.

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/stores/store_file_stamp.h"
#include "app/waits/task_wait.h"
#include "app/waits/wait_scope.h"
#include "core/files/run_identity.h"
#include "core/files/settings_lock.h"
#include "core/result/result.h"
#include "protocol/app_files.h"

namespace korvel::app {

class DetachedWindowState {
 public:
  using Context = proto::DetachedWindowContext;
  using Entries = std::vector<proto::TornOutEntry>;

  // Records the window unless its label is known, or unless `cap` windows are recorded already.
  enum class Admission { known, added, full };
  Admission admit(const std::string& label, const Context& context, std::optional<std::size_t> cap);
  std::size_t open_count() const;
  void put(const std::string& label, const Context& context);
  // As `put`, for a window still recorded; one that went away meanwhile stays away.
  void replace_if_open(const std::string& label, const Context& context);
  std::optional<Context> find(const std::string& label) const;
  bool contains(const std::string& label) const;
  std::optional<Context> take(const std::string& label);
  std::vector<Context> contexts() const;
  std::vector<std::string> labels() const;
  // The labels of the open windows `kept` takes, one a line, with the count of openings and
  // closings they are as of, when windows were opened or went away since the count noted last
  // (note_labels_recorded); none when the open windows are the ones recorded then.
  struct OpenLabels {
    std::uint64_t as_of = 0;
    std::string lines;
  };
  std::optional<OpenLabels> labels_to_record(const std::function<bool(const Context&)>& kept) const;
  // The open windows as of `as_of` are recorded: in a record of this instance's (`written`), or by
  // none, when it holds none open.
  void note_labels_recorded(std::uint64_t as_of, bool written);
  // Whether this instance's record of the windows it holds open is there, as it last wrote it;
  // note_own_record_removed once the end removed it.
  bool own_record_there() const;
  void note_own_record_removed();
  // The name of this instance's record, made from its run once at the start and kept for the run,
  // whatever the system says of the run later.
  void set_own_record_name(std::string name);
  std::string own_record_name() const;

  // The changes commands make to one window (a new state, a move back) take turns, in the order
  // the commands were read: a change waits while another of the window has its turn, and of
  // those waiting the one read first goes next. A turn is held until its change has been saved
  // and told, whatever its end, so the window, its entry and what was told of it last agree.
  class ChangeTurn {
   public:
    ChangeTurn(ChangeTurn&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)),
          label_(std::move(other.label_)),
          outdated_(other.outdated_) {}
    ChangeTurn(const ChangeTurn&) = delete;
    ChangeTurn& operator=(const ChangeTurn&) = delete;
    ChangeTurn& operator=(ChangeTurn&&) = delete;
    ~ChangeTurn();
    // Whether a change of the window read after this one has had its turn already.
    bool outdated() const { return outdated_; }

   private:
    friend class DetachedWindowState;
    ChangeTurn(DetachedWindowState& state, std::string label, bool outdated)
        : state_(&state), label_(std::move(label)), outdated_(outdated) {}
    DetachedWindowState* state_;
    std::string label_;
    bool outdated_;
  };
  // The turn of the change read as `arrival` (waited for in `scope`, until `deadline`), or why it
  // was not had: the scope's end, or the deadline.
  Result<ChangeTurn> take_change_turn(const std::string& label, std::uint64_t arrival,
                                      WaitScope& scope, TaskClock::time_point deadline);

  Entries entries() const;
  void replace_entries(Entries entries);
  // Each change below is of the entry of one label, found by the label: the label is this
  // program's change until a save has merged it into the file.
  // The entry of the context's label takes the context (and the bounds, when given); a label with
  // none gets a new entry at the end.
  void upsert_entry(const Context& context, const std::optional<proto::WindowBounds>& bounds);
  // The same for an entry that is missing or holds another context; false (nothing changed) where
  // the entry holds the context already.
  bool upsert_entry_unless_held(const Context& context);
  // Whether an entry changed (or went) since the last save merged the changes.
  bool has_changes() const;
  // Where the entry of one label stood before a change a command makes and waits to be saved: a
  // change whose save failed is undone from it (undo_change) as if it had never been made.
  struct ChangeMark {
    std::string label;
    bool was_changed = false;   // the label had changes of its own to save already
    std::uint64_t changes = 0;  // the label's changes made so far in the run
    std::uint64_t saves = 0;    // the saves made so far in the run
  };
  ChangeMark mark_change(const std::string& label) const;
  // How the entry is put back: whole as `earlier` was (none: no entry), or its context alone (a
  // move of the window meanwhile is kept).
  enum class Undo { whole, context };
  // Undoes the one change made to the label since `mark`, whose save failed: the entry is put
  // back from `earlier`. Where nothing else changed the label and no save was made since the
  // mark, the file holds the label as it was, and the label has no change to save but those it
  // had before; otherwise it is saved again with the next save.
  void undo_change(const ChangeMark& mark, const std::optional<proto::TornOutEntry>& earlier,
                   Undo how);
  // Changes the entry of `label` through `change`, if it has one.
  void change_entry(const std::string& label,
                    const std::function<void(proto::TornOutEntry&)>& change);
  void remove_entries(const std::string& label);
  // Looks at the entries, in their order, without changing them.
  void read_entries(const std::function<void(const proto::TornOutEntry&)>& read) const;
  // The first entry of `label`, if it has one.
  std::optional<proto::TornOutEntry> entry_of(const std::string& label) const;

  // The file's entries with this program's changes since the last save merged in, by label: a
  // label it changed has its entry (or its absence) here, every other label the file's. The
  // merged list becomes the entries; `labels` receives the changes merged, which are forgotten
  // until `keep_changes` brings them back after a save that failed.
  // A label this program removed that another running instance holds open (`held_elsewhere`)
  // keeps the file's entry: that instance's window is still open.
  Entries merge_changes_into(Entries on_disk, std::vector<std::string>& labels,
                             const std::set<std::string>& held_elsewhere = {});
  // The same merge into a file that holds the list as this program last wrote it
  // (file_is_as_written): the entries as they are now are the merge, and no entry is read or
  // copied. Not for a removal of a label another instance holds open
  // (removed_but_held_elsewhere), whose entry the file keeps.
  void take_changes_as_merged(std::vector<std::string>& labels);
  void keep_changes(const std::vector<std::string>& labels);
  // The list's text for the file, the entries in their order, as the saver alone asks for it:
  // each entry's text (its compact text from `compact`, indented as an element of the list) is
  // made at the first save after the entry changed and kept until it changes again, so a save
  // makes the texts of the entries changed since the last; the list is made in the room of the
  // last one, kept for the next. The text holds until the next call.
  using EntryText = std::function<std::string(const proto::TornOutEntry&)>;
  std::string_view list_text(const EntryText& compact);
  // The file as this program's last write left it, its stamp taken under the folder's lock; none
  // before the first write of the run, or after one that failed.
  // `saved`: the write held the changes merged (a write that failed holds none).
  void note_written(std::optional<StoreFileStamp> stamp, bool saved);
  // Whether the file at `now` is as this program's last write left it: no other instance (nor
  // the user) has written it since.
  bool file_is_as_written(const StoreFileStamp& now) const;

  // The records other running instances of the account keep of the torn-out windows they hold
  // open, as the last look at them found each, by the record's name: a record whose stamp has
  // not moved since holds what it held, and is not read again.
  struct HeldRecord {
    files::RunIdentity run{};
    StoreFileStamp stamp;
    std::vector<std::string> labels;
  };
  using HeldRecords = std::map<std::string, HeldRecord, std::less<>>;
  std::map<std::string, StoreFileStamp, std::less<>> held_record_stamps() const;
  // What a look found: `there` names every record there now (the others are gone), `read` holds
  // those read again.
  void note_held_records(const std::set<std::string, std::less<>>& there, HeldRecords read);
  // The labels held open by another instance whose process still runs, as the system says now.
  std::set<std::string> held_elsewhere() const;
  bool is_held_elsewhere(const std::string& label) const;
  // The labels removed here since the last merge that another running instance holds open:
  // their entries stay in the file (merge_changes_into keeps them).
  std::set<std::string> removed_but_held_elsewhere() const;
  // Whether the remembered windows were restored already; the first call marks them so.
  bool mark_restored() { return restored_.exchange(true); }

  void set_file(std::filesystem::path path);
  std::optional<std::filesystem::path> file() const;
  // A save: the file, and the folder's lock taken for it (or why it could not be had).
  // Its result is the save's: a failure in the store's words.
  using Write =
      std::function<Status<>(const std::filesystem::path& file, Result<files::SettingsLock> lock)>;
  // Asks the saver, the state's own thread (started at the first save), to take the folder's
  // lock and hand it and the file to `write`; the caller never waits for the lock or the file.
  // A save asked for while another is under way, or soon after one, is left to the saver's next
  // round, which makes the latest one asked: the next save comes at least a tenth of a second
  // after the last, and after four times the work that one took (the saver's own time at work:
  // neither another program's hold of the lock nor a sleep of the program's counts), so a burst
  // of changes is saved a few times, not once per change, whatever the list's length, and the
  // first save after a wake comes within the usual delay. Without a file, or once the saves have
  // ended, nothing is saved.
  void save(Write write);
  // As `save`, and waits (a task wait in `scope`, at most `most`) until a round of the saver that
  // began after it was asked has ended: its result is that round's, or a later one's, which holds
  // the same changes. Without a file the answer is a success (there is nothing to save to).
  Status<> save_and_wait(Write write, WaitScope& scope, TaskClock::duration most);
  // Makes the save asked for last, then ends the saver; later saves are not made. Another program
  // that keeps the folder's lock is waited for at most half a second from here, so that the
  // program's end is never held up by it for longer.
  void end_saves();
  ~DetachedWindowState();

 private:
  Result<files::SettingsLock> lock_folder(const std::filesystem::path& folder);
  void run_saver();

 private:
  mutable std::mutex windows_lock_;
  std::unordered_map<std::string, Context> windows_;
  // Under windows_lock_: the openings and closings of windows so far, and the count as of which
  // the open ones were last recorded.
  std::uint64_t openings_ = 0;
  std::optional<std::uint64_t> recorded_as_of_;
  bool own_record_there_ = false;  // under windows_lock_
  std::string own_record_name_;    // under windows_lock_
  // The change turns of each window a command changed, under windows_lock_.
  struct Turns {
    bool held = false;
    std::uint64_t last_arrival = 0;
    std::multiset<std::uint64_t> waiting;
  };
  std::unordered_map<std::string, Turns> turns_;
  TaskCondition turn_freed_;
  // The turns of a window no longer recorded, once none holds or waits for one: a change that
  // comes later finds no window, and one of a window recorded again starts anew.
  void forget_turns_of_gone(const std::string& label);  // under windows_lock_
  // The entries in the file's order, each found by its label: an open, a change or a removal
  // costs the same however many windows are remembered. Each keeps its text in the file from
  // the save after its last change.
  struct Kept {
    proto::TornOutEntry entry;
    std::optional<std::string> text;
  };
  using EntryList = std::list<Kept>;
  void index_entries();
  template <typename Change>
  void each_entry_of(const std::string& label, Change change);

  mutable std::mutex entries_lock_;
  EntryList entries_;
  std::unordered_map<std::string, EntryList::iterator> entry_of_;  // the first entry of a label
  // A file edited by hand may hold a label twice until a save merges them: a change is then made
  // to each of its entries, as the file holds them.
  bool repeated_labels_ = false;
  mutable std::mutex file_lock_;
  std::optional<std::filesystem::path> file_;
  std::unordered_set<std::string> changed_;  // under entries_lock_
  // Under entries_lock_: the changes made to each label in the run, and the saves written.
  std::unordered_map<std::string, std::uint64_t> changes_of_;
  std::uint64_t saves_written_ = 0;
  void note_change(const std::string& label);  // under entries_lock_
  std::optional<StoreFileStamp> written_;      // under entries_lock_
  std::string list_room_;                      // under entries_lock_
  HeldRecords held_records_;                   // under entries_lock_
  // Under entries_lock_: the runs whose records hold each label, from held_records_.
  std::unordered_map<std::string, std::vector<files::RunIdentity>> held_by_;
  std::mutex save_lock_;
  TaskCondition saver_wake_;         // under save_lock_: a save asked for, or the saves' end
  std::optional<Write> save_asked_;  // under save_lock_
  // The saves asked for, the ones a finished round took in, and the latest round's result; the
  // waiters of save_and_wait are woken by saved_wake_.
  std::uint64_t saves_asked_ = 0;  // under save_lock_
  std::uint64_t saves_done_ = 0;   // under save_lock_
  Status<> last_save_ = Unit{};    // under save_lock_
  TaskCondition saved_wake_;
  std::optional<TaskClock::time_point> saves_end_at_;  // under save_lock_
  std::thread saver_;
  std::atomic<bool> restored_{false};
};

}  // namespace korvel::app
