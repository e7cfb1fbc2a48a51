#include "client/settings/config_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/machine_places.h"
#include "platform/user_folders.h"
#include "temp_config_home.h"

namespace korvel::settings {
namespace {

using testing::TempConfigHome;
using testing::write_file;

struct XdgCase {
  const char* name;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;
};

TEST(ConfigDir, FollowsTheXdgBaseDirectories) {
  const XdgCase cases[] = {
      {"xdg wins", "/x/cfg", "/home/u", "/x/cfg/korvel"},
      {"home fallback", std::nullopt, "/home/u", "/home/u/.config/korvel"},
      {"empty xdg is unset", "", "/home/u", "/home/u/.config/korvel"},
      {"relative xdg is ignored", "cfg", "/home/u", "/home/u/.config/korvel"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"empty home", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto folder = xdg_project_config_dir(kKorvelProject, c.xdg_config_home, c.home);
    ASSERT_EQ(folder.has_value(), c.expected.has_value()) << c.name;
    if (folder) {
      EXPECT_EQ(folder->string(), *c.expected) << c.name;
    }
  }
  EXPECT_EQ(xdg_project_folder_name(kOlmetProject), "olmet");
  EXPECT_EQ(xdg_project_folder_name(ProjectId{"dev", "org", "My App"}), "myapp");
}

TEST(ConfigDir, WindowsFolderIsRoamingOrganisationApplicationConfig) {
  EXPECT_EQ(windows_project_config_dir(kKorvelProject, "C:\\Users\\u\\AppData\\Roaming",
                                       "C:\\Users\\u\\AppData\\Local"),
            "C:\\Users\\u\\AppData\\Roaming\\tessim\\Korvel\\config");
  EXPECT_EQ(windows_project_config_dir(kOlmetProject, "D:\\Roam\\", "D:\\Local"),
            "D:\\Roam\\olmet\\Olmet\\config");
  // Both known folders must be obtainable.
  EXPECT_EQ(windows_project_config_dir(kKorvelProject, std::nullopt, "C:\\L"), std::nullopt);
  EXPECT_EQ(windows_project_config_dir(kKorvelProject, "C:\\R", std::nullopt), std::nullopt);
}

class ConfigPaths : public TempConfigHome {};

TEST_F(ConfigPaths, SettingsFilesLieInTheConfigFolder) {
  EXPECT_EQ(profiles_path()->string(), (config_folder() / "profiles.toml").string());
  EXPECT_EQ(known_nodes_path()->string(), (config_folder() / "known_nodes.toml").string());
  EXPECT_EQ(local_daemon_access_path()->string(), (config_folder() / "local-daemon.toml").string());
  // Finding the paths creates nothing.
  EXPECT_FALSE(std::filesystem::exists(config_folder()));
}

// One lookup of the node's settings for every reader: this account's, else the machine's, else
// the older product's; this account's place when none is there.
TEST_F(ConfigPaths, NodeConfigIsTheUsersElseTheMachinesElseTheOlderProducts) {
  const auto current = config_folder() / "config.toml";
  const auto machine = platform::machine_node_settings_file();
  const auto older = root() / "xdg" / "olmet" / "config.toml";
  const auto found = [] {
    auto path = daemon_config_toml_path();
    EXPECT_TRUE(path) << path.error().full_text();
    return path ? *path : std::filesystem::path();
  };
  EXPECT_EQ(found(), current);  // none: the current place
  write_file(older, "token = \"old\"\n");
  EXPECT_EQ(found(), older);
  write_file(machine, "token = \"machine\"\n");
  EXPECT_EQ(found(), machine);
  write_file(current, "token = \"new\"\n");
  EXPECT_EQ(found(), current);
}

// The node's data folder is its standard place; an earlier place that holds it is read where it
// is while the standard one is not there, and the standard one wins once it is.
TEST_F(ConfigPaths, NodeDataIsTheStandardPlaceUnlessOnlyAnEarlierOneHoldsIt) {
  const auto standard = root() / "data" / "tessim" / "Korvel" / "data";
  const auto earlier = root() / "data" / "korvel" / "data";
  EXPECT_EQ(pick_node_data_dir({}), std::nullopt);
  EXPECT_EQ(pick_node_data_dir({standard, earlier}), standard);  // none there
  std::filesystem::create_directories(earlier);
  EXPECT_EQ(pick_node_data_dir({standard, earlier}), earlier);
  // Nothing was moved or made.
  EXPECT_FALSE(std::filesystem::exists(standard.parent_path()));
  std::filesystem::create_directories(standard);
  EXPECT_EQ(pick_node_data_dir({standard, earlier}), standard);
  // Here the places are one: the data folder beside the configuration's.
  const auto places = node_data_dir_places();
  if (platform::project_folder_layout() == platform::ProjectFolderLayout::xdg) {
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].filename(), "data");
    EXPECT_EQ(places[0].parent_path().filename(), "korvel");
  }
}

// A home folder that is not there is said to be why no configuration folder is known; where HOME
// names none at all the words are as ever.
TEST_F(ConfigPaths, AHomeFolderThatIsNotThereIsWhyNoConfigFolderIsKnown) {
  if (platform::project_folder_layout() != platform::ProjectFolderLayout::xdg) {
    GTEST_SKIP() << "the configuration folder is taken from HOME on an XDG system alone";
  }
  std::optional<std::string> saved_home;
  if (const char* old = std::getenv("HOME")) saved_home = old;
  const auto restore = [&] {
    if (saved_home) {
      ::setenv("HOME", saved_home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  };
  const std::filesystem::path home = root() / "gone" / "home";
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", home.c_str(), 1);
  const auto path = profiles_path();
  ::setenv("HOME", "relative", 1);
  const auto none_named = profiles_path();
  restore();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().full_text(),
            "could not determine config directory: no configuration folder is known "
            "(XDG_CONFIG_HOME names none, and HOME names " +
                home.string() + ", which is not there)");
  ASSERT_FALSE(none_named);
  EXPECT_EQ(none_named.error().full_text(), "could not determine config directory");
  EXPECT_FALSE(std::filesystem::exists(root() / "gone"));
}

}  // namespace
}  // namespace korvel::settings
