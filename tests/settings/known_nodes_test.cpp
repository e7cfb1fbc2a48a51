/*
 * Checks how verified node identities are turned into TOML and back, and how the file holding them
 * is updated on disk. The text tests work on strings alone, while the `KnownNodesFile` tests
 * record entries in a temporary config home, load the file again and look identities up by address
 * key. Recording is a read, change and replace of the whole file, so the tests also cover what
 * must survive it: the other entries, a file that cannot be parsed or read, and recordings made at
 * the same time.
 */
#include "client/settings/known_nodes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "client/settings/config_dir.h"
#include "core/files/owner_only_file.h"
#include "core/utc_time.h"
#include "temp_config_home.h"

namespace korvel::settings {
namespace {

using testing::folder_entries;
using testing::mode_bits;
using testing::read_file;
using testing::starts_with;
using testing::TempConfigHome;
using testing::write_file;

// Fills the key with consecutive byte values from `first`, wrapping after 255, so different small
// arguments give different keys that are easy to recognise.
identity::NodeKey key_of(std::uint8_t first) {
  identity::NodeKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// The same key as `key_of(first)` in the hex form the file stores, so a test can compare the
// recorded text with the key it passed in.
std::string hex_of(std::uint8_t first) {
  return identity::encode_identity_hex(key_of(first));
}

// 2026-03-01T08:15:30Z
std::chrono::system_clock::time_point march_first() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1772352930));
}

// Entries are inserted out of order and come out sorted by byte value: "[" (0x5b) sorts before "n"
// (0x6e), so the IPv6 key leads. The keys hold colons and brackets, which TOML allows only in
// quoted keys. An empty node id is left out just as an absent one is, as node-c shows.
TEST(KnownNodesText, EntriesInKeyOrderWithQuotedKeys) {
  KnownNodes known;
  known.nodes["node-b:9178"] = KnownNode{hex_of(0x20), std::nullopt, "2026-03-02T00:00:00Z"};
  known.nodes["[::1]:9178"] = KnownNode{hex_of(0x00), "n-1", "2026-03-01T08:15:30Z"};
  known.nodes["node-c:1"] = KnownNode{hex_of(0x40), "", "2026-03-03T00:00:00Z"};
  EXPECT_EQ(*known_nodes_to_toml(known),
            "[nodes.\"[::1]:9178\"]\n"
            "identity = \"" +
                hex_of(0x00) +
                "\"\n"
                "node_id = \"n-1\"\n"
                "verified_at = \"2026-03-01T08:15:30Z\"\n"
                "\n"
                "[nodes.\"node-b:9178\"]\n"
                "identity = \"" +
                hex_of(0x20) +
                "\"\n"
                "verified_at = \"2026-03-02T00:00:00Z\"\n"
                "\n"
                "[nodes.\"node-c:1\"]\n"
                "identity = \"" +
                hex_of(0x40) +
                "\"\n"
                "verified_at = \"2026-03-03T00:00:00Z\"\n");
}

// A text without any entry is a valid empty store, not an error, whether `nodes` is empty or
// missing altogether.
TEST(KnownNodesText, EmptyOrTablelessTextsHoldNoEntries) {
  for (const char* text : {"", "[nodes]\n", "other = 1\n"}) {
    const auto known = parse_known_nodes_toml(text);
    ASSERT_TRUE(known) << text << known.error().full_text();
    EXPECT_TRUE(known->nodes.empty()) << text;
  }
}

// Each cause names the full path of the offending field, with the address key quoted as in the
// file, so a user can find the entry. `node_id` may be missing, but when present it must be a
// string. One bad entry fails the whole parse.
TEST(KnownNodesText, EntriesNeedIdentityAndTimeAsStrings) {
  const struct {
    const char* text;
    const char* cause;
  } cases[] = {
      {"[nodes.\"a:1\"]\nverified_at = \"t\"\n", "missing field `identity` in `nodes.\"a:1\"`"},
      {"[nodes.\"a:1\"]\nidentity = \"x\"\n", "missing field `verified_at` in `nodes.\"a:1\"`"},
      {"[nodes.\"a:1\"]\nidentity = 5\nverified_at = \"t\"\n",
       "invalid type for `nodes.\"a:1\".identity`: expected a string"},
      {"[nodes.\"a:1\"]\nidentity = \"x\"\nnode_id = 1\nverified_at = \"t\"\n",
       "invalid type for `nodes.\"a:1\".node_id`: expected a string"},
      {"nodes = []\n", "invalid type for `nodes`: expected a table"},
      {"[nodes]\n\"a:1\" = \"x\"\n", "invalid type for `nodes.\"a:1\"`: expected a table"},
  };
  for (const auto& c : cases) {
    const auto known = parse_known_nodes_toml(c.text);
    ASSERT_FALSE(known) << c.text;
    EXPECT_EQ(known.error().full_text(), c.cause);
  }
  // Unknown keys are ignored; the identity's form is not checked on reading.
  const auto known = parse_known_nodes_toml(
      "[nodes.\"a:1\"]\nidentity = \"NOT HEX\"\nverified_at = \"whenever\"\nnote = 1\n");
  ASSERT_TRUE(known);
  // Both odd values come back untouched; the identity is judged only when this key is looked up.
  EXPECT_EQ(known->nodes.at("a:1"), (KnownNode{"NOT HEX", std::nullopt, "whenever"}));
}

