// The configuration history: secrets sealed and opened again, versions recorded, listed, pruned
// and summarised, and a version merged back over the current configuration.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "client/history/config_store.h"
#include "client/history/offline_history.h"
#include "client/history/sealed_values.h"
#include "core/toml/toml_read.h"
#include "tests/net/support.h"
#include "tests/release/release_server_child.h"
#include "tests/support/started_together.h"

namespace korvel::config_history {
namespace {

namespace fs = std::filesystem;
using TempFolder = net::testing::TempDir;

// Repeats one byte 32 times to get a key and derives the history keys from it. Different fills
// stand for different nodes: what is sealed under 7 must not open under 8.
HistoryKeys keys_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return derive_history_keys(key);
}

// Reports unreadable text and goes on with an empty table, since a fatal ASSERT cannot be used in
// a function that returns a value. Tests compare the parsed tables, so key order and spacing do
// not matter to them.
toml::table parsed(std::string_view text) {
  auto table = toml_io::parse_toml(text);
  EXPECT_TRUE(table) << text;
  return table ? std::move(*table) : toml::table{};
}

// Puts a secret in each kind of place the sealing has to reach: at the top level, as a number,
// inside a table, as a whole table with mixed types, and inside an array of tables. "port",
// "node_id" and "address" are the plain values between them.
const char* const kConfig = R"(token = "admin-secret-1"
port = 9178
pat = 5

[cluster]
node_id = "n-1"
cluster_token = "cluster-secret-2"

[env]
API = "env-secret-3"
LEVEL = 2

[[peers]]
address = "10.0.0.2"
token = "peer-secret-4"
)";

TEST(SealedValues, SecretKeysFollowTheNameRules) {
  // Case is ignored, and a secret word may be one part of a longer name joined by underscores, as
  // in "client_secret_file".
  for (const char* secret : {"Token", "MY_API_KEY", "client_secret_file", "db_password", "env",
                             "cluster_token", "API_KEY", "salt", "verifier"}) {
    EXPECT_TRUE(is_secret_config_key(secret)) << secret;
  }
  // Near misses must stay readable in the history. A longer word that merely contains a secret one
  // does not match ("tokenizer", "passwords"), "key" needs a companion such as "API", and "pat_id"
  // is plain although "pat" alone is sealed in the next test.
  for (const char* plain : {"tokenizer", "passwords", "keys", "key", "pat_id", "db_passphrase"}) {
    EXPECT_FALSE(is_secret_config_key(plain)) << plain;
  }
}

TEST(SealedValues, ARoundTripThroughSealAndOpenGivesBackEveryValueWithItsType) {
  const HistoryKeys keys = keys_of(7);
  auto sealed = seal_config_text(kConfig, keys);
  ASSERT_TRUE(sealed) << sealed.error().full_text();
  for (const char* secret :
       {"admin-secret-1", "cluster-secret-2", "env-secret-3", "peer-secret-4"}) {
    EXPECT_EQ(sealed->find(secret), std::string::npos) << *sealed;
  }
  toml::table document = parsed(*sealed);
  // A sealed value is an ordinary TOML string: the "enc:v1:" prefix, the sealed data, then "|fp:"
  // and a fingerprint. Being strings, sealed numbers and tables lose their type in the file, so
  // opening has to restore it.
  EXPECT_TRUE(document["token"].as_string()->get().starts_with("enc:v1:"));
  EXPECT_NE(document["token"].as_string()->get().find("|fp:"), std::string::npos);
  EXPECT_TRUE(document["env"].is_string()) << "the env table is sealed whole";
  EXPECT_EQ(document["port"].value<std::int64_t>(), 9178);

  // The paths of what stays sealed are dotted, sorted, and use the index for array elements. The
  // env table was sealed whole and so counts as one path, not one for each of its variables.
  const std::vector<std::string> paths = {"cluster.cluster_token", "env", "pat", "peers.0.token",
                                          "token"};
  // Opening changes the table it is given, so each attempt works on a copy. Without keys, every
  // sealed path is returned and the table is left exactly as it was; keys of another node give the
  // same list.
  toml::table without = document;
  EXPECT_EQ(open_sealed_values(without, std::nullopt), paths);
  EXPECT_EQ(without, document);
  toml::table wrong = document;
  EXPECT_EQ(open_sealed_values(wrong, keys_of(8)), paths);

  EXPECT_TRUE(open_sealed_values(document, keys).empty());
  EXPECT_EQ(document, parsed(kConfig));
  // Reading as an integer would give no value if the number had come back as the string "5", so
  // this pins the type as well as the content.
  EXPECT_EQ(document["pat"].value<std::int64_t>(), 5);
  EXPECT_EQ(document["env"]["LEVEL"].value<std::int64_t>(), 2);
}

