// `korvel history config|restore-config|restore-db --offline` as a user runs them on a node's own
// folder: versions recorded by the history library, a copy of sleep at the user install's program
// path standing in for a running node daemon.
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "client/history/config_store.h"
#include "platform/child_process.h"
#include "tests/release/release_server_child.h"
#include "tests/support/root_needs.h"

namespace korvel::config_history {
namespace {

namespace fs = std::filesystem;
using release::read_file;

constexpr std::int64_t kAt = 1700000000000;  // 2023-11-14 22:13 UTC

// Each case runs korvel in a process and mount namespace of its own, where no other test's node
// daemon is seen.
class OfflineHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
    root_ = fs::temp_directory_path() /
            ("korvel-offline-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "node/config");
    fs::create_directories(root_ / "node/data/pre-update");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("KORVEL_SYSTEM_ROOT", (root_ / "system").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("TZ", "UTC", 1);
    std::array<std::uint8_t, 32> key{};
    key.fill(0x42);
    keys_ = derive_history_keys(key);
    // The base64 of the 32 bytes above.
    std::ofstream(data() / "history.key") << "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=\n";
    write(config(), kCurrent);
    auto recorded = record_config_version(
        config(), kOld, kCurrent, {"daemon", "set port", VersionAction::updated}, keys_, kAt,
        [](const fs::path& path, std::string_view bytes) -> Status<> {
          std::ofstream(path, std::ios::binary) << bytes;
          return Unit{};
        });
    ASSERT_TRUE(recorded && *recorded);
    version_ = **recorded;
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path config() const { return root_ / "node/config/config.toml"; }
  fs::path data() const { return root_ / "node/data"; }
  // The program a user install runs, and the one the desktop runs for its own node: both named
  // korveld.
  fs::path installed_program() const { return root_ / "home/.local/share/korvel/korveld"; }
  fs::path desktops_node_program() const {
    return root_ / "home/.local/share/dev.tessim.korvel/local-node/bin/korveld";
  }
  static void place_program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  }

  // What runs beside the command: nothing, the user install's program (as this account, or as
  // another one), or the desktop's own node.
  enum class Beside { nothing, install, install_as_another_account, desktops_node };

  // A korvel command in a process namespace of its own, so that only the process this test starts
  // (a copy of sleep) is running there, whatever else runs on the machine; it ends with the
  // namespace.
  platform::ChildResult run_korvel(std::vector<std::string> args, Beside beside) {
    std::string program;
    std::string as;
    if (beside == Beside::desktops_node) {
      program = desktops_node_program().string();
    } else if (beside != Beside::nothing) {
      program = installed_program().string();
    }
    if (!program.empty()) place_program(program);
    if (beside == Beside::install_as_another_account) {
      as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    args.insert(args.begin(),
                {"--pid", "--fork", "--mount-proc", "sh", "-c",
                 "d=$1; as=$2; shift 2; if [ -n \"$d\" ]; then $as \"$d\" 60 & sleep 0.3; fi; "
                 "\"$@\"",
                 "sh", program, as, KORVEL_BINARY});
    auto run = platform::run_program(
        korvel::platform::local_boundary::Program::own("/usr/bin/unshare"), args);
    EXPECT_TRUE(run);
    if (!run) return platform::ChildResult{};
    EXPECT_EQ(run->signal, 0) << run->err;
    return *run;
  }
  // `script` run by sh in a process and mount namespace of the test's own, with `args` as $1 ...
  static platform::ChildResult in_namespace(const std::string& script,
                                            std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--mount", "--pid", "--fork", "--mount-proc", "sh", "-c", script, "sh"});
    auto run = platform::run_program(
        korvel::platform::local_boundary::Program::own("/usr/bin/unshare"), args);
    EXPECT_TRUE(run);
    if (!run) return platform::ChildResult{};
    EXPECT_EQ(run->signal, 0) << run->err;
    return *run;
  }
  platform::ChildResult korvel(std::vector<std::string> args, Beside beside = Beside::nothing) {
    args.insert(args.begin(), "history");
    return run_korvel(std::move(args), beside);
  }

  static constexpr const char* kOld = "port = 9000\npassword = \"old-pass\"\n";
  static constexpr const char* kCurrent = "port = 9178\npassword = \"new-pass\"\n";
  fs::path root_;
  HistoryKeys keys_;
  std::string version_;
};

TEST_F(OfflineHistory, ListingNeedsOfflineAndShowsVersionsAndDatabaseCopies) {
  auto online = korvel({"config", "--config", config().string()});
  EXPECT_EQ(online.exit_code, 1);
  EXPECT_EQ(online.err,
            "Error: this command reads and writes the local files, not the daemon: pass "
            "--offline\n");
  write(data() / "pre-update/1.2.2.sqlite3", "older");
  write(data() / "pre-update/1.2.3.sqlite3", "newer");
  write(data() / "pre-update/notes.txt", "not a copy");
  write(data() / "pre-update/1.2.4.SQLITE3", "wrong case");
  fs::last_write_time(
      data() / "pre-update/1.2.2.sqlite3",
      fs::last_write_time(data() / "pre-update/1.2.3.sqlite3") - std::chrono::hours(1));

  auto listed = korvel({"config", "--offline", "--config", config().string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "Config versions of " + config().string() + " (newest first):\n  " +
                            version_ +
                            "  2023-11-14 22:13  Updated by daemon  password (secret), port\n"
                            "Pre-update databases in " +
                            (data() / "pre-update").string() + ":\n  1.2.3\n  1.2.2\n");
  auto json = korvel({"config", "--offline", "--json", "--config", config().string()});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_TRUE(json.out.starts_with("{\n  \"config\": \"" + config().string() +
                                   "\",\n  \"pre_update_databases\": [\n    {\n      \"path\": "))
      << json.out;
  EXPECT_NE(
      json.out.find("\"versions\": [\n    {\n      \"action\": \"updated\",\n      \"actor\": "
                    "\"daemon\",\n      \"at\": 1700000000000,\n"),
      std::string::npos)
      << json.out;
}

TEST_F(OfflineHistory, RestoringAConfigVersionRefusesBesideADaemonAndRecordsWhatItReplaces) {
  {
    auto refused = korvel({"restore-config", version_, "--offline", "--config", config().string()},
                          Beside::install);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "Error: a daemon is running and may save over the restore: stop it first, or pass "
              "--force\n");
    EXPECT_EQ(read_file(config()), kCurrent);
    auto db = korvel({"restore-db", "1.2.3", "--offline", "--config", config().string()},
                     Beside::install);
    EXPECT_EQ(db.err, "Error: the daemon is running: stop it before replacing its database\n");

    auto forced =
        korvel({"restore-config", version_, "--offline", "--force", "--config", config().string()});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.out, "Restored config version " + version_ + " into " + config().string() +
                              "\nStart the daemon to apply it.\n");
  }
  const std::string restored = read_file(config());
  EXPECT_NE(restored.find("port = 9000"), std::string::npos) << restored;
  EXPECT_NE(restored.find("old-pass"), std::string::npos) << restored;
  EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The version restored from (recorded in 2023) is past 180 days: recording prunes it.
  auto versions = list_config_versions(config());
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].meta.action, VersionAction::restored);
  EXPECT_EQ(versions[0].meta.actor, "cli");
  EXPECT_EQ(versions[0].meta.reason, "offline restore of version " + version_);
  EXPECT_EQ(read_file(versions[0].path).find("new-pass"), std::string::npos)
      << "the replaced state is kept with its secrets sealed";