TEST(KnownNodesTime, VerifiedAtIsUtcWithWholeSecondsAndZ) {
  // Fractions are cut off, not rounded: 30.999 seconds still prints as 30.
  EXPECT_EQ(format_rfc3339_utc(march_first() + std::chrono::milliseconds(999)),
            "2026-03-01T08:15:30Z");
  EXPECT_EQ(format_rfc3339_utc(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // 951782400 falls on the leap day of 2000, a century year that has one because it is divisible
  // by 400.
  EXPECT_EQ(
      format_rfc3339_utc(std::chrono::system_clock::time_point(std::chrono::seconds(951782400))),
      "2000-02-29T00:00:00Z");
}

class KnownNodesFile : public TempConfigHome {
 protected:
  std::filesystem::path path() const { return *known_nodes_path(); }
};

TEST_F(KnownNodesFile, RecordThenLookUp) {
  // A file that does not exist yet loads as an empty store, which is what lets the first recording
  // succeed.
  EXPECT_TRUE(load_known_nodes(path())->nodes.empty());
  const auto recorded =
      record_known_node(path(), "node-a:9178", key_of(1), "node-1", march_first());
  ASSERT_TRUE(recorded) << recorded.error().full_text();
  // Nothing was stored under this key before, so there is no replaced identity to report.
  EXPECT_EQ(recorded->replaced_identity, std::nullopt);

  const auto known = load_known_nodes(path());
  ASSERT_TRUE(known);
  EXPECT_EQ(known->nodes.at("node-a:9178"),
            (KnownNode{hex_of(1), "node-1", "2026-03-01T08:15:30Z"}));
  // The lookup result has two layers: the outer one carries an error for an invalid stored
  // identity, the inner one is empty when the key is unknown. The `*` removes only the outer
  // layer.
  EXPECT_EQ(*known_node_identity_for_address(*known, path(), "node-a:9178"), key_of(1));
  EXPECT_EQ(*known_node_identity_for_address(*known, path(), "node-b:9178"), std::nullopt);
  // Keys are compared byte for byte; callers build them with node_address_key.
  EXPECT_EQ(*known_node_identity_for_address(*known, path(), "Node-A:9178"), std::nullopt);

  // Readable and writable by the owner alone.
  EXPECT_EQ(mode_bits(path()), 0600u);
  // The lock file that updates of the folder's settings take turns on.
  EXPECT_EQ(folder_entries(config_folder()),
            (std::vector<std::string>{"known_nodes.toml", "settings.lock"}));
}

// A second recording under the same key replaces the entire entry. The old node id "a-old" is not
// carried over when the new one is empty, and the time moves on by a day. The identity that was
// replaced is handed back in hex so that the caller can tell of the change.
TEST_F(KnownNodesFile, ReProofReplacesTheEntryAndKeepsTheOthers) {
  ASSERT_TRUE(record_known_node(path(), "node-b:1", key_of(2), "b", march_first()));
  ASSERT_TRUE(record_known_node(path(), "node-a:1", key_of(1), "a-old", march_first()));
  ASSERT_TRUE(record_known_node(path(), "node-c:1", key_of(3), std::nullopt, march_first()));
  const std::string others_before = read_file(path());

  const auto later = march_first() + std::chrono::hours(24);
  const auto recorded = record_known_node(path(), "node-a:1", key_of(9), "", later);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->replaced_identity, hex_of(1));

  const auto known = load_known_nodes(path());
  ASSERT_TRUE(known);
  ASSERT_EQ(known->nodes.size(), 3u);
  EXPECT_EQ(known->nodes.at("node-a:1"),
            (KnownNode{hex_of(9), std::nullopt, "2026-03-02T08:15:30Z"}));
  EXPECT_EQ(known->nodes.at("node-b:1"), (KnownNode{hex_of(2), "b", "2026-03-01T08:15:30Z"}));
  // The other entries come back byte for byte, in key order.
  const std::string after = read_file(path());
  // Cuts the text from node-b's header to the end. node-a sorts first, so its changed entry lies
  // before the cut and the rest, node-b and node-c, can be compared as it stands.
  const auto tail = [](const std::string& text) {
    return text.substr(text.find("[nodes.\"node-b:1\"]"));
  };
  EXPECT_EQ(tail(after), tail(others_before));
  // The empty node id must not be written as an empty string.
  EXPECT_EQ(after.find("node_id = \"\""), std::string::npos);

  // The same key again reports no replacement.
  EXPECT_EQ(
      record_known_node(path(), "node-a:1", key_of(9), std::nullopt, later)->replaced_identity,
      std::nullopt);
}

// The bad identity has the right length, 64, but uppercase letters. Loading accepts it and the
// good entry stays usable; the error appears only when bad:1 itself is looked up, and it names the
// command that clears the entry.
TEST_F(KnownNodesFile, InvalidIdentityIsReportedOnlyForTheLookedUpKey) {
  write_file(path(), "[nodes.\"bad:1\"]\nidentity = \"" + std::string(64, 'A') +
                         "\"\nverified_at = \"t\"\n"
                         "[nodes.\"good:1\"]\nidentity = \"" +
                         hex_of(5) + "\"\nverified_at = \"t\"\n");
  const auto known = load_known_nodes(path());
  ASSERT_TRUE(known);
  EXPECT_EQ(*known_node_identity_for_address(*known, path(), "good:1"), key_of(5));
  const auto bad = known_node_identity_for_address(*known, path(), "bad:1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(),
            path().string() +
                " holds an invalid identity for bad:1; fix it or run `korvel identity forget "
                "bad:1`: identity must be 64 lowercase hex characters");
}

// Recording has to read the existing entries before it writes, and a failure there must stop it.
// Otherwise a file with a typing slip, here a missing closing bracket, would be replaced by one
// holding just the new entry.
TEST_F(KnownNodesFile, BrokenFileIsNeverOverwrittenByARecording) {
  const std::string broken = "[nodes.\"a:1\"\nidentity = \n";
  write_file(path(), broken);
  const auto recorded = record_known_node(path(), "a:1", key_of(1), std::nullopt, march_first());
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(starts_with(recorded.error().full_text(), "parsing " + path().string() + ": "))
      << recorded.error().full_text();
  EXPECT_EQ(read_file(path()), broken);

  std::filesystem::remove(path());
  // A directory at the file's path makes the read itself fail, so the message begins with
  // "reading" instead of "parsing".
  std::filesystem::create_directories(path());
  const auto unreadable = record_known_node(path(), "a:1", key_of(1), std::nullopt, march_first());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(starts_with(unreadable.error().full_text(), "reading " + path().string() + ": "));
}

// A file cannot be renamed over a directory, so the last step of the save fails after the new
// content has been prepared. The directory must keep what it holds, and the temporary file, whose
// name is derived from the target and this run, must be gone.
TEST_F(KnownNodesFile, FailedRenameKeepsWhatIsInTheWayAndLeavesNoTemporary) {
  const auto target = config_folder() / "in-the-way";
  std::filesystem::create_directories(target / "inside");
  const auto saved = save_known_nodes(KnownNodes{}, target);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(starts_with(saved.error().full_text(), "replacing " + target.string() + ": "));
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  EXPECT_FALSE(std::filesystem::exists(files::temporary_path_for(target, files::this_run())));
}

TEST_F(KnownNodesFile, RecordingFailureWarningCarriesTheCause) {
  EXPECT_EQ(record_failure_warning("node-a:9178", make_error("replacing /x: Permission denied")),
            "warning: could not record the identity of node-a:9178: replacing /x: Permission "
            "denied");
}

// Every thread adds its own key to the same file, which does not exist at the start. If two of
// them read the same state and then both wrote, the later write would drop the earlier entry, so a
// count of 12 shows that the updates took turns.
TEST_F(KnownNodesFile, ParallelFirstContactsAreAllRecorded) {
  std::vector<std::thread> contacts;
  for (std::uint8_t i = 0; i < 12; ++i) {
    // `i` is captured by value because the loop changes it while the threads are running.
    contacts.emplace_back([this, i] {
      const auto recorded = record_known_node(path(), "node-" + std::to_string(i) + ":9178",
                                              key_of(i + 1), std::nullopt, march_first());
      EXPECT_TRUE(recorded) << recorded.error().full_text();
    });
  }
  // All recordings must have ended before the file is counted.
  for (auto& contact : contacts) contact.join();
  EXPECT_EQ(load_known_nodes(path())->nodes.size(), 12u);
}

}  // namespace
}  // namespace korvel::settings
