#pragma once

// A node's database folded into its main file: what its write-ahead log or its rollback journal
// holds is made part of the main file, by SQLite itself, so that the main file alone is the whole
// database. A restore moves the journals aside before the new copy takes the name; folded first,
// the name holds the whole old database at every step of that move.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result/result.h"

namespace korvel::config_history {

struct Folded {
  enum class Kind {
    nothing_to_fold,  // no main file, or no journal beside it that holds anything
    folded,           // the main file alone is now the whole database
    damaged,          // SQLite reads no database there (not one, or damaged): left as it is
  };
  Kind kind = Kind::nothing_to_fold;
  std::string damage;  // SQLite's words, for `damaged`
};

// Folds the journals beside `main` into it. A database another process holds is waited for no
// longer than `busy_bound`. Errors (a call that failed, the disk full, a fold another connection
// kept from finishing) leave the database as SQLite keeps it, whole: "{main}: {why}",
// "{main} is in use: another connection kept its log from being folded in".
Result<Folded> fold_database_journals(const std::filesystem::path& main,
                                      std::chrono::milliseconds busy_bound);

}  // namespace korvel::config_history