TEST(SealedValues, ASealedValueOpensOnlyWhereItWasSealedAndDamageLeavesItSealed) {
  const HistoryKeys keys = keys_of(1);
  // One value is sealed three times: at two paths of one text, and at the top level of another.
  auto first = seal_config_text("token = \"same\"\n[a]\ntoken = \"same\"\n", keys);
  auto second = seal_config_text("token = \"same\"\n", keys);
  ASSERT_TRUE(first && second);
  toml::table one = parsed(*first), two = parsed(*second);
  const std::string top = one["token"].as_string()->get();
  const std::string again = two["token"].as_string()->get();
  EXPECT_NE(top, again) << "every sealing draws a new nonce";
  // The fingerprint depends on the value and not on the nonce, so equal secrets at the same path
  // can be recognised as unchanged without opening them, even though their sealed data differ.
  EXPECT_EQ(top.substr(top.find("|fp:")), again.substr(again.find("|fp:")));

  // A sealed string is bound to its path. Copied from "a.token" to "token" it no longer opens,
  // although the keys are right, while the one left in its place still does.
  toml::table moved = one;
  moved.insert_or_assign("token", std::string(one["a"]["token"].as_string()->get()));
  EXPECT_EQ(open_sealed_values(moved, keys), std::vector<std::string>{"token"});
  EXPECT_EQ(moved["a"]["token"].value<std::string>(), "same");

  // Text with both markers but unusable data counts as sealed and is reported. Text with the
  // prefix but no "|fp:" is taken for a plain string: it is neither reported nor changed.
  toml::table damaged;
  damaged.insert("token", "enc:v1:AAAA|fp:0000000000000000");
  damaged.insert("secret", "enc:v1:no marker");
  EXPECT_EQ(open_sealed_values(damaged, keys), std::vector<std::string>{"token"});
  EXPECT_EQ(damaged["secret"].value<std::string>(), "enc:v1:no marker");
}

// Each test gets a new fixture and so a folder of its own. The config file itself is not written,
// because the texts before and after a change are passed in; its path serves to locate the history
// beside it.
class Store : public ::testing::Test {
 protected:
  fs::path config() const { return dir_.path() / "config.toml"; }
  fs::path history() const { return dir_.path() / "config-history"; }
  // The result has three outcomes: an error, an empty optional when there was nothing to record,
  // or the new version's name. The time is in milliseconds and given by the test, which makes
  // names and pruning predictable, and the writer can be replaced to make a write fail.
  Result<std::optional<std::string>> record(std::string_view before, std::string_view after,
                                            VersionAction action, std::int64_t at,
                                            std::string reason = "edit",
                                            const FileWriter& write = write_file) {
    return record_config_version(config(), before, after, {"tester", std::move(reason), action},
                                 keys_, at, write);
  }
  static Status<> write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return Unit{};
  }
  TempFolder dir_;
  HistoryKeys keys_ = keys_of(3);
};

