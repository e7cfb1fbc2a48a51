// The rules of release key lists, release versions, manifest addresses and the program swap.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "release/http/self_replace.h"
#include "release/release_keys.h"
#include "release/remote_update.h"
#include "tests/net/support.h"

namespace korvel::release {
namespace {

namespace fs = std::filesystem;

// The id is 16 lowercase hex characters and the public key 64. The loader derives the id from the
// public key and refuses a pair that does not match, so the two strings must be changed together.
struct Key {
  std::string id;
  std::string hex;
};
// Two keys of the shipped list, a key of this test's own and the release test key.
const Key kCurrent{"246d6bcef913ed24",
                   "3c69cf3e98375c79c17ffccc14d08a94fc25b8ec91ce866fa4f8456ca8519d67"};
const Key kNext{"68627c49e3717d9f",
                "6c68ca0dd8a37c72c56e6453cdc1da99d766c0c81cb73351f011134baed53f58"};
// This pair has to be valid in itself, so that the list with two next keys is refused for their
// number and not for a bad entry.
const Key kOwn{"04c164c947f2d5d3",
               "c3ef4e05a04d68a518e93bdebf44d102e110dcaaec304082e92537ea266777ff"};
const Key kTest{"2da087bee4fa7337",
                "5ae183a475102c5e0df7f093df0c443a4b1fd32d8eef69756488b86c2f6b8894"};

// Builds one entry of the "keys" array. Nothing is escaped, and extra is pasted straight after the
// public key's closing quote, so it must bring its own comma, as in ,"comment":"x".
std::string key(const Key& k, const std::string& role, const std::string& extra = "") {
  return R"({"key_id":")" + k.id + R"(","role":")" + role + R"(","public_key":")" + k.hex + "\"" +
         extra + "}";
}

TEST(PinnedKeys, TheShippedListLoadsAndEveryBrokenListIsRefusedWithItsReason) {
  auto shipped = load_release_keys(embedded_release_keys_json());
  ASSERT_TRUE(shipped) << shipped.error().full_text();
  // The list order is kept: the current key comes first and the next key second, which the two
  // checks below rely on.
  ASSERT_EQ(shipped->size(), 2u);
  EXPECT_EQ((*shipped)[0].key_id, kCurrent.id);
  EXPECT_EQ((*shipped)[1].role, ReleaseKeyRole::next);

  // The id keeps its 16 characters and changes only its first one, "246d..." to "A46d...", so the
  // refusal is about the capital and not the length.
  std::string upper = kCurrent.id;
  upper[0] = 'A';
  // Some rows also fix which rule speaks first. The list with kNext and kTest both as "next"
  // breaks two rules, and the test key is reported rather than the count, so that entry check has
  // to come before the counting of next keys. Reordering the loader's checks would change this
  // message.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{", "not valid JSON: "},
      {"[]", "must be exactly {\"keys\": [...]}"},
      {R"({"keys":[],"more":1})", "must be exactly {\"keys\": [...]}"},
      {R"({"keys":[]})", "must pin exactly one current key, found 0"},
      {R"({"keys":[)" + key(kNext, "next") + "]}", "must pin exactly one current key, found 0"},
      {R"({"keys":[)" + key(kCurrent, "current") + "," + key(kNext, "current") + "]}",
       "must pin exactly one current key, found 2"},
      {R"({"keys":[)" + key(kCurrent, "current") + "," + key(kNext, "next") + "," +
           key(kTest, "next") + "]}",
       "keys[2] pins the published test key; production keys must never include it"},
      {R"({"keys":[)" + key(kCurrent, "current") + "," + key(kNext, "next") + "," +
           key(kOwn, "next") + "]}",
       "may pin at most one next key, found 2"},
      {R"({"keys":[1]})", "keys[0] must be an object"},
      {R"({"keys":[)" + key(kCurrent, "current", R"(,"comment":"x")") + "]}",
       "keys[0] has an unexpected field \"comment\""},
      {R"({"keys":[)" + key(kCurrent, "old") + "]}",
       "keys[0].role must be \"current\" or \"next\", got \"old\""},
      {R"({"keys":[{"key_id":")" + upper + R"(","role":"current","public_key":")" + kCurrent.hex +
           "\"}]}",
       "keys[0].key_id must be 16 lowercase hex characters, got \"" + upper + "\""},
      {R"({"keys":[{"key_id":")" + kCurrent.id + R"(","role":"current","public_key":")" +
           kCurrent.hex.substr(1) + "\"}]}",
       "keys[0].public_key must be 64 lowercase hex characters"},
      {R"({"keys":[{"key_id":")" + kCurrent.id + R"(","role":"current","public_key":")" +
           kCurrent.hex + "0\"}]}",
       "keys[0].public_key must be 64 lowercase hex characters"},
      {R"({"keys":[{"key_id":")" + kCurrent.id.substr(1) + R"(","role":"current","public_key":")" +
           kCurrent.hex + "\"}]}",
       "keys[0].key_id must be 16 lowercase hex characters, got \"" + kCurrent.id.substr(1) + "\""},
      {R"({"keys":[{"key_id":")" + kCurrent.id + R"(0","role":"current","public_key":")" +
           kCurrent.hex + "\"}]}",
       "keys[0].key_id must be 16 lowercase hex characters, got \"" + kCurrent.id + "0\""},
      {R"({"keys":[{"key_id":")" + kNext.id + R"(","role":"current","public_key":")" +
           kCurrent.hex + "\"}]}",
       "keys[0]: key_id " + kNext.id + " does not match its public key (that key's id is " +
           kCurrent.id + ")"},
      {R"({"keys":[)" + key(kCurrent, "current") + "," + key(kCurrent, "next") + "]}",
       "keys[1]: key " + kCurrent.id + " is pinned twice"},
  };
  // Only the start of each message is compared, since the JSON parser's own detail follows "not
  // valid JSON: ". The list's text is printed on failure because the rows have no names.
  for (const auto& c : cases) {
    auto loaded = load_release_keys(c.text);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_TRUE(loaded.error().full_text().starts_with(c.error)) << c.text << "\n"
                                                                 << loaded.error().full_text();
  }
}

