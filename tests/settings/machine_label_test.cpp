/*
 * Checks how a label for this machine and folder is put together: `machine_name` picks a name from
 * the environment, and `machine_and_directory_label` joins a name with the last part of a path.
 * The environment is passed in as a lookup function, so the tests never touch the real one.
 */
#include "client/settings/machine_label.h"

#include <gtest/gtest.h>

#include <map>

namespace korvel::settings {
namespace {

// The returned function owns the map, so it stays valid after this call. An unset name gives no
// value, while one set to "" gives an empty string.
EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// An empty or non-UTF-8 HOSTNAME counts as unset and lets COMPUTERNAME take over.
TEST(MachineLabel, MachineNameComesFromHostnameThenComputername) {
  const struct {
    std::map<std::string, std::string> environment;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"HOSTNAME", "buildbox"}, {"COMPUTERNAME", "WIN"}}, "buildbox"},
      {{{"HOSTNAME", ""}, {"COMPUTERNAME", "WIN"}}, "WIN"},
      {{{"HOSTNAME", "\xFF\xFE"}, {"COMPUTERNAME", "WIN"}}, "WIN"},
      {{{"COMPUTERNAME", "WIN"}}, "WIN"},
      {{{"COMPUTERNAME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_name(environment_of(c.environment)), c.expected);
}

// A trailing slash does not hide the folder name, and "/" has none, so the machine stands alone.
// The invalid byte 0xFF becomes the replacement character, EF BF BD in UTF-8.
TEST(MachineLabel, LabelIsMachineAndLastFolderComponent) {
  const struct {
    std::optional<std::string> machine;
    std::optional<std::filesystem::path> folder;
    const char* expected;
  } cases[] = {
      {"buildbox", "/home/u/myrepo", "buildbox - myrepo"},
      {std::nullopt, "/home/u/myrepo", "agent - myrepo"},
      {"buildbox", "/home/u/myrepo/", "buildbox - myrepo"},
      {"buildbox", "/", "buildbox"},
      {"buildbox", std::nullopt, "buildbox"},
      {"buildbox", "/home/caf\xFF", "buildbox - caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine_and_directory_label(c.machine, c.folder), c.expected);
  }
}

}  // namespace
}  // namespace korvel::settings
