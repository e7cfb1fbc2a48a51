#pragma once

// The changes of the user's state that take more than one step (several files, or a file and the
// folder that names it), each a row: what it changes, the door call that makes it whole at every
// step, and the walk that proves it (the test that kills the change before each of its file calls
// and fails each call in turn, then reads the state as the next start does). The walks are checked
// against this list: a change listed with no walk, or a walk of a change not listed, fails the
// check (tests/layout/changes_test.py).

#include <array>
#include <string_view>

namespace korvel::files {

struct ChangeOfSeveralSteps {
  std::string_view id;         // the command that makes it, as the walk names it
  std::string_view what;       // what it changes
  std::string_view door;       // the door call that keeps every step old or new
  std::string_view walk;       // the test source of its crash-point walk
  std::string_view walk_case;  // the walk's case (its class, function or test) there
};

inline constexpr std::array<ChangeOfSeveralSteps, 7> kChangesOfSeveralSteps{{
    {.id = "history restore-db",
     .what = "the node's database, its WAL and shared memory",
     .door = "replace_file_set (file_set.h): second names aside, or synced copies where the "
             "file system makes none",
     .walk = "tests/files/crash_points_test.py",
     .walk_case = "RestoreDatabase"},
    {.id = "local-node setup",
     .what = "the local node's two programs and its version stamp",
     .door = "one rename over the program's name (place_program.h)",
     .walk = "tests/files/crash_points_test.py",
     .walk_case = "LocalNodeSetup"},
    {.id = "install --user",
     .what = "the node's settings, token and service unit",
     .door = "the unit written last, the one record (service.h)",
     .walk = "tests/files/crash_points_test.py",
     .walk_case = "UserInstall"},
    {.id = "cert",
     .what = "the node's certificate, its key and the settings naming them",
     .door = "a new pair, then the settings replaced once (Folder::replace)",
     .walk = "tests/install/commands_test.cpp",
     .walk_case = "ACertificateRenewalIsTheOldPairOrTheNewAtEveryStep"},
    {.id = "local-node promote and demote",
     .what = "the local node's settings and autostart",
     .door = "the unit before the settings, removed after them (service.h)",
     .walk = "tests/install/commands_test.cpp",
     .walk_case = "APromoteOrADemoteNeverLeavesPromotedSettingsWithoutTheirAutostart"},
    {.id = "daemon start",
     .what = "the supervised node and its pid file",
     .door = "a node found by its command line when its record is missing",
     .walk = "tests/install/commands_test.cpp",
     .walk_case = "ANodeWithoutASoundPidFileIsFoundAndStopped"},
    {.id = "watch-token create --out",
     .what = "a token on the node and its file here",
     .door = "a claim of the run beside the name, holding the token, moved onto the name by "
             "the move that keeps a held name",
     .walk = "tests/admin/admin_commands_test.py",
     .walk_case =
         "test_the_file_is_claimed_then_whole_at_every_step_and_created_only_once_durable"},
}};

}  // namespace korvel::files