// In a test build the pinned keys are the shipped current and next keys with the test key added at
// the end. The error text below lists the trusted ids in that same order.
TEST(PinnedKeys, SignaturesVerifyThroughTheFirstTrustedKeyThatSignedTheMessage) {
  const auto& keys = pinned_release_keys();
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->back().key_id, kTest.id) << "a test build trusts the test key";
  const std::string message = "korvel-release-artifact v1\nkind=cli\n";
  // An empty signature list has its own message, so an unsigned document can be told from one
  // signed by an unknown key.
  EXPECT_EQ(verify_release_signatures(message, {}, *keys).error().full_text(),
            "no signatures: this is not a signed Korvel release document");
  // 128 hex characters have the right form but are no signature of this message, so the trusted id
  // does not help. The second entry's id, "X", is not 16 hex characters and is shown as
  // <malformed>, which keeps arbitrary text from the document out of the message.
  const std::string bad(128, 'a');
  EXPECT_EQ(verify_release_signatures(message, {{kCurrent.id, bad}, {"X", "y"}}, *keys)
                .error()
                .full_text(),
            "no valid signature from a trusted key (signatures from: 246d6bcef913ed24, "
            "<malformed>; trusted: 246d6bcef913ed24, 68627c49e3717d9f, 2da087bee4fa7337)");
}

