// SQLite's table filled from the copy linked into the program: Windows has no SQLite of the
// system's that a program may rely on, and the Windows build links its own static copy
// (tools/windows_build/windows_libraries.cmake).

#include "client/history/sqlite_api.h"

namespace korvel::config_history {

Result<const SqliteApi*> sqlite_api() {
  static constexpr SqliteApi kLinked{
      .open_v2 = &::sqlite3_open_v2,
      .close = &::sqlite3_close,
      .close_v2 = &::sqlite3_close_v2,
      .errmsg = &::sqlite3_errmsg,
      .errstr = &::sqlite3_errstr,
      .extended_errcode = &::sqlite3_extended_errcode,
      .extended_result_codes = &::sqlite3_extended_result_codes,
      .busy_timeout = &::sqlite3_busy_timeout,
      .prepare_v2 = &::sqlite3_prepare_v2,
      .step = &::sqlite3_step,
      .column_int64 = &::sqlite3_column_int64,
      .finalize = &::sqlite3_finalize,
  };
  return &kLinked;
}

}  // namespace korvel::config_history
