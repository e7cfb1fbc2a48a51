#include "app/shell/gtk/engine_environment.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/shell/gtk/engine_table.h"
#include "platform/end_events.h"
#include "platform/user_folders.h"

extern char** environ;

namespace korvel::app::engine {

namespace {

bool matches(std::string_view row, std::string_view name) {
  if (row.ends_with('*')) return name.starts_with(row.substr(0, row.size() - 1));
  return name == row;
}

}  // namespace

bool removes_variable(std::string_view name) {
  for (const EngineVariable& row : kEngineVariables) {
    if (matches(row.name, name)) return !row.kept;
  }
  return false;
}

std::vector<std::string> remove_engine_environment() {
#ifdef KORVEL_TEST_BUILD
  if (const char* keep = std::getenv("KORVEL_SHELL_KEEP_ENGINE_ENVIRONMENT");
      keep && std::strcmp(keep, "1") == 0) {
    return {};
  }
#endif
  std::vector<std::string> removed;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (removes_variable(name)) removed.emplace_back(name);
  }
  // A base folder named by a relative path is no folder to the program's lookups: the toolkit
  // and the engine would make their sockets and sandbox folders below the working folder.
  for (std::string& name : platform::passed_over_folder_variables()) {
    removed.push_back(std::move(name));
  }
  for (const std::string& name : removed) unsetenv(name.c_str());
  return removed;
}

int engine_signal() {
  // Held back from the program's start as the requests to end are, until it is caught.
  return platform::library_signal().value_or(SIGRTMIN + 4);
}

void name_engine_signal() {
  setenv("JSC_SIGNAL_FOR_GC", std::to_string(engine_signal()).c_str(), 1);
}

}  // namespace korvel::app::engine