TEST(ReleaseVersions, ParseOnlyPlainXyzAndCompareNumerically) {
  // Nine digits are the most a part may have: 999999999 is taken here and the ten digits of
  // 1234567890 are refused below. A lone zero is fine, since only a zero in front of other digits
  // counts as leading.
  for (const char* good : {"0.0.0", "10.20.30", "999999999.0.1"}) {
    EXPECT_TRUE(parse_release_version(good)) << good;
  }
  // The space and the plus sign matter because many number parsers skip or accept them; here each
  // part has to consist of digits alone.
  for (const char* bad : {"1.02.3", "01.2.3", "1.2", "1.2.3.4", "1.2.", "v1.2.3", " 1.2.3",
                          "+1.2.3", "1234567890.0.0", "1.2.3-beta"}) {
    auto parsed = parse_release_version(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(parsed.error().full_text().starts_with("invalid release version \""));
    EXPECT_TRUE(parsed.error().full_text().ends_with("\" (expected X.Y.Z without leading zeros)"));
  }
  // As text, "1.10.0" would sort before "1.9.9", because '1' comes before '9'. Compared as
  // numbers, 10 is greater than 9.
  EXPECT_EQ(*compare_release_versions("1.10.0", "1.9.9"), std::strong_ordering::greater);
  EXPECT_EQ(*compare_release_versions("1.2.3", "1.2.3"), std::strong_ordering::equal);
  // The running version itself is allowed, so the same release can be installed again; only a
  // lower one is refused.
  EXPECT_TRUE(ensure_not_older_than_running("app", "1.2.3", "1.2.3"));
  EXPECT_EQ(ensure_not_older_than_running("app", "1.2.2", "1.2.3").error().full_text(),
            "refusing to install app v1.2.2: older than the running v1.2.3");
}

TEST(ManifestAddresses, FromABaseForAReleaseAndForAnArtifact) {
  // Trailing slashes are dropped first. If the rest ends in ".json" it is already the manifest's
  // address; otherwise "/manifest.json" is added. So "latest.json/" becomes "latest.json", while
  // "x.jso" is treated as a folder.
  const std::pair<const char*, const char*> bases[] = {
      {"https://h", "https://h/manifest.json"},
      {"https://h/releases///", "https://h/releases/manifest.json"},
      {"https://h/r/latest.json/", "https://h/r/latest.json"},
      {"https://h/r/.json", "https://h/r/.json"},
      {"https://h/r/x.jso", "https://h/r/x.jso/manifest.json"},
  };
  for (const auto& [base, url] : bases) EXPECT_EQ(manifest_url_from_base(base), url);
  // A last part ending in ".json" is replaced by the versioned name; any other address is taken as
  // a folder and gets the name appended.
  EXPECT_EQ(versioned_manifest_url("https://h/r/manifest.json", "1.2.3"),
            "https://h/r/manifest-1.2.3.json");
  EXPECT_EQ(versioned_manifest_url("https://h/r/", "1.2.3"), "https://h/r/manifest-1.2.3.json");
  // The base may be a plain relative path and the version a word such as "stable"; neither is
  // checked for form here.
  EXPECT_EQ(versioned_manifest_url("site/releases///", "stable"),
            "site/releases/manifest-stable.json");
  EXPECT_EQ(versioned_manifest_url("releases", "stable"), "releases/manifest-stable.json");
  // The ending is compared with case, so "x.JSON" counts as a folder and stays in the result.
  EXPECT_EQ(versioned_manifest_url("site/r/x.JSON", "1.0.0"), "site/r/x.JSON/manifest-1.0.0.json");
  // The reverse direction is stricter: only a full X.Y.Z between "manifest-" and ".json" counts.
  // "1.2", an empty part and a plain manifest.json all give no version.
  EXPECT_EQ(version_from_manifest_url("https://h/r/manifest-1.2.3.json"), "1.2.3");
  for (const char* none : {"https://h/r/manifest-1.2.json", "https://h/r/manifest.json",
                           "https://h/r/manifest-.json", "not a url"}) {
    EXPECT_EQ(version_from_manifest_url(none), std::nullopt) << none;
  }
  // A relative address replaces the manifest's own last part, so "files/x.exe" lands beside
  // manifest.json. A full address is used unchanged, even on another host.
  EXPECT_EQ(artifact_download_url("https://h/r/manifest.json", "files/x.exe"),
            "https://h/r/files/x.exe");
  EXPECT_EQ(artifact_download_url("https://h/r/manifest.json", "https://o/x.exe"),
            "https://o/x.exe");
}

TEST(ProgramSwap, ReplacesInPlaceAndSweepsOnlyThisProgramsLeftovers) {
  net::testing::TempDir dir;
  const fs::path target = dir.path() / "korvel.exe";
  std::ofstream(target) << "old";
  // 0751 is an uncommon mode, so finding it again after the install shows that the new file took
  // over the old one's permissions and not some default.
  fs::permissions(target, fs::perms(0751));
  ASSERT_TRUE(self_replace::install_program_bytes("new", target));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0751));
  // Counting the folder's entries covers the staged file as well: after a plain install only the
  // program itself may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
      << "nothing is moved aside when the first rename works";

  // The first two names are leftovers of this program: its name followed by ".old" or by a number
  // and ".old". The others miss by one detail each: "x" is no number, other.exe is another
  // program, and the last does not end in ".old".
  for (const char* name : {"korvel.exe.old", "korvel.exe.17.old", "korvel.exe.x.old",
                           "other.exe.old", "korvel.exe.17.old.txt"}) {
    std::ofstream(dir.path() / name) << "x";
  }
  self_replace::sweep_moved_aside_binaries(target);
  EXPECT_FALSE(fs::exists(dir.path() / "korvel.exe.old"));
  EXPECT_FALSE(fs::exists(dir.path() / "korvel.exe.17.old"));
  for (const char* kept : {"korvel.exe.x.old", "other.exe.old", "korvel.exe.17.old.txt"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  }
}

