// The machine's places for the node and the programs, and the system's temporary folder: each
// as Linux names it, and under the test root when one is set, so that no test reaches the system.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine_places.h"
#include "platform/temporary_folder.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// Sets a variable for the test's length and gives back what it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> before_;
};

TEST(MachinePlaces, EachIsLinuxsPlaceOrThatPlaceUnderTheTestRoot) {
  struct Case {
    const char* what;
    std::function<fs::path()> place;
    const char* on_linux;
  };
  const Case cases[] = {
      {"programs", machine_program_folder, "/opt/korvel"},
      {"node settings", machine_node_settings_file, "/etc/korvel/config.toml"},
      {"cutover journal", machine_cutover_journal_folder, "/var/lib/korvel/migration"},
      {"older programs", older_machine_program_folder, "/opt/olmet"},
      {"older shared node", older_shared_node_program, "/usr/local/bin/olmetd"},
  };
  for (const Case& c : cases) {
    {
      const ScopedVariable no_root("KORVEL_SYSTEM_ROOT", nullptr);
      EXPECT_EQ(c.place(), fs::path(c.on_linux)) << c.what;
    }
    {
      const ScopedVariable empty_root("KORVEL_SYSTEM_ROOT", "");
      EXPECT_EQ(c.place(), fs::path(c.on_linux)) << c.what;
    }
    const ScopedVariable root("KORVEL_SYSTEM_ROOT", "/test/root");
    EXPECT_EQ(c.place(), fs::path("/test/root") / fs::path(c.on_linux).relative_path()) << c.what;
  }
}

// The one table of a node's program places: the user's own install in its data folder, then the
// machine's, then the older product's (which has no per-user folder of its own on Linux).
TEST(MachinePlaces, NodeProgramsAreTheUsersThenTheMachinesThenTheOlderProducts) {
  const ScopedVariable no_root("KORVEL_SYSTEM_ROOT", nullptr);
  const ScopedVariable data("XDG_DATA_HOME", "/nowhere-korvel-test/data");
  ASSERT_EQ(user_program_folder().value(), fs::path("/nowhere-korvel-test/data/korvel"));
  EXPECT_EQ(older_user_node_program(), std::nullopt);
  std::vector<std::pair<fs::path, bool>> places;
  for (const NodeProgramPlace& place : node_program_places()) {
    places.emplace_back(place.path, place.user);
  }
  const std::vector<std::pair<fs::path, bool>> expected{
      {"/nowhere-korvel-test/data/korvel/korveld", true},
      {"/opt/korvel/korveld", false},
      {"/nowhere-korvel-test/data/korvel/olmetd", true},
      {"/opt/olmet/olmetd", false},
  };
  EXPECT_EQ(places, expected);
}

TEST(TemporaryFolder, IsTheOneTheSystemNamesOrTmpWhenThatIsNoFolder) {
  const fs::path here = fs::current_path();
  // The other names the system reads after TMPDIR.
  const ScopedVariable tmp("TMP", nullptr), temp("TEMP", nullptr), tempdir("TEMPDIR", nullptr);
  struct Case {
    const char* tmpdir;
    fs::path folder;
  };
  const Case cases[] = {
      {nullptr, "/tmp"},
      {here.c_str(), here},
      {"/nowhere/at/all", "/tmp"},
  };
  for (const Case& c : cases) {
    const ScopedVariable tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(temporary_folder(), c.folder) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

}  // namespace
}  // namespace korvel::platform