TEST_F(Store, RecordingSkipsBlankAndUnchangedTextsButKeepsSnapshots) {
  // A blank earlier text leaves nothing to keep, whatever the action. Unchanged text is skipped
  // for an update but kept for a pre_update, which is a snapshot on purpose. Skipped calls use up
  // no number, so the first version kept at 1000 is "1000-0" and the next in the same millisecond
  // "1000-1".
  EXPECT_EQ(*record(" \n\t", "a = 1", VersionAction::updated, 1000), std::nullopt);
  EXPECT_EQ(*record(" \n", "a = 1", VersionAction::pre_update, 1000), std::nullopt);
  EXPECT_EQ(*record("a = 1", "a = 1", VersionAction::updated, 1000), std::nullopt);
  EXPECT_EQ(*record("a = 1", "a = 1", VersionAction::pre_update, 1000, ""), "1000-0");
  EXPECT_EQ(*record("a = 1", "a = 1", VersionAction::pre_update, 1000, "before 1.2.3"), "1000-1");
  auto versions = list_config_versions(config());
  ASSERT_EQ(versions.size(), 2u);
  // The list runs from newest to oldest, and within one millisecond the higher suffix comes first.
  // With nothing changed, the summary is the reason given, or "snapshot" if that is empty. A
  // version can be found by its id as well as by its name.
  EXPECT_EQ(versions[0].name, "1000-1");
  EXPECT_EQ(versions[0].meta.summary, "before 1.2.3");
  EXPECT_EQ(versions[1].meta.summary, "snapshot");
  EXPECT_EQ(find_config_version(config(), versions[1].meta.id)->name, "1000-0");
  EXPECT_EQ(find_config_version(config(), "1000-1")->meta.action, VersionAction::pre_update);
  const std::string meta = release::read_file(history() / "1000-0.json");
  EXPECT_TRUE(meta.starts_with("{\n  \"id\": \"" + versions[1].meta.id + "\",\n  \"at\": "))
      << meta;
  // The metadata's key order, indentation and lack of a final newline are fixed here, so a change
  // to the JSON writer shows up as a difference in the stored format.
  EXPECT_NE(meta.find("\"at\": 1000,\n  \"action\": \"pre_update\",\n  \"actor\": \"tester\",\n  "
                      "\"reason\": \"\",\n  \"summary\": \"snapshot\"\n}"),
            std::string::npos)
      << meta;
}

TEST_F(Store, PruningKeepsTheNewestHundredOfTheLast180Days) {
  // A day in milliseconds. Ages are measured from the time of the version being recorded, not from
  // the clock; otherwise these times close to 1970 would all be pruned at once.
  const std::int64_t day = 86400000;
  ASSERT_TRUE(record("a = 0", "a = 1", VersionAction::updated, 1));
  ASSERT_TRUE(record("a = 0", "a = 2", VersionAction::updated, 180 * day + 1));
  EXPECT_EQ(list_config_versions(config()).size(), 2u) << "exactly 180 days old stays";
  // One millisecond later the version of time 1 is 180 days and 1 ms old and goes, its text and
  // metadata together. The two later versions stay.
  ASSERT_TRUE(record("a = 0", "a = 3", VersionAction::updated, 180 * day + 2));
  auto versions = list_config_versions(config());
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_FALSE(fs::exists(history() / "1-0.toml"));
  EXPECT_FALSE(fs::exists(history() / "1-0.json"));
  // The two versions left are about a day old, so age does not remove them. With these 100 there
  // would be 102, and the limit on the count drops the two oldest, which leaves the one at exactly
  // 181 days as the last in the list.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(record("a = 0", "a = 4", VersionAction::updated, 181 * day + i));
  }
  versions = list_config_versions(config());
  EXPECT_EQ(versions.size(), 100u);
  EXPECT_EQ(versions.back().meta.at, 181 * day);
}

TEST_F(Store, UnreadableMetadataHidesItsVersionWithAWarning) {
  ASSERT_TRUE(record("a = 0", "a = 1", VersionAction::updated, 5));
  ASSERT_TRUE(record("a = 0", "a = 1", VersionAction::updated, 6));
  ASSERT_TRUE(record("a = 0", "a = 1", VersionAction::updated, 7));
  // Valid JSON with all six fields, but an action that is not accepted, must count as unreadable.
  // Version 7 loses its metadata altogether, leaving a fresh text alone. Both are hidden and
  // warned of, and version 5 is still listed.
  std::ofstream(history() / "6-0.json") << R"({"id":"x","at":6,"action":"deleted","actor":"a",)"
                                           R"("reason":"r","summary":"s"})";
  fs::remove(history() / "7-0.json");
  std::vector<std::string> warned;
  auto versions = list_config_versions(
      config(), [&](std::string_view message, const fs::path& path, std::string_view) {
        warned.push_back(std::string(message) + " " + path.filename().string());
      });
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].name, "5-0");
  // Sorted so that the check does not depend on the order in which the folder is read.
  std::sort(warned.begin(), warned.end());
  EXPECT_EQ(warned,
            (std::vector<std::string>{"config history: unreadable version metadata 6-0.json",
                                      "config history: unreadable version metadata 7-0.json"}));
}

