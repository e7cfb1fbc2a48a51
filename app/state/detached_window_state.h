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
  void change_entries(const std::function<void(Entries&)>& change);
  // Whether the remembered windows were restored already; the first call marks them so.
  bool mark_restored() { return restored_.exchange(true); }

  void set_file(std::filesystem::path path);
  // Hands the file and the entries of the moment to `write`, one save at a time, so that two
  // saves under way never leave the older list last. Without a file nothing is saved.
  void save(const std::function<void(const std::filesystem::path&, const Entries&)>& write);

 private:
  mutable std::mutex windows_lock_;
  std::unordered_map<std::string, Context> windows_;
  mutable std::mutex entries_lock_;
  Entries entries_;
  mutable std::mutex file_lock_;
  std::optional<std::filesystem::path> file_;
  std::mutex save_lock_;
  std::atomic<bool> restored_{false};
};

}  // namespace korvel::app
