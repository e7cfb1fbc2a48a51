#pragma once

// The variables of the environment the web engine obeys (engine_table.h, kEngineVariables) are
// removed from the program's environment before the toolkit and the engine start, so that no
// variable of the session opens the engine's inspector, loads a library into its processes or
// takes them out of their sandbox; so are the base folders (XDG_RUNTIME_DIR, XDG_CACHE_HOME, …)
// named by a relative path, which no lookup of the program takes. A test build keeps them when
// KORVEL_SHELL_KEEP_ENGINE_ENVIRONMENT is "1", so that a test shows what the removal stops.

#include <string>
#include <string_view>
#include <vector>

namespace korvel::app::engine {

// Whether the table removes the variable `name`.
bool removes_variable(std::string_view name);

// Removes each such variable; the names removed. Call it before any other thread reads the
// environment.
std::vector<std::string> remove_engine_environment();

// The signal the engine's script runtime suspends its threads with, named in its variable
// (JSC_SIGNAL_FOR_GC) for the program's own load of the engine and for the engine's processes,
// which are started with the program's environment: its own choice, SIGUSR1, is one of the
// requests to end the program takes, and the runtime would take its handler. A realtime signal
// that glibc keeps none of, and none of the program's requests. Call it after the removal, before
// any other thread reads the environment.
int engine_signal();
void name_engine_signal();

}  // namespace korvel::app::engine