  auto unknown = korvel({"restore-config", "nope", "--offline", "--config", config().string()});
  EXPECT_EQ(unknown.err,
            "Error: no config version nope; list them with `korvel history config --offline`\n");
}

// Settings that are not there are not restored, and nothing is made for them: no folder on the
// way, no lock. Where only the file is missing the words are the same.
TEST_F(OfflineHistory, RestoringSettingsThatAreNotThereLeavesNothingBehind) {
  const fs::path missing = root_ / "gone/deeper/config.toml";
  const fs::path file_only = root_ / "node/config/other.toml";
  for (const fs::path& settings : {missing, file_only}) {
    SCOPED_TRACE(settings);
    auto run = korvel({"restore-config", version_, "--offline", "--config", settings.string(),
                       "--data-dir", data().string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Error: reading " + settings.string() +
                           "\n\nCaused by:\n    No such file or directory (os error 2)\n");
    EXPECT_FALSE(fs::exists(settings));
  }
  EXPECT_FALSE(fs::exists(root_ / "gone"));
}

// "The daemon" is the install's own process, never one found by its name: with the user install
// stopped, the desktop's node (a program of the same name elsewhere) and another account running
// the install's program are not it; the install's program run by this account is, whoever
// started it. `daemon status` and the offline restores answer alike.
TEST_F(OfflineHistory, TheDaemonIsTheInstallsOwnProcessForStatusAndRestores) {
  struct Case {
    const char* what;
    Beside beside;
    bool daemon;
  };
  const Case cases[] = {
      {"a stopped install, nothing running", Beside::nothing, false},
      {"the desktop's own node", Beside::desktops_node, false},
      {"another account running the install's program", Beside::install_as_another_account, false},
      {"the install's program", Beside::install, true},
  };
  const std::string refused_config =
      "Error: a daemon is running and may save over the restore: stop it first, or pass "
      "--force\n";
  const std::string refused_db =
      "Error: the daemon is running: stop it before replacing its database\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place_program(installed_program());
    auto status = run_korvel({"daemon", "status"}, c.beside);
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with(
        "Installed:    yes\nBinary:       " + installed_program().string() + "\n"))
        << status.out;
    EXPECT_TRUE(status.out.ends_with(c.daemon ? "Running:      yes\n" : "Running:      no\n"))
        << status.out;
    // An unknown version: past the daemon's check, the command fails on it and changes nothing.
    auto config_run =
        korvel({"restore-config", "nope", "--offline", "--config", config().string()}, c.beside);
    EXPECT_EQ(config_run.exit_code, 1);
    EXPECT_EQ(config_run.err,
              c.daemon ? refused_config
                       : "Error: no config version nope; list them with `korvel history config "
                         "--offline`\n");
    auto db = korvel({"restore-db", "9.9.9", "--offline", "--config", config().string()}, c.beside);
    EXPECT_EQ(db.exit_code, 1);
    EXPECT_EQ(db.err, c.daemon ? refused_db
                               : "Error: no pre-update database 9.9.9 in " +
                                     (data() / "pre-update").string() + "\n");
    EXPECT_EQ(read_file(config()), kCurrent);
  }
}