// Runs recording at once in the same millisecond each take a name of their own: none replaces
// another's version.
TEST_F(Store, RunsRecordingInOneMillisecondEachKeepTheirVersion) {
  constexpr int kRuns = 8;
  // Every run uses the same time and gives its index as the reason, which later tells whose
  // version survived. Its status is 0 only if a name was returned.
  const auto statuses = test_support::run_started_together(kRuns, [&](int i) {
    auto recorded = record("a = 0", "a = 1", VersionAction::updated, 1000, std::to_string(i));
    return recorded && *recorded ? 0 : 1;
  });
  EXPECT_EQ(statuses, std::vector<int>(kRuns, 0));
  std::set<std::string> names;
  std::set<std::string> reasons;
  for (const auto& version : list_config_versions(config())) {
    names.insert(version.name);
    reasons.insert(version.meta.reason);
  }
  std::set<std::string> expected_names;
  std::set<std::string> expected_reasons;
  for (int i = 0; i < kRuns; ++i) {
    expected_names.insert("1000-" + std::to_string(i));
    expected_reasons.insert(std::to_string(i));
  }
  // The names must be 1000-0 to 1000-7 without a gap, and all eight reasons must be present. Which
  // run got which suffix is left open. Checking names alone would miss a run that overwrote
  // another's files.
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(reasons, expected_reasons);
}

// A run that ended between a version's metadata and its text leaves nothing listed; a lone half,
// of such a run or of an earlier release that wrote the text first, is swept once it is old
// rather than warned of at every listing.
TEST_F(Store, AVersionLeftHalfWrittenIsNeverListedAndIsSweptOnceOld) {
  ASSERT_TRUE(record("a = 0", "a = 1", VersionAction::updated, 5));
  // Lets the metadata through and fails on the text, so the recording stops halfway and has to
  // remove the metadata it has already written.
  const auto text_refused = [](const fs::path& path, std::string_view bytes) -> Status<> {
    if (path.extension() == ".toml") return make_error("disk full");
    return write_file(path, bytes);
  };
  EXPECT_FALSE(record("a = 0", "a = 2", VersionAction::updated, 6, "edit", text_refused));
  EXPECT_FALSE(fs::exists(history() / "6-0.json")) << "a failed recording kept its metadata";

  // One half of each kind, metadata without text and text without metadata. Their modification
  // times are set ten minutes back, because the sweep judges age by the file and not by the time
  // in its name.
  const auto old_halves = {history() / "7-0.json", history() / "8-0.toml"};
  const auto young_half = history() / "9-0.json";
  for (const auto& path : old_halves) {
    std::ofstream(path) << "half";
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(10));
  }
  std::ofstream(young_half) << "half";
  std::vector<std::string> warned;
  // The listing itself does the sweep. It also stays silent about the young metadata, although
  // "half" is not valid JSON: with its text still missing, that version may be in the middle of
  // being written.
  auto versions = list_config_versions(
      config(), [&](std::string_view message, const fs::path& path, std::string_view) {
        warned.push_back(std::string(message) + " " + path.filename().string());
      });
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].name, "5-0");
  EXPECT_TRUE(warned.empty()) << warned.front();
  for (const auto& path : old_halves) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(young_half)) << "a half another run may still be writing was removed";
}

