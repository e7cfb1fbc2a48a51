#include "app/shell/gtk/engine_environment.h"

#include <cstdlib>
#include <cstring>

#include "app/shell/gtk/engine_table.h"

extern char** environ;

namespace korvel::app::engine {

namespace {

// The base folders the toolkit and the engine take from the environment. A relative one is no
// folder by their own rule, and this program's folder lookups pass it over: it goes, so that the
// engine does not make its sockets and sandbox folders wherever the working folder is.
constexpr std::string_view kBaseFolderVariables[] = {
    "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"};

bool names_a_relative_base_folder(std::string_view name, std::string_view value) {
  for (std::string_view base : kBaseFolderVariables) {
    if (name == base) return !value.starts_with('/');
  }
  return false;
}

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
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    if (removes_variable(name) || names_a_relative_base_folder(name, value)) {
      removed.emplace_back(name);
    }
  }
  for (const std::string& name : removed) unsetenv(name.c_str());
  return removed;
}

}  // namespace korvel::app::engine
