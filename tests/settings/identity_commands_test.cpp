/*
 * Runs the identity `List` and `Forget` commands against a known-nodes file in a temporary config
 * home and checks the exit status, the exact text and what is left on disk. Each test writes the
 * file first, usually from `entry`, then calls `run`, which passes the command to the
 * local-command helper and collects its output in two string streams. Results are expected on
 * `out` with status 0. Failures are expected on `err` with status 1 and the file unchanged.
 */
#include "client/commands/credentials/identity.h"

#include <gtest/gtest.h>

#include <sstream>

#include "client/settings/config_dir.h"
#include "client/settings/known_nodes.h"
#include "local_command.h"
#include "temp_config_home.h"

namespace korvel::commands {
namespace {

using settings::testing::read_file;
using settings::testing::starts_with;
using settings::testing::TempConfigHome;
using settings::testing::write_file;

using IdentityList = cli::identity::List;
using IdentityForget = cli::identity::Forget;
using IdentityCommand = std::variant<IdentityList, IdentityForget>;

// Gives 64 lowercase hex digits for 32 consecutive byte values, each split into its high and low
// four bits. `hex_from(0x10)` starts "10111213", which the list test expects to see as the
// fingerprint "1011-1213-1415-1617". The masks wrap values past 255 back to 0.
std::string hex_from(int first) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    hex += kDigits[((first + i) >> 4) & 15];
    hex += kDigits[(first + i) & 15];
  }
  return hex;
}

std::string entry(const std::string& key, const std::string& identity,
                  std::optional<std::string> node_id, const std::string& verified_at) {
  std::string text = "[nodes.\"" + key + "\"]\nidentity = \"" + identity + "\"\n";
  if (node_id) text += "node_id = \"" + *node_id + "\"\n";
  return text + "verified_at = \"" + verified_at + "\"\n";
}

class IdentityCommands : public TempConfigHome {
 protected:
  std::filesystem::path path() const { return *settings::known_nodes_path(); }

  // Runs the command; gives its exit status, and its output in `out` and `err`.
  int run(const IdentityCommand& command) {
    // Both streams are emptied first, so a test that runs several commands compares the output of
    // the last one alone.
    out.str("");
    err.str("");
    return testing::run_local_command(command, out, err);
  }

  std::ostringstream out, err;
};

TEST_F(IdentityCommands, ListWithoutAFileSaysWhereItLooked) {
  EXPECT_EQ(run(IdentityList{}), 0);
  EXPECT_EQ(out.str(), "No verified node identities in " + path().string() + ".\n");
  // Listing must not create the file it failed to find.
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// The entries are written out of order to show that the output is sorted by key. The long address
// is cut to its first 29 characters plus "...", 32 in all, so the later columns stay aligned.
// "ABC" is no valid identity and shows as "(invalid)" without failing the list, and a missing node
// id shows as "-".
TEST_F(IdentityCommands, ListShowsEveryEntryInKeyOrderInColumns) {
  write_file(path(), entry("node-a:9178", hex_from(0x10), "n1", "2026-03-02T00:00:00Z") +
                         entry("bad:1", "ABC", std::nullopt, "t") +
                         entry("averyveryverylonghostname.example.com:9178", hex_from(0),
                               "7f0c2a3e-1b2c-4d5e-8f90-0123456789ab", "2026-03-01T08:15:30Z"));
  EXPECT_EQ(run(IdentityList{}), 0);
  EXPECT_EQ(out.str(),
            "ADDRESS                          FINGERPRINT          NODE ID                        "
            "       VERIFIED\n"
            "averyveryverylonghostname.exa... 0001-0203-0405-0607  "
            "7f0c2a3e-1b2c-4d5e-8f90-0123456789ab  2026-03-01T08:15:30Z\n"
            "bad:1                            (invalid)            -                              "
            "       t\n"
            "node-a:9178                      1011-1213-1415-1617  n1                             "
            "       2026-03-02T00:00:00Z\n");
}

// The typed address is brought to the form of the stored key before the lookup: "Node-A" is
// lowered and given the default port, and " node-b:+80 " loses its spaces and plus sign to become
// "node-b:80".
TEST_F(IdentityCommands, ForgetRemovesTheEntryOfTheAddressKey) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"Node-A", "node-a:9178"},
      {"[::1]:9178", "[::1]:9178"},
      {" node-b:+80 ", "node-b:80"},
      {"[FD00::1]", "[fd00::1]:9178"},
  };
  for (const auto& c : cases) {
    const std::string others = entry("zz-other:1", hex_from(9), std::nullopt, "t");
    write_file(path(), entry(c.key, hex_from(1), "id", "t") + others);
    EXPECT_EQ(run(IdentityForget{c.address}), 0) << c.address << err.str();
    EXPECT_EQ(out.str(), std::string("Forgot the identity of ") + c.key +
                             ". The next connection verifies it again with your token.\n");
    const auto known = settings::load_known_nodes(path());
    ASSERT_TRUE(known);
    // Exactly one entry may remain: the forgotten one is gone and its neighbour has survived the
    // rewrite.
    ASSERT_EQ(known->nodes.size(), 1u) << c.address;
    EXPECT_TRUE(known->nodes.contains("zz-other:1"));
  }
}

