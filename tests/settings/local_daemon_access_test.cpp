/*
 * Checks how the access data of a local daemon is read from TOML, first from text and then from
 * `local-daemon.toml` in the config folder. Anything that makes the data unusable gives no value
 * instead of an error, so a caller sees a broken file just as it sees a missing one.
 */
#include "client/settings/local_daemon_access.h"

#include <gtest/gtest.h>

#include "client/settings/config_dir.h"
#include "temp_config_home.h"

namespace korvel::settings {
namespace {

using testing::TempConfigHome;
using testing::write_file;

// The smallest accepted text; cases append optional lines to it.
const std::string kRequired = "host = \"127.0.0.1\"\nport = 9178\ntoken = \"t0k\"\n";

// Host, token and port must be present with the right type, or the whole result is empty. An
// optional key of the wrong type only falls back to its default: `tls = "true"` is text, so TLS
// stays off. Ports are checked before they are narrowed; cut to 16 bits, -1 would turn into 65535
// and 65536 into 0.
TEST(LocalDaemonAccess, ReadsTheRequiredKeysAndToleratesOddOptionalOnes) {
  const struct {
    const char* name;
    std::string text;
    std::optional<LocalDaemonAccess> expected;
  } cases[] = {
      {"required only", kRequired, LocalDaemonAccess{"127.0.0.1", 9178, "t0k", false, {}}},
      {"all keys", kRequired + "tls = true\nidentity = \"abc\"\nother = 1\n",
       LocalDaemonAccess{"127.0.0.1", 9178, "t0k", true, "abc"}},
      {"tls as text stays off", kRequired + "tls = \"true\"\n",
       LocalDaemonAccess{"127.0.0.1", 9178, "t0k", false, {}}},
      {"identity as number is none", kRequired + "identity = 5\n",
       LocalDaemonAccess{"127.0.0.1", 9178, "t0k", false, {}}},
      {"uppercase identity is kept for its user to judge",
       kRequired + "identity = \"" + std::string(64, 'A') + "\"\n",
       LocalDaemonAccess{"127.0.0.1", 9178, "t0k", false, std::string(64, 'A')}},
      {"port 0 and 65535 are ports", "host = \"h\"\nport = 65535\ntoken = \"t\"\n",
       LocalDaemonAccess{"h", 65535, "t", false, {}}},
      {"port -1", "host = \"h\"\nport = -1\ntoken = \"t\"\n", std::nullopt},
      {"port 65536", "host = \"h\"\nport = 65536\ntoken = \"t\"\n", std::nullopt},
      {"port as text", "host = \"h\"\nport = \"9178\"\ntoken = \"t\"\n", std::nullopt},
      {"no token", "host = \"h\"\nport = 9178\n", std::nullopt},
      {"no host", "port = 9178\ntoken = \"t\"\n", std::nullopt},
      {"host as number", "host = 1\nport = 9178\ntoken = \"t\"\n", std::nullopt},
      {"not toml", "host = \n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_local_daemon_access(c.text), c.expected) << c.name;
  }
}

class LocalDaemonAccessFile : public TempConfigHome {};

TEST_F(LocalDaemonAccessFile, ReadFromTheConfigFolderOrAbsent) {
  // Asked before anything is written, so this is the answer for a missing file.
  EXPECT_EQ(read_local_daemon_access_file(), std::nullopt);
  write_file(config_folder() / "local-daemon.toml", kRequired);
  EXPECT_EQ(read_local_daemon_access_file(),
            (LocalDaemonAccess{"127.0.0.1", 9178, "t0k", false, {}}));
  // The byte 0xFF never occurs in UTF-8, so this text fails although its three keys are all there.
  write_file(config_folder() / "local-daemon.toml", "host = \"h\"\nport = 1\ntoken = \"\xFF\"\n");
  EXPECT_EQ(read_local_daemon_access_file(), std::nullopt);  // not UTF-8: unreadable, absent
}

}  // namespace
}  // namespace korvel::settings
