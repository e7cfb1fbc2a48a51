#pragma once

// The detached windows open in this run, by label, and the torn-out workspace windows
// remembered across runs with the file they are saved in.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/app_files.h"

namespace korvel::app {

class DetachedWindowState {
 public:
  using Context = proto::DetachedWindowContext;
  using Entries = std::vector<proto::TornOutEntry>;

  // Records the window unless its label is known; answers whether it was.
  bool add_if_absent(const std::string& label, const Context& context);
  void put(const std::string& label, const Context& context);
  std::optional<Context> find(const std::string& label) const;
  bool contains(const std::string& label) const;
  std::optional<Context> take(const std::string& label);
  std::vector<Context> contexts() const;
  std::vector<std::string> labels() const;

  Entries entries() const;
  void replace_entries(Entries entries);
  // Changes the entries through `change`, which touches the entry of `label` alone: the label is
  // this program's change until a save has merged it into the file.
  void change_entry(const std::string& label, const std::function<void(Entries&)>& change);
  // Looks at the entries without changing them.
  void read_entries(const std::function<void(const Entries&)>& read) const;

  // The file's entries with this program's changes since the last save merged in, by label: a
  // label it changed has its entry (or its absence) here, every other label the file's. The
  // merged list becomes the entries; `labels` receives the changes merged, which are forgotten
  // until `keep_changes` brings them back after a save that failed.
  Entries merge_changes_into(Entries on_disk, std::vector<std::string>& labels);
  void keep_changes(const std::vector<std::string>& labels);
  // Whether the remembered windows were restored already; the first call marks them so.
  bool mark_restored() { return restored_.exchange(true); }

  void set_file(std::filesystem::path path);
  // Hands the file to `write`, one save at a time. A save asked for while another is under way
  // is left to that one, which writes once more when it is done: a burst of changes is saved a
  // few times, not once per change. Without a file nothing is saved.
  void save(const std::function<void(const std::filesystem::path&)>& write);

 private:
  mutable std::mutex windows_lock_;
  std::unordered_map<std::string, Context> windows_;
  mutable std::mutex entries_lock_;
  Entries entries_;
  mutable std::mutex file_lock_;
  std::optional<std::filesystem::path> file_;
  std::unordered_set<std::string> changed_;  // under entries_lock_
  std::mutex save_lock_;
  bool saving_ = false;      // under save_lock_
  bool save_asked_ = false;  // under save_lock_
  std::atomic<bool> restored_{false};
};

}  // namespace korvel::app