// The first four addresses cannot be parsed; 70000, for one, is above the highest port, 65535. The
// last is well formed, but the file holds node-a under port 9178 only, so the error names the file
// instead of the address form.
TEST_F(IdentityCommands, ForgetErrors) {
  const std::string file = entry("node-a:9178", hex_from(1), std::nullopt, "t");
  const struct {
    const char* address;
    std::string err;
  } cases[] = {
      {"node-a:", "error: invalid address `node-a:`: use host:port\n"},
      {"node-a:70000", "error: invalid address `node-a:70000`: use host:port\n"},
      {"", "error: invalid address ``: use host:port\n"},
      {"fd00::1", "error: invalid address `fd00::1`: use host:port\n"},
      {"node-a:9000",
       "error: no identity is recorded for node-a:9000 in " + path().string() + "\n"},
  };
  for (const auto& c : cases) {
    write_file(path(), file);
    EXPECT_EQ(run(IdentityForget{c.address}), 1) << c.address;
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(read_file(path()), file);
  }
}

TEST_F(IdentityCommands, BrokenFileStopsListAndForgetAndStaysAsItWas) {
  // Valid TOML, but the entry lacks its required `identity`, so loading fails as a whole.
  const std::string broken = "[nodes.\"node-a:9178\"]\nverified_at = \"t\"\n";
  write_file(path(), broken);
  // The last address is malformed too, yet the parsing error is still the one expected: the file
  // is loaded before the address is judged.
  for (const IdentityCommand& command :
       {IdentityCommand{IdentityList{}}, IdentityCommand{IdentityForget{"node-a"}},
        IdentityCommand{IdentityForget{"not:an:address"}}}) {
    EXPECT_EQ(run(command), 1);
    EXPECT_TRUE(starts_with(err.str(), "error: parsing " + path().string() + ": ")) << err.str();
    EXPECT_EQ(read_file(path()), broken);
  }
}

TEST_F(IdentityCommands, ListShowsControlCharactersOfTheFileEscaped) {
  // TOML escapes put raw controls into the values: a title change in the key and the node id.
  write_file(path(),
             entry("a\\u001b]0;x\\u0007:1", hex_from(0), "\\u001b[2J", "2026-03-01T08:15:30Z"));
  EXPECT_EQ(run(IdentityList{}), 0);
  // No raw escape byte may reach the output, where a terminal would act on it; the next checks
  // want the same bytes as visible text such as `\x1b`.
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("a\\x1b]0;x\\x07:1"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\\x1b[2J"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace korvel::commands