TEST(ProgramSwap, AnUpdateRemovesTheStagesOfKilledRunsAndKeepsALiveOnes) {
  net::testing::TempDir dir;
  const fs::path target = dir.path() / "korvel";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms(0755));
  // A child that has ended and been reaped: its pid names a run that no longer runs.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // _exit leaves at once, without running destructors. A normal return would let the child delete
  // the temporary folder and carry on with the test run as a second copy.
  if (ended == 0) ::_exit(0);
  int status = 0;
  // Reaping is essential: an ended child keeps its pid until it is waited for, and could still be
  // taken for a running process.
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string killed = "korvel.new-" + std::to_string(ended) + "-0123456789ab";
  // The parent of the test process is a handy live pid that is not the test's own. Both names
  // follow the pattern of program name, ".new-", pid and a 12-character suffix, so the pid alone
  // decides their fate.
  const std::string living = "korvel.new-" + std::to_string(::getppid()) + "-0123456789ab";
  for (const std::string& name : {killed, living}) std::ofstream(dir.path() / name) << "part";

  ASSERT_TRUE(self_replace::install_program_bytes("new", target));
  EXPECT_FALSE(fs::exists(dir.path() / killed)) << "a killed update's stage goes";
  EXPECT_TRUE(fs::exists(dir.path() / living)) << "a running update's stage stays";
}

TEST(ProgramSwap, ATargetThatCannotBeReplacedDirectlyIsMovedAsideFirst) {
  net::testing::TempDir dir;
  const fs::path target = dir.path() / "korvel.exe";
  const fs::path staged = dir.path() / "korvel.exe.new-1-a";
  std::ofstream(staged) << "new";
  // With no staged file the swap must fail and name both paths. It runs while no target exists, so
  // nothing can be moved aside by mistake before the real case below.
  auto missing = self_replace::swap_in_staged_binary(dir.path() / "absent.new", target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "move " + (dir.path() / "absent.new").string() + " to " + target.string());

  // A folder in the program's place refuses the rename over it, as a running program does on
  // Windows; it can still be moved aside.
  fs::create_directories(target / "inside");
  // Renaming a file over a folder fails, so the swap has to take its second way: move the target
  // aside, then rename the staged file into the free place.
  ASSERT_TRUE(self_replace::swap_in_staged_binary(staged, target));
  EXPECT_TRUE(fs::is_regular_file(target));
  std::vector<std::string> aside;
  // The swap picks the aside name itself, so it is found by listing the folder. A single extra
  // entry also shows that the staged file is gone from its old place.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "korvel.exe") aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(self_replace::is_moved_aside_name(aside[0], "korvel.exe")) << aside[0];
  // The old target was moved whole and not deleted, so its contents are still there under the new
  // name.
  EXPECT_TRUE(fs::exists(dir.path() / aside[0] / "inside"));
}

TEST(ProgramSwap, TheWindowsRestartScript) {
  EXPECT_EQ(self_replace::restart_program_text(R"(\\?\C:\k\korvel.exe)"), R"(C:\k\korvel.exe)");
  EXPECT_EQ(self_replace::restart_program_text(R"(\\?\UNC\srv\k.exe)"), R"(\\?\UNC\srv\k.exe)");
  // The pings are only a delay, about two seconds for three of them. A successful query means the
  // service exists, so it is stopped, given time and started; otherwise the program is started
  // directly. The empty "" after start is the window title: without it, start would take the
  // quoted path as the title.
  EXPECT_EQ(self_replace::restart_script(R"(C:\W\PING.EXE)", R"(C:\W\sc.exe)", "korvel",
                                         R"(C:\k\korvel.exe)"),
            R"("C:\W\PING.EXE" 127.0.0.1 -n 3 >nul & "C:\W\sc.exe" query korvel >nul 2>&1 & )"
            R"(if not errorlevel 1 ("C:\W\sc.exe" stop korvel >nul 2>&1 & "C:\W\PING.EXE" )"
            R"(127.0.0.1 -n 3 >nul & "C:\W\sc.exe" start korvel >nul 2>&1) else (start "" )"
            R"("C:\k\korvel.exe"))");
  // With no service name the script has no query and no branches, so the sc path "S" does not
  // appear; only the delay and the direct start remain.
  EXPECT_EQ(self_replace::restart_script("P", "S", "", "K"),
            R"("P" 127.0.0.1 -n 3 >nul & start "" "K")");
}

}  // namespace
}  // namespace korvel::release