TEST(ChangeSummary, NamesTheChangedKeysSecretsWithoutTheirValues) {
  struct Case {
    const char* before;
    const char* after;
    const char* summary;
  };
  // Changed paths are sorted, six are named and the rest counted, so eight changes end in "+2
  // more". Paths stop at three levels: a change of a.b.c.d is shown as "a.b.c". A change inside
  // env names just "env (secret)", without the variable. Texts that differ in comments or spacing
  // alone give "formatting only", and text that does not parse gets a summary instead of an error.
  const Case cases[] = {
      {"token = \"a\"\n[t]\nx = 1\ny = 1\nz = 1\n", "token = \"b\"\n[t]\nx = 2\ny = 2\nz = 2\n",
       "t.x, t.y, t.z, token (secret)"},
      {"a=1\nb=1\nc=1\nd=1\ne=1\nf=1\ng=1\nh=1", "a=2\nb=2\nc=2\nd=2\ne=2\nf=2\ng=2\nh=2",
       "a, b, c, d, e, f +2 more"},
      {"a = 1 # one", "a   =   1\n", "formatting only"},
      {"a = 1", "a = = 1", "unparsable config"},
      {"[a.b.c]\nd = 1", "[a.b.c]\nd = 2", "a.b.c"},
      {"[env]\nX = 1", "[env]\nX = 2", "env (secret)"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_config_change(c.before, c.after), c.summary);
}

TEST(RestoreConfig, SecretsThatDoNotOpenAndProtectedKeysKeepTheirCurrentValues) {
  const HistoryKeys keys = keys_of(9);
  // The stored version and the current text differ in each key, and "password" exists only in the
  // stored one, so every value in the result shows which side it came from.
  auto version = seal_config_text(
      "token = \"old-admin\"\nport = 1\npassword = \"old-pass\"\n[cluster]\nnode_id = \"old\"\n"
      "cluster_token = \"old-cluster\"\n",
      keys);
  ASSERT_TRUE(version);
  const std::string current =
      "token = \"new-admin\"\nport = 2\n[cluster]\nnode_id = \"new\"\ncluster_token = "
      "\"new-cluster\"\n";
  auto opened = restore_config_text(*version, current, keys, false);
  ASSERT_TRUE(opened);
  // The list names secrets that could not be opened. Protected keys that keep their current value
  // by rule, such as "token" here, are not in it. The port and the password come from the version.
  EXPECT_TRUE(opened->kept_current.empty());
  EXPECT_EQ(parsed(opened->text),
            parsed("token = \"new-admin\"\nport = 1\npassword = \"old-pass\"\n[cluster]\nnode_id "
                   "= \"new\"\ncluster_token = \"new-cluster\"\n"));
  // The last argument lets the cluster token come from the version. "node_id" keeps its current
  // value even then, so a restore does not change the node's identity.
  auto with_tokens = restore_config_text(*version, current, keys, true);
  ASSERT_TRUE(with_tokens);
  EXPECT_EQ(parsed(with_tokens->text)["cluster"]["cluster_token"].value<std::string>(),
            "old-cluster");
  EXPECT_EQ(parsed(with_tokens->text)["cluster"]["node_id"].value<std::string>(), "new");

  // Without keys no secret opens, so the permission to restore tokens has nothing to work with.
  // Secrets present in the current config keep their values, and "password", which has none there,
  // is left out rather than written in its sealed form.
  auto sealed_shut = restore_config_text(*version, current, std::nullopt, true);
  ASSERT_TRUE(sealed_shut);
  EXPECT_EQ(sealed_shut->kept_current,
            (std::vector<std::string>{"cluster.cluster_token", "password", "token"}));
  const toml::table restored = parsed(sealed_shut->text);
  EXPECT_FALSE(restored.contains("password")) << "absent from the current config";
  EXPECT_EQ(restored["token"].value<std::string>(), "new-admin");
}

TEST(NodeFiles, DataFolderAndHistoryKey) {
  // The data folder lies beside the config file, unless that file is in a folder called "config"
  // in any case, when it lies beside that folder. A bare file name gives the relative path "data".
  EXPECT_EQ(*config_data_dir("/srv/node/config.toml"), fs::path("/srv/node/data"));
  EXPECT_EQ(*config_data_dir("/srv/node/CONFIG/config.toml"), fs::path("/srv/node/data"));
  EXPECT_EQ(*config_data_dir("config.toml"), fs::path("data"));
  EXPECT_EQ(config_data_dir("/").error().full_text(), "--config path has no parent directory");

  TempFolder dir;
  // A missing key file is not an error but an empty result, which callers must tell apart from a
  // key that cannot be read.
  EXPECT_EQ(*load_history_key(dir.path() / "history.key"), std::nullopt);
  // 43 characters and one "=" make 44 base64 characters, which decode to 33 - 1 = 32 bytes. The
  // newline at the end is accepted. The next file is valid base64 of too few bytes and gets the
  // length error, distinct from the error for text that is not base64.
  std::ofstream(dir.path() / "good.key") << std::string(43, 'A') << "=\n";
  EXPECT_TRUE(load_history_key(dir.path() / "good.key")->has_value());
  std::ofstream(dir.path() / "short.key") << "AAAAAAAAAAAAAAAAAAAAAA==";
  EXPECT_EQ(load_history_key(dir.path() / "short.key").error().full_text(),
            (dir.path() / "short.key").string() + " must hold 32 bytes");
  std::ofstream(dir.path() / "bad.key") << "not base64!";
  EXPECT_TRUE(
      load_history_key(dir.path() / "bad.key").error().message.ends_with("bad.key is not base64"));
}

}  // namespace
}  // namespace korvel::config_history
