/*
 * Feeds words to the command line parser without starting the program, and reads back the typed
 * result. A test passes its words to run, with an environment that is empty unless it supplies
 * one, and then takes the parsed command out with get. ScopedEnv instead changes the real process
 * environment, for lookups that read it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/cli/cli.h"
#include "client/cli/gen/invocation.h"

namespace korvel::cli::testing {

inline EnvLookup no_environment() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

inline EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The command line after the program name.
inline Result<Cli, Exit> run(std::vector<std::string> words,
                             const EnvLookup& env = no_environment()) {
  words.insert(words.begin(), "korvel");
  return parse_cli(words, env);
}

// Reports a mismatch without stopping the test, so a caller must check for null before using the
// result. The pointer refers into `command` and lives no longer than it.
template <class T>
const T* get(const CliCommand& command) {
  const T* value = command.get_if<T>();
  if (value == nullptr) ADD_FAILURE() << "parsed as " << cli_command_name(command);
  return value;
}

inline json::Uuid uuid(std::string_view text) {
  return *json::parse_uuid(text);
}

// Sets process environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      // The old value is copied before setenv, which may invalidate the pointer getenv returned.
      // An empty optional marks a variable that was unset, so the destructor removes it.
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(std::string name, std::string value)
      : ScopedEnv(
            std::vector<std::pair<std::string, std::string>>{{std::move(name), std::move(value)}}) {
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace korvel::cli::testing
