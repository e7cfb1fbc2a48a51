#include "client/history/database_log.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <system_error>

#include "client/history/sqlite_api.h"
#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::config_history {

namespace fs = std::filesystem;

namespace {

// SQLite's calls come through its table (sqlite_api.h), loaded only once a fold needs them.
struct CloseDatabase {
  const SqliteApi* api;
  void operator()(sqlite3* db) const { api->close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinishStatement {
  const SqliteApi* api;
  void operator()(sqlite3_stmt* statement) const { api->finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinishStatement>;

bool holds_bytes(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return !error && size > 0;
}

// SQLite's own mark at the start of every database file. A file without it is no database
// SQLite would read, and is not opened at all: SQLite tidies the journals of a file it cannot
// read, and a damaged database is moved aside as it is.
bool begins_as_a_database(const fs::path& main) {
  constexpr std::string_view kMark{"SQLite format 3\0", 16};
  auto file = files::open_named_file(main, files::uses::kNodeDatabaseStart);
  if (!file) return false;
  auto start = file->read_window(0, kMark.size());
  return start && *start == kMark;
}

fs::path beside(const fs::path& main, std::string_view suffix) {
  fs::path path = main;
  path += std::string(suffix);
  return path;
}

// A failed call of SQLite's: the database it found damaged, else an error.
Result<Folded> failed(const SqliteApi& api, const fs::path& main, sqlite3* db, int code) {
  const int primary = code & 0xff;
  const char* words = db ? api.errmsg(db) : api.errstr(code);
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
    return Folded{Folded::Kind::damaged, words};
  }
  return Error{fmt::format("{}: {}", files::path_utf8(main), words)};
}

// Runs `sql`, one statement, into `value`: its first row's first column (0 without a row);
// answers SQLite's code.
int first_value(const SqliteApi& api, sqlite3* db, const char* sql, sqlite3_int64& value) {
  sqlite3_stmt* raw = nullptr;
  if (const int prepared = api.prepare_v2(db, sql, -1, &raw, nullptr); prepared != SQLITE_OK) {
    return prepared;
  }
  const Statement statement(raw, {&api});
  const int stepped = api.step(statement.get());
  value = stepped == SQLITE_ROW ? api.column_int64(statement.get(), 0) : 0;
  return stepped == SQLITE_ROW || stepped == SQLITE_DONE ? SQLITE_OK : stepped;
}

}  // namespace

Result<Folded> fold_database_journals(const fs::path& main, std::chrono::milliseconds busy_bound) {
  std::error_code error;
  if (!fs::is_regular_file(main, error)) return Folded{};
  if (!holds_bytes(beside(main, "-wal")) && !holds_bytes(beside(main, "-journal"))) {
    return Folded{};
  }
  if (!begins_as_a_database(main)) {
    return Folded{Folded::Kind::damaged, "the file does not begin as a SQLite database"};
  }
  // Loaded here, where a journal is to be folded, and not before: every other run does without.
  KORVEL_ASSIGN_OR_RETURN(const SqliteApi* const loaded, sqlite_api());
  const SqliteApi& api = *loaded;
  sqlite3* raw = nullptr;
  // Never made: a main file gone since the look above is not replaced by an empty database.
  const int opened = api.open_v2(files::path_utf8(main).c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw, {&api});
  if (opened != SQLITE_OK) return failed(api, main, db.get(), api.extended_errcode(db.get()));
  api.extended_result_codes(db.get(), 1);
  api.busy_timeout(db.get(), static_cast<int>(busy_bound.count()));
  sqlite3_int64 value = 0;
  // The first read recovers the database: a rollback journal left by a transaction cut short is
  // rolled back, a write-ahead log is read.
  if (const int read = first_value(api, db.get(), "SELECT count(*) FROM sqlite_schema", value);
      read != SQLITE_OK) {
    return failed(api, main, db.get(), read);
  }
  // In rollback mode the pragma answers a busy flag of 0 and does nothing.
  if (const int folded = first_value(api, db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", value);
      folded != SQLITE_OK) {
    return failed(api, main, db.get(), folded);
  }
  if (value != 0) {
    return Error{fmt::format("{} is in use: another connection kept its log from being folded in",
                             files::path_utf8(main))};
  }
  // The last connection's close folds what is left and removes the log and its shared memory.
  if (const int closed = api.close(db.get()); closed != SQLITE_OK) {
    return failed(api, main, db.get(), closed);
  }
  (void)db.release();
  return Folded{Folded::Kind::folded, {}};
}

}  // namespace korvel::config_history
