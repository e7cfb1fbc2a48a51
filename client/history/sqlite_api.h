#pragma once

// The few calls of SQLite that fold a node database's journals, reached through a table rather
// than linked into the command line: only a restore needs SQLite, so a run that never folds a
// journal never loads it. On Linux the table is filled from the system's own libsqlite3
// (Debian's libsqlite3-0, which gets the distribution's security updates), taken from the
// system's library folder through the program door (platform/local_boundary/program_module.h)
// the first time a fold needs it, never through the loader's search path; the Windows build
// links its own copy in and fills the table from it.

#include <sqlite3.h>

#include "core/result/result.h"

namespace korvel::config_history {

struct SqliteApi {
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_close) close;
  decltype(&::sqlite3_close_v2) close_v2;
  decltype(&::sqlite3_errmsg) errmsg;
  decltype(&::sqlite3_errstr) errstr;
  decltype(&::sqlite3_extended_errcode) extended_errcode;
  decltype(&::sqlite3_extended_result_codes) extended_result_codes;
  decltype(&::sqlite3_busy_timeout) busy_timeout;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_step) step;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_finalize) finalize;
};

// The table, loaded at the first call and kept for the life of the process. Where SQLite cannot
// be loaded, or lacks one of the calls, the error says so and names the package that installs
// it, "SQLite's library libsqlite3.so.0 cannot be loaded (install Debian's package
// libsqlite3-0)", with the cause under it: the door's or the loader's words, or "it has no
// sqlite3_close_v2".
Result<const SqliteApi*> sqlite_api();

}  // namespace korvel::config_history
