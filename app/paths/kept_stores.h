#pragma once

// The stores a running instance of the desktop program keeps, as the stores resolve their folders
// and files: a later start is handed over only to an instance that keeps the same ones, so that
// two starts with other HOME or XDG folders, or whose variables move a store's file elsewhere, run
// side by side, each with its own stores.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

struct KeptStores {
  std::string config;    // the profiles file's folder, as the set-up hook settles it: absolute
  std::string data;      // the data folder (the log's): absolute
  std::string profiles;  // the profiles file, as resolved: absolute
  std::string project_ui_state;  // the project UI state file, as resolved: absolute

  bool operator==(const KeptStores&) const = default;
};

// This process's, from its environment and working folder.
KeptStores kept_stores();

// A name of fixed length for `stores` (a hash of its folders and files), which fits a channel's
// file name whatever the folders' length: "s" and 12 hex digits.
std::string kept_stores_key(const KeptStores& stores);

// Whether a process whose environment `theirs` looks up names the stores by the same variables as
// this process does (HOME, the XDG configuration and data folders, the paths of the store files
// a variable moves).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;
bool same_stores_variables(const EnvironmentLookup& theirs);

}  // namespace korvel::app