TEST_F(OfflineHistory, ASettingsFileKeptAsALinkIsRestoredWhereTheLinkLeads) {
  const fs::path real = config().parent_path() / "real-config.toml";
  fs::rename(config(), real);
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real-config.toml", config());

  auto run = korvel({"restore-config", version_, "--offline", "--config", config().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.signal, 0);
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(config())));
  EXPECT_EQ(fs::read_symlink(config()), "real-config.toml");
  const std::string restored = read_file(real);
  EXPECT_NE(restored.find("port = 9000"), std::string::npos) << restored;
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(list_config_versions(config()).size(), 1u) << "what it replaced is recorded";
}

TEST_F(OfflineHistory, WithoutAHistoryKeySecretsKeepTheirCurrentValues) {
  fs::remove(data() / "history.key");
  auto run = korvel({"restore-config", version_, "--offline", "--config", config().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "warning: no history key at " + (data() / "history.key").string() +
                         ": secrets keep their current values\n");
  EXPECT_NE(run.out.find("These secrets could not be decrypted and kept their current value: "
                         "password\n"),
            std::string::npos);
  EXPECT_NE(read_file(config()).find("new-pass"), std::string::npos);
  EXPECT_EQ(list_config_versions(config()).size(), 1u) << "nothing recorded without a key";

  write(data() / "history.key", "AAAA");
  auto bad = korvel({"restore-config", version_, "--offline", "--config", config().string()});
  EXPECT_EQ(bad.err, "Error: " + (data() / "history.key").string() + " must hold 32 bytes\n");
}

TEST_F(OfflineHistory, RestoringADatabaseMovesTheCurrentFilesAside) {
  write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
  write(data() / "pre-update/1.2.2.sqlite3", "copy of 1.2.2");
  write(data() / "data.sqlite3", "current");
  write(data() / "data.sqlite3-wal", "current wal");
  // The copy of another run still going (the first process of the command's namespace, named by
  // its id alone as an earlier release names it) is that run's; a killed run's goes.
  write(data() / "data.sqlite3.restoring-1", "another run's copy");
  write(data() / "data.sqlite3.restoring-999999999", "a killed run's copy");
  auto missing = korvel({"restore-db", "1.2", "--offline", "--config", config().string()});
  EXPECT_EQ(missing.err,
            "Error: no pre-update database 1.2 in " + (data() / "pre-update").string() + "\n");
  auto run = korvel({"restore-db", "1.2.3", "--offline", "--config", config().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Restored the database from release 1.2.3. Start the daemon to use it.\n");
  // No database SQLite reads: left as it is, its journals not folded in, and said.
  EXPECT_EQ(run.err, "warning: SQLite reads no database at " + (data() / "data.sqlite3").string() +
                         " (the file does not begin as a SQLite database): it is kept aside as "
                         "it is\n");
  EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy of 1.2.3");
  // The database and its WAL together in one folder, under their own names: it opens whole there.
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore/data.sqlite3"), "current");
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore/data.sqlite3-wal"), "current wal");
  EXPECT_FALSE(fs::exists(data() / "data.sqlite3-wal"));
  EXPECT_FALSE(fs::exists(data() / "data.sqlite3.before-restore/data.sqlite3-shm"));
  EXPECT_FALSE(fs::exists(data() / "data.sqlite3.replace-record"));
  EXPECT_EQ(read_file(data() / "data.sqlite3.restoring-1"), "another run's copy");
  EXPECT_FALSE(fs::exists(data() / "data.sqlite3.restoring-999999999"));
}

// A stage a killed restore left beside the database goes at the next restore; one of a run that
// still runs is kept. The command runs in a process namespace of its own, whose first process (1)
// runs while it does: a stage of an earlier release's form named by that number is a live run's.
TEST_F(OfflineHistory, AStageOfAnEndedRunGoesAndALiveRunsIsKept) {
  write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
  write(data() / "data.sqlite3", "current");
  const std::string ended = "data.sqlite3.restoring-999999999";
  const std::string live = "data.sqlite3.restoring-1";
  write(data() / ended, "an ended run's copy");
  write(data() / live, "a live run's copy");
  auto run = korvel({"restore-db", "1.2.3", "--offline", "--config", config().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy of 1.2.3");
  EXPECT_FALSE(fs::exists(data() / ended));
  EXPECT_EQ(read_file(data() / live), "a live run's copy");
}

TEST_F(OfflineHistory, ASecondRestoreKeepsTheDatabaseTheFirstMovedAside) {
  write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
  write(data() / "pre-update/1.2.2.sqlite3", "copy of 1.2.2");
  write(data() / "data.sqlite3", "the node's own");
  write(data() / "data.sqlite3-wal", "the node's own wal");
  for (const char* version : {"1.2.3", "1.2.2", "1.2.3"}) {
    auto run = korvel({"restore-db", version, "--offline", "--config", config().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(data() / "data.sqlite3"), std::string("copy of ") + version);
  }
  // Each set moved aside keeps its folder; a later one takes the next free number.
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore/data.sqlite3"), "the node's own");
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore/data.sqlite3-wal"),
            "the node's own wal");
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore-2/data.sqlite3"), "copy of 1.2.3");
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore-3/data.sqlite3"), "copy of 1.2.2");
  for (const auto& entry : fs::directory_iterator(data())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("data.sqlite3.restoring"))
        << entry.path() << " was left";
  }
}

// A restore cut short after the database moved aside, whose folder a node then filled with a new
// database: the next restore moves neither, and says which two are there.
TEST_F(OfflineHistory, ARestoreCutShortIsFinishedOnlyWhileNothingWasMadeInItsPlace) {
  write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
  const std::string stage = "data.sqlite3.restoring-999999999";
  write(data() / stage, "copy of 1.2.2");
  fs::create_directories(data() / "data.sqlite3.before-restore");
  write(data() / "data.sqlite3.before-restore/data.sqlite3", "the node's own");
  write(data() / "data.sqlite3.replace-record",
        "stage " + stage + "\naside data.sqlite3.before-restore\n");
  // A new database, and one of the old one's size that holds other bytes (a copy aside is the
  // database only while it holds its bytes).
  for (const char* since : {"made by a node since", "the node's OWN"}) {
    SCOPED_TRACE(since);
    write(data() / "data.sqlite3", since);
    auto refused = korvel({"restore-db", "1.2.3", "--offline", "--config", config().string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("was made again or changed since"), std::string::npos)
        << refused.err;
    EXPECT_EQ(read_file(data() / "data.sqlite3"), since);
    EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore/data.sqlite3"), "the node's own");
    EXPECT_EQ(read_file(data() / stage), "copy of 1.2.2");
  }

  // Once the user moves the new one away, the restore cut short is finished first, in words.
  fs::rename(data() / "data.sqlite3", root_ / "moved-away");
  auto run = korvel({"restore-db", "1.2.3", "--offline", "--config", config().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Finished a restore that was cut short: the database it replaced is in " +
                         (data() / "data.sqlite3.before-restore").string() +
                         "\nRestored the database from release 1.2.3. Start the daemon to use "
                         "it.\n");
  EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy of 1.2.3");
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore-2/data.sqlite3"), "copy of 1.2.2");
  EXPECT_FALSE(fs::exists(data() / stage));
  EXPECT_FALSE(fs::exists(data() / "data.sqlite3.replace-record"));
}

// A restore cut short where each old file is under both names, one file (a move an earlier run
// made that reached the disk only half, or the second names this one makes), or where a node
// opened the database between two steps and made a new journal for it: the next restore finishes
// the first, the database aside whole with its newest journal.
TEST_F(OfflineHistory, ARestoreCutShortWithTheOldFilesUnderBothNamesIsFinished) {
  struct Case {
    const char* name;
    const char* wal_here;  // none: the WAL under both names
    const char* wal_aside;
    bool copied = false;  // aside as copies (a file system that makes no second names)
  };
  const Case cases[] = {
      {"a move that reached the disk only half", nullptr, "the node's own wal"},
      {"a journal made since for the same database", "a newer wal", "a newer wal"},
      {"copies made where no file takes a second name", nullptr, "the node's own wal", true},
      {"copies, and a journal made since for the same database", "a newer wal", "a newer wal",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(data())) {
      if (entry.path().filename().string().starts_with("data.sqlite3")) fs::remove_all(entry);
    }
    write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
    const std::string stage = "data.sqlite3.restoring-999999999";
    write(data() / stage, "copy of 1.2.2");
    write(data() / "data.sqlite3", "the node's own");
    write(data() / "data.sqlite3-wal", "the node's own wal");
    const fs::path aside = data() / "data.sqlite3.before-restore";
    fs::create_directories(aside);
    for (const char* file : {"data.sqlite3", "data.sqlite3-wal"}) {
      if (c.copied) {
        fs::copy_file(data() / file, aside / file);
      } else {
        fs::create_hard_link(data() / file, aside / file);
      }
    }
    if (c.wal_here) {
      fs::remove(data() / "data.sqlite3-wal");
      write(data() / "data.sqlite3-wal", c.wal_here);
    }
    write(data() / "data.sqlite3.replace-record",
          "stage " + stage + "\naside data.sqlite3.before-restore\n");
    auto run = korvel({"restore-db", "1.2.3", "--offline", "--config", config().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Finished a restore that was cut short: the database it replaced is "
                            "in " +
                                aside.string() + "\n",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy of 1.2.3");
    EXPECT_FALSE(fs::exists(data() / "data.sqlite3-wal"));
    EXPECT_EQ(read_file(aside / "data.sqlite3"), "the node's own");
    EXPECT_EQ(read_file(aside / "data.sqlite3-wal"), c.wal_aside);
    EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore-2/data.sqlite3"), "copy of 1.2.2");
    EXPECT_FALSE(fs::exists(data() / stage));
    EXPECT_FALSE(fs::exists(data() / "data.sqlite3.replace-record"));
  }
}

// The data folder on a small file system of its own (a mount namespace), filled so that the copy
// cannot fit: the restore fails in the system's words and the database stays where it was. A
// process namespace of its own too, so that no node daemon of another test is running there.
TEST_F(OfflineHistory, ARestoreOnAFullDiskLeavesTheDatabaseInPlace) {
  const std::string script =
      "d=$1; k=$2; c=$3; mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$d\" || exit 99; "
      "mkdir \"$d/pre-update\"; head -c 100000 /dev/zero > \"$d/pre-update/1.2.3.sqlite3\"; "
      "printf current > \"$d/data.sqlite3\"; printf wal > \"$d/data.sqlite3-wal\"; "
      "head -c 100000 /dev/zero > \"$d/filler\"; "
      "\"$k\" history restore-db 1.2.3 --offline --config \"$c\"; echo \"status=$?\"; "
      "cd \"$d\" && ls -A; echo; cat data.sqlite3; echo; cat data.sqlite3-wal";
  auto run =
      platform::run_program(korvel::platform::local_boundary::Program::own("/usr/bin/unshare"),
                            {"--mount", "--pid", "--fork", "--mount-proc", "sh", "-c", script, "sh",
                             data().string(), KORVEL_BINARY, config().string()});
  ASSERT_TRUE(run);
  ASSERT_EQ(run->exit_code, 0) << run->err;
  EXPECT_NE(run->err.find("No space left on device"), std::string::npos) << run->err;
  EXPECT_EQ(run->out,
            "status=1\n"
            "data.sqlite3\ndata.sqlite3-wal\nfiller\npre-update\n\n"
            "current\nwal")
      << run->err;
}

// SQLite is the system's own, loaded only where a restore folds a journal, from the folder the
// system's C library was loaded from: a library of the same name planted in a folder that
// LD_LIBRARY_PATH names or in the current folder is never taken, and the log is folded.
TEST_F(OfflineHistory, ARestoreFoldsTheLogWithTheSystemsSqliteWhateverIsPlantedOnTheSearchPath) {
  write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
  const auto made = platform::run_program(
      korvel::platform::local_boundary::Program::own(KORVEL_PYTHON),
      {"-c",
       "import os, shutil, sqlite3, sys, tempfile\n"
       "work = tempfile.mkdtemp()\n"
       "db = sqlite3.connect(os.path.join(work, 'data.sqlite3'))\n"
       "db.execute('PRAGMA journal_mode=WAL')\n"
       "db.execute('PRAGMA wal_autocheckpoint=0')\n"
       "db.execute('CREATE TABLE t(x)')\n"
       "db.execute(\"INSERT INTO t VALUES ('a row only the log holds')\")\n"
       "db.commit()\n"
       "for name in ('data.sqlite3', 'data.sqlite3-wal'):\n"
       "    shutil.copy(os.path.join(work, name), os.path.join(sys.argv[1], name))\n"
       "db.close()\n"
       "shutil.rmtree(work)\n",
       data().string()});
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->success()) << made->status_text() << made->err;
  ASSERT_GT(fs::file_size(data() / "data.sqlite3-wal"), 0u);
  const fs::path planted = root_ / "planted";
  fs::create_directories(planted);
  write(planted / "libsqlite3.so.0", "planted: no library at all");
  auto run = in_namespace(
      "p=$1; k=$2; c=$3; cd \"$p\" && LD_LIBRARY_PATH=\"$p\" \"$k\" history restore-db 1.2.3 "
      "--offline --config \"$c\"",
      {planted.string(), KORVEL_BINARY, config().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Restored the database from release 1.2.3. Start the daemon to use it.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy of 1.2.3");
  const fs::path aside = data() / "data.sqlite3.before-restore";
  // Folded: the main file alone is the whole database, its log gone.
  EXPECT_TRUE(fs::exists(aside / "data.sqlite3"));
  EXPECT_FALSE(fs::exists(aside / "data.sqlite3-wal"));
  EXPECT_FALSE(fs::exists(aside / "data.sqlite3-shm"));
}

// The folder the system's C library was loaded from, as this test's own loader names it.
fs::path system_library_folder() {
  fs::path found;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* into) {
        const fs::path name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.is_absolute() && name.filename() == "libc.so.6") {
          *static_cast<fs::path*>(into) = name.parent_path();
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

// Where SQLite's library cannot be loaded, a restore that has a journal to fold refuses in words
// that name the package to install, and nothing moves. Each row hides the system's library in a
// mount namespace of its own: $lib is the system's folder, $so the file libsqlite3.so.0 leads to,
// $w a folder of the test's.
TEST_F(OfflineHistory, ARestoreWithoutSqlitesLibraryRefusesNamingItsPackage) {
  const fs::path lib = fs::canonical(system_library_folder());
  ASSERT_FALSE(lib.empty());
  const fs::path so = fs::canonical(lib / "libsqlite3.so.0");
  const struct {
    const char* name;
    const char* hide;
    std::string cause;
  } rows[] = {
      // Only what the program itself needs is left in the folder, as where libsqlite3-0 is not
      // installed.
      {"not installed",
       "mkdir \"$w/lib\" && mount -t tmpfs -o mode=0755 tmpfs \"$w/lib\" && "
       "for f in $(ldd \"$k\" | grep -o '/[^ ]*'); do cp -L \"$f\" \"$w/lib/\" || exit 99; done && "
       "mount --bind \"$w/lib\" \"$lib\"",
       "No such file or directory"},
      {"a device in its place", "mount --bind /dev/null \"$so\"", "it is not a regular file"},
      {"a file another account may write",
       "printf 'no library' > \"$w/open\" && chmod 0666 \"$w/open\" && "
       "mount --bind \"$w/open\" \"$so\"",
       "another account may write it (mode 0666)"},
      // Its access list lets another account write it: shown 0664, its group bits the mask.
      {"a file whose access list lets another account write it",
       "cp -L \"$so\" \"$w/listed\" && chmod 0644 \"$w/listed\" && "
       "setfacl -m u:65534:rw \"$w/listed\" && mount --bind \"$w/listed\" \"$so\"",
       "another account may write it (mode 0664; its access list lets uid 65534 write it)"},
      // The folder it is loaded from, a copy of the system's with the same list.
      {"a folder whose access list lets another account write it",
       "mkdir -m 0755 \"$w/lib\" && "
       "for f in $(ldd \"$k\" | grep -o '/[^ ]*') \"$so\"; do cp -L \"$f\" \"$w/lib/\" || exit 99; "
       "done && cp -L \"$so\" \"$w/lib/libsqlite3.so.0\" && "
       "setfacl -m u:65534:rwx \"$w/lib\" && mount --bind \"$w/lib\" \"$lib\"",
       "another account may write its folder " + lib.string() +
           " (mode 0775; its access list lets uid 65534 write it)"},
      {"a file that is no library",
       "printf 'no library' > \"$w/text\" && chmod 0644 \"$w/text\" && "
       "mount --bind \"$w/text\" \"$so\"",
       "file too short"},
      {"a library without SQLite's calls",
       "mount --bind \"$(realpath \"$lib/libm.so.6\")\" \"$so\"", "it has no sqlite3_open_v2"},
  };
  const fs::path main = data() / "data.sqlite3";
  const std::string database = std::string("SQLite format 3\0", 16) + "the node's own";
  write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path work = root_ / "hide";
    fs::remove_all(work);
    fs::create_directories(work);
    write(main, database);
    write(data() / "data.sqlite3-wal", "the node's own wal");
    auto run = in_namespace(
        std::string("lib=$1; so=$2; w=$3; k=$4; c=$5; { ") + row.hide +
            "; } || exit 99; \"$k\" history restore-db 1.2.3 --offline --config \"$c\"",
        {lib.string(), so.string(), work.string(), KORVEL_BINARY, config().string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: folding the journals of " + main.string() +
                           " into it before it is moved aside\n\nCaused by:\n"
                           "    SQLite's library libsqlite3.so.0 cannot be loaded (install "
                           "Debian's package libsqlite3-0): " +
                           row.cause + "\n");
    EXPECT_EQ(read_file(main), database);
    EXPECT_EQ(read_file(data() / "data.sqlite3-wal"), "the node's own wal");
    for (const auto& entry : fs::directory_iterator(data())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "data.sqlite3" || name == "data.sqlite3-wal" || name == "pre-update" ||
                  name == "history.key")
          << name << " was made";
    }
  }
}

// SQLite is loaded only where there is a journal to fold: a database with none beside it is
// restored where the library cannot be loaded.
TEST_F(OfflineHistory, ARestoreWithNoJournalToFoldNeedsNoSqlite) {
  const fs::path so = fs::canonical(system_library_folder() / "libsqlite3.so.0");
  const std::string database = std::string("SQLite format 3\0", 16) + "the node's own";
  write(data() / "data.sqlite3", database);
  write(data() / "data.sqlite3-wal", "");
  write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
  auto run = in_namespace(
      "so=$1; k=$2; c=$3; mount --bind /dev/null \"$so\" || exit 99; "
      "\"$k\" history restore-db 1.2.3 --offline --config \"$c\"",
      {so.string(), KORVEL_BINARY, config().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Restored the database from release 1.2.3. Start the daemon to use it.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy of 1.2.3");
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore/data.sqlite3"), database);
}

// The data folder on the tests' FUSE file system where it makes no hard links (as exFAT, FAT and
// many FUSE file systems), with or without renameat2's flags (as sshfs): the database is copied
// aside, whole under its own names, and the copy takes the main file's name; nothing of the run is
// left beside them.
TEST_F(OfflineHistory, ARestoreWhereNoFileTakesASecondNameCopiesTheOldDatabaseAside) {
  for (const char* modes : {"no-links", "no-rename-flags,no-links"}) {
    SCOPED_TRACE(modes);
    for (const auto& entry : fs::directory_iterator(data())) {
      if (entry.path().filename().string().starts_with("data.sqlite3")) fs::remove_all(entry);
    }
    write(data() / "pre-update/1.2.3.sqlite3", "copy of 1.2.3");
    write(data() / "data.sqlite3", "the node's own");
    write(data() / "data.sqlite3-wal", "the node's own wal");
    // fault_fuse ends with the program's status, or 77 where it cannot mount here.
    auto run = in_namespace(
        "f=$1; m=$2; n=$3; k=$4; c=$5; exec \"$f\" \"$m\" \"$n\" \"$k\" "
        "history restore-db 1.2.3 --offline --config \"$c\"",
        {KORVEL_FAULT_FUSE, modes, (root_ / "node").string(), KORVEL_BINARY, config().string()});
    if (run.exit_code == 77) GTEST_SKIP() << "the tests' FUSE file system: " << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Restored the database from release 1.2.3. Start the daemon to use it.\n");
    EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy of 1.2.3");
    const fs::path aside = data() / "data.sqlite3.before-restore";
    EXPECT_EQ(read_file(aside / "data.sqlite3"), "the node's own");
    EXPECT_EQ(read_file(aside / "data.sqlite3-wal"), "the node's own wal");
    std::vector<std::string> here;
    for (const auto& entry : fs::directory_iterator(data())) {
      here.push_back(entry.path().filename().string());
    }
    std::sort(here.begin(), here.end());
    EXPECT_EQ(here, (std::vector<std::string>{"data.sqlite3", "data.sqlite3.before-restore",
                                              "history.key", "pre-update"}));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(aside)) {
      kept.push_back(entry.path().filename().string());
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"data.sqlite3", "data.sqlite3-wal"}));
  }
}

// The node's folder on a real exFAT volume (Debian's exfat-fuse over a loop device of an image the
// test makes, in a mount namespace of its own), where no file takes a second name and no rename
// takes a flag: the restore copies the old database aside and puts the copy in place.
TEST_F(OfflineHistory, ARestoreOnAnExfatVolumeCopiesTheOldDatabaseAside) {
  for (const char* tool :
       {"/usr/sbin/mount.exfat-fuse", "/usr/sbin/mkfs.exfat", "/usr/sbin/losetup"}) {
    if (!fs::exists(tool)) {
      GTEST_SKIP() << tool
                   << " is not here: scripts/setup installs exfat-fuse, exfatprogs and "
                      "mount";
    }
  }
  const fs::path image = root_ / "exfat.img";
  const fs::path mounted = root_ / "exfat";
  fs::create_directories(mounted);
  {
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 32 << 20);
  }
  // The loop device is the machine's: it is let go of (autoclear) as soon as the volume is
  // mounted, so that it goes with the mount whatever ends the namespace.
  const std::string script =
      "img=$1; m=$2; k=$3; u=$(id -u); g=$(id -g); "
      "mkfs.exfat \"$img\" >/dev/null || exit 98; "
      "dev=$(losetup -f --show \"$img\") || exit 97; "
      "mount.exfat-fuse -o uid=$u,gid=$g,umask=077 \"$dev\" \"$m\" || "
      "{ losetup -d \"$dev\"; exit 96; }; losetup -d \"$dev\"; "
      "d=$m/node/data; mkdir -p \"$m/node/config\" \"$d/pre-update\" && "
      "printf 'port = 9178\\n' > \"$m/node/config/config.toml\" && "
      "printf 'copy of 1.2.3' > \"$d/pre-update/1.2.3.sqlite3\" && "
      "printf \"the node's own\" > \"$d/data.sqlite3\" && "
      "printf \"the node's own wal\" > \"$d/data.sqlite3-wal\" || exit 95; "
      "\"$k\" history restore-db 1.2.3 --offline --config \"$m/node/config/config.toml\"; "
      "echo \"status=$?\"; cd \"$d\" && ls -A && echo && ls -A data.sqlite3.before-restore && "
      "cat data.sqlite3 && echo && cat data.sqlite3.before-restore/data.sqlite3 && echo && "
      "cat data.sqlite3.before-restore/data.sqlite3-wal; cd /; umount \"$m\"";
  auto run = in_namespace(script, {image.string(), mounted.string(), KORVEL_BINARY});
  if (run.exit_code == 97) GTEST_SKIP() << "no loop device could be set up here: " << run.err;
  ASSERT_NE(run.exit_code, 98) << "mkfs.exfat: " << run.err;
  ASSERT_NE(run.exit_code, 96) << "mount.exfat-fuse: " << run.err;
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Restored the database from release 1.2.3. Start the daemon to use it.\n"
            "status=0\n"
            "data.sqlite3\ndata.sqlite3.before-restore\npre-update\n\n"
            "data.sqlite3\ndata.sqlite3-wal\n"
            "copy of 1.2.3\nthe node's own\nthe node's own wal")
      << run.err;
}

}  // namespace
}  // namespace korvel::config_history
