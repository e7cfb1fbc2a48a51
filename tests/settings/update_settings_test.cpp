/*
 * Checks how the [update] table of a TOML config becomes a RemoteUpdateSettings, first from text
 * alone, then from config files on disk. Results are compared whole, so one field that differs
 * fails a case. The disk test builds on the files its earlier steps wrote, so its steps must keep
 * their order.
 */
#include "client/settings/update_settings.h"

#include <gtest/gtest.h>

#include "temp_config_home.h"

namespace korvel::settings {
namespace {

using testing::TempConfigHome;
using testing::write_file;

// Fields other than the URL keep the struct's own defaults, so the expectations follow a changed
// default instead of pinning its value.
RemoteUpdateSettings defaults_with_url(std::string url) {
  RemoteUpdateSettings settings;
  settings.manifest_url = std::move(url);
  return settings;
}

TEST(UpdateSettings, AbsentKeysTakeTheirDefaultsAndWrongKindsSpoilTheWholeTable) {
  RemoteUpdateSettings full;
  full.manifest_url = "https://r.example/m";
  // The "every key" text also has a top-level token, "node token"; expecting "bearer" shows that
  // the one inside [update] is read.
  full.token = "bearer";
  full.auto_check = false;
  full.interval_secs = 60;
  full.auto_install = false;
  full.fetch_flags = false;
  // Zero is a valid value for this key and must come back as 0.
  full.flags_interval_secs = 0;

  const struct {
    const char* name;
    const char* text;
    // nullopt means the whole table is refused, unlike an empty [update], which gives all
    // defaults.
    std::optional<RemoteUpdateSettings> expected;
  } cases[] = {
      {"only the url", "[update]\nmanifest_url = \"https://r.example/m\"\n",
       defaults_with_url("https://r.example/m")},
      {"every key",
       "token = \"node token\"\n[update]\nmanifest_url = \"https://r.example/m\"\n"
       "token = \"bearer\"\nauto_check = false\ninterval_secs = 60\nauto_install = false\n"
       "fetch_flags = false\nflags_interval_secs = 0\n",
       full},
      {"leftover channel", "[update]\nmanifest_url = \"u\"\nchannel = \"beta\"\n",
       defaults_with_url("u")},
      {"empty table", "[update]\n", RemoteUpdateSettings{}},
      {"negative interval", "[update]\nmanifest_url = \"u\"\ninterval_secs = -5\n", std::nullopt},
      {"interval as text", "[update]\nmanifest_url = \"u\"\ninterval_secs = \"5\"\n", std::nullopt},
      {"fractional interval", "[update]\nflags_interval_secs = 1.5\n", std::nullopt},
      {"boolean as text", "[update]\nauto_check = \"yes\"\n", std::nullopt},
      {"url as number", "[update]\nmanifest_url = 1\n", std::nullopt},
      {"update not a table", "update = 5\n", std::nullopt},
      {"no update table", "port = 9178\n", std::nullopt},
      {"not toml", "[update\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_update_settings(c.text), c.expected) << c.name;
}

class LocalNodeUpdateSettings : public TempConfigHome {};

TEST_F(LocalNodeUpdateSettings, CurrentFolderWinsOverTheOlderProducts) {
  EXPECT_EQ(read_local_node_update_settings(), std::nullopt);
  write_file(root() / "xdg" / "olmet" / "config.toml", "[update]\nmanifest_url = \"old\"\n");
  EXPECT_EQ(read_local_node_update_settings(), defaults_with_url("old"));
  // The older file stays in place, so reading "new" proves precedence, not mere absence.
  write_file(config_folder() / "config.toml", "[update]\nmanifest_url = \"new\"\n");
  EXPECT_EQ(read_local_node_update_settings(), defaults_with_url("new"));
  // A broken config in the current folder does not fall back to the older one.
  write_file(config_folder() / "config.toml", "[update]\ninterval_secs = -1\n");
  // The older file still holds the valid URL "old", which a fallback would return here.
  EXPECT_EQ(read_local_node_update_settings(), std::nullopt);
}

}  // namespace
}  // namespace korvel::settings
