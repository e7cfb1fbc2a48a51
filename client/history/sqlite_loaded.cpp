// SQLite's table filled from the system's shared library, loaded the first time a fold needs it.
// The library is taken from the folder the system's C library was loaded from, checked by the
// program door as every file of code is (this account's or root's, nobody else may write it or a
// folder on its way), and loaded as the file that was checked: never found through the loader's
// search path, which takes LD_LIBRARY_PATH (a folder another account may write, or the current
// one) before the system's folders. Its own needs (the C and maths libraries) are libraries this
// program has loaded already.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "client/history/sqlite_api.h"
#include "platform/local_boundary/program_module.h"

namespace korvel::config_history {
namespace {

namespace boundary = platform::local_boundary;

std::string_view library_file() {
  return boundary::system_library_file_name(boundary::KnownSystemLibrary::sqlite);
}

Error cannot_load(std::string cause) {
  return Error{fmt::format("SQLite's library {} cannot be loaded (install Debian's package "
                           "libsqlite3-0)",
                           library_file()),
               std::move(cause)};
}

// Finds `name` in `library` for `into`; false when the library has no such symbol.
template <class F>
bool bind(const boundary::SystemLibrary& library, const char* name, F& into) {
  into = reinterpret_cast<F>(library.symbol(name));
  return into != nullptr;
}

Result<SqliteApi> load() {
  auto loaded = boundary::load_system_library(library_file());
  if (!loaded) return cannot_load(loaded.error().full_text());
  const boundary::SystemLibrary& library = *loaded;
  SqliteApi api{};
  const char* missing = nullptr;
  const auto take = [&](const char* name, auto& into) {
    if (missing == nullptr && !bind(library, name, into)) missing = name;
  };
  take("sqlite3_open_v2", api.open_v2);
  take("sqlite3_close", api.close);
  take("sqlite3_close_v2", api.close_v2);
  take("sqlite3_errmsg", api.errmsg);
  take("sqlite3_errstr", api.errstr);
  take("sqlite3_extended_errcode", api.extended_errcode);
  take("sqlite3_extended_result_codes", api.extended_result_codes);
  take("sqlite3_busy_timeout", api.busy_timeout);
  take("sqlite3_prepare_v2", api.prepare_v2);
  take("sqlite3_step", api.step);
  take("sqlite3_column_int64", api.column_int64);
  take("sqlite3_finalize", api.finalize);
  if (missing != nullptr) return cannot_load(fmt::format("it has no {}", missing));
  return api;
}

}  // namespace

Result<const SqliteApi*> sqlite_api() {
  // Never unloaded: the library stays for the life of the process, as the door keeps it.
  static const Result<SqliteApi> api = load();
  if (!api) return api.error();
  return &*api;
}

}  // namespace korvel::config_history
