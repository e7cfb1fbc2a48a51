#pragma once

// A shared module built beside the program and loaded only when its code is needed, so that a
// run that never needs it never loads it or the libraries it brings. Code loaded into the
// process runs as the user: a module is taken only from a path the program itself names (the
// folder of the running program), never from a search path or outside input, and only when the
// checks below hold for the open file that is then loaded.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::files {

// `file_name` in the folder of the running program; the error's cause is the system's text.
Result<std::filesystem::path> beside_running_program(std::string_view file_name);

// Loads the module at `path` (it stays loaded for the life of the process) and answers the
// address of its `entry` symbol, null when it has none. The file is opened without following a
// symbolic link and refused unless it is a regular file of the program's owner (or root) that no
// other account may write to, in a folder of the same kind. An error is the cause alone (the
// path is not absolute, the system's or the loader's text, or which check failed), for the
// caller to put under its own message.
Result<void*> load_program_module(const std::filesystem::path& path, const char* entry);

// The table of the module at `path`: its `entry` is a function answering a `Table`, whose `abi`
// and `table_size` must be this build's. Errors carry `failure` as their message, with
// `not_a_module` as the cause when the file has no such entry.
template <class Table>
Result<const Table*> load_module_table(const std::filesystem::path& path, const char* entry,
                                       const std::string& failure,
                                       const std::string& not_a_module) {
  auto loaded = load_program_module(path, entry);
  if (!loaded) return Error(failure, loaded.error().full_text());
  if (*loaded == nullptr) return Error(failure, not_a_module);
  const Table* table = reinterpret_cast<const Table* (*)()>(*loaded)();
  if (table == nullptr || table->abi != Table::kAbi || table->table_size != sizeof(Table)) {
    return Error(failure, "the module belongs to another build of this program");
  }
  return table;
}

}  // namespace korvel::files
