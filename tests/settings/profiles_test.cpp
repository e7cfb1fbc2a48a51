/*
 * Checks saved profiles at three levels: their TOML text, the file on disk, and the choice of the
 * active profile. The text tests work on strings in memory, while the file tests save and load
 * inside a private configuration folder. Reading back is judged by comparing whole Profiles
 * values, so a field that changes from absent to empty counts as a difference. Failures are told
 * apart by how the error text begins: reading, parsing or serializing.
 */
#include "client/settings/profiles.h"

#include <gtest/gtest.h>

#include "client/settings/config_dir.h"
#include "temp_config_home.h"

namespace korvel::settings {
namespace {

using testing::folder_entries;
using testing::mode_bits;
using testing::read_file;
using testing::starts_with;
using testing::TempConfigHome;
using testing::write_file;

// One profile has every field set and the other has none, which covers both extremes. 'work' is
// inserted before 'bare', so output that lists 'bare' first shows name order, not insertion order.
Profiles two_profiles() {
  Profiles profiles;
  profiles.default_name = "work";
  profiles.profiles["work"] = Profile{"node.lan", 9200, "s3cret", true,
                                      std::vector<std::string>{"a.lan:9178", "b.lan:9178"}};
  profiles.profiles["bare"] = Profile{};
  return profiles;
}

// An absent field writes no line, yet a profile without fields still gets its header, since its
// name would otherwise be lost on reading back.
TEST(ProfilesText, IsWrittenInNameOrderWithFieldsInRecordOrder) {
  EXPECT_EQ(*profiles_to_toml(two_profiles()),
            "default = \"work\"\n"
            "\n"
            "[profiles.bare]\n"
            "\n"
            "[profiles.work]\n"
            "host = \"node.lan\"\n"
            "port = 9200\n"
            "token = \"s3cret\"\n"
            "tls = true\n"
            "nodes = [\"a.lan:9178\", \"b.lan:9178\"]\n");
  // Having no profiles still gives the table header, not an empty text.
  EXPECT_EQ(*profiles_to_toml(Profiles{}), "[profiles]\n");
}

TEST(ProfilesText, NamesThatAreNotBareKeysAreQuotedAndReadBack) {
  Profiles profiles;
  // Unquoted, my.node would mean a table 'node' inside a table 'my'. The empty name is a valid key
  // only in quotes, and a tab has to be escaped. A-z_0-9 uses only characters TOML allows in a
  // bare key, so it stays unquoted.
  for (const char* name :
       {"my.node", "with space", "", "quote\"back\\slash", "caf\xC3\xA9", "tab\there", "A-z_0-9"}) {
    // Uses false and an empty list, not absent values, so the comparison at the end also proves
    // that these are written out and do not come back as nullopt.
    profiles.profiles[name] = Profile{std::string("h-") + name, std::nullopt, std::nullopt, false,
                                      std::vector<std::string>{}};
  }
  const auto text = profiles_to_toml(profiles);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[profiles.\"my.node\"]\n"), std::string::npos);
  EXPECT_NE(text->find("[profiles.\"with space\"]\n"), std::string::npos);
  EXPECT_NE(text->find("[profiles.\"tab\\there\"]\n"), std::string::npos);
  EXPECT_NE(text->find("[profiles.A-z_0-9]\n"), std::string::npos);
  const auto back = parse_profiles_toml(*text);
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_EQ(*back, profiles);
}

TEST(ProfilesText, TextThatIsNotUtf8CannotBeSerialised) {
  Profiles profiles;
  // The byte FF cannot occur in UTF-8, and TOML text must be UTF-8. The whole call fails; the
  // token is not altered or left out.
  profiles.profiles["ok"].token = "\xFF\xFE";
  EXPECT_FALSE(profiles_to_toml(profiles));
}

TEST(ProfilesText, UnknownKeysAreIgnoredAtEveryLevel) {
  const auto profiles = parse_profiles_toml(
      "colour = \"blue\"\n"
      "[profiles.a]\nport = 1\nextra = [1, 2]\n"
      "[other]\nx = 1\n");
  ASSERT_TRUE(profiles) << profiles.error().full_text();
  EXPECT_EQ(profiles->default_name, std::nullopt);
  ASSERT_EQ(profiles->profiles.size(), 1u);
  // Only the port is set: the unknown 'extra' is skipped without disturbing its neighbour, and the
  // missing fields stay absent instead of taking defaults.
  EXPECT_EQ(profiles->profiles.at("a"),
            (Profile{std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*parse_profiles_toml(""), Profiles{});
  EXPECT_EQ(*parse_profiles_toml("unknown = 1\n"), Profiles{});
}

class ProfilesFile : public TempConfigHome {
 protected:
  std::filesystem::path path() const { return *profiles_path(); }
};

// The order matters: the missing file has to be loaded before the save, to show both that absence
// is no error and that loading leaves the folder uncreated.
TEST_F(ProfilesFile, MissingFileIsNoProfilesAndSavingCreatesFolderAndFile) {
  EXPECT_EQ(*load_profiles(path()), Profiles{});
  EXPECT_FALSE(std::filesystem::exists(config_folder()));  // reading creates nothing
  ASSERT_TRUE(save_profiles(two_profiles(), path()));
  EXPECT_EQ(*load_profiles(path()), two_profiles());
  EXPECT_EQ(mode_bits(path()), 0600u);
  EXPECT_EQ(mode_bits(config_folder()), 0700u);
  EXPECT_EQ(folder_entries(config_folder()), std::vector<std::string>{"profiles.toml"});
}

TEST_F(ProfilesFile, WrongShapesAreParseErrorsNamingThePath) {
  // Values are not converted, so a port or tls flag in quotes is refused, and one wrong element
  // spoils a whole nodes list. The ports lie just outside what 16 unsigned bits can hold in one
  // case, below zero in the other. The last two texts are not TOML at all, yet they fail with the
  // same prefix as the wrong types.
  const char* texts[] = {
      "[profiles.a]\nport = 70000\n",
      "[profiles.a]\nport = -1\n",
      "[profiles.a]\nport = \"9178\"\n",
      "[profiles.a]\ntls = \"true\"\n",
      "[profiles.a]\nnodes = \"a:1\"\n",
      "[profiles.a]\nnodes = [\"a:1\", 2]\n",
      "[profiles.a]\nhost = 5\n",
      "default = 1\n",
      "profiles = 3\n",
      "[profiles]\na = \"not a table\"\n",
      "[profiles.a\n",
      "= no key\n",
  };
  for (const char* text : texts) {
    write_file(path(), text);
    const auto loaded = load_profiles(path());
    ASSERT_FALSE(loaded) << text;
    EXPECT_TRUE(starts_with(loaded.error().full_text(), "parsing " + path().string() + ": "))
        << loaded.error().full_text();
  }
}

TEST_F(ProfilesFile, UnreadableFileIsAReadingError) {
  // C3 opens a two-byte sequence, but 28 is not a continuation byte. This counts as a failure to
  // read, so the error begins with "reading", not "parsing".
  write_file(path(), "default = \"\xC3\x28\"\n");  // not UTF-8
  auto loaded = load_profiles(path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().full_text(),
            "reading " + path().string() + ": stream did not contain valid UTF-8");

  // The file has to go first, since a folder cannot be created under a name that a file holds.
  std::filesystem::remove(path());
  std::filesystem::create_directories(path());  // a folder cannot be read as a file
  loaded = load_profiles(path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(starts_with(loaded.error().full_text(), "reading " + path().string() + ": "));

  // A file that cannot even be opened is an error too, not "no profiles": a later save would
  // otherwise replace it with a file that holds only the new profile.
  std::filesystem::remove(path());
  // The link points to itself, so opening it fails while following links. Unlike removed
  // permissions, this also stops a user with root rights.
  std::filesystem::create_symlink(path(), path());
  loaded = load_profiles(path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(starts_with(loaded.error().full_text(), "reading " + path().string() + ": "))
      << loaded.error().full_text();
}

TEST_F(ProfilesFile, FailedSaveKeepsTheOldFileAndLeavesNoTokenBehind) {
  ASSERT_TRUE(save_profiles(two_profiles(), path()));
  const std::string before = read_file(path());
  Profiles changed = two_profiles();
  changed.profiles["work"].token = "\xFF";  // cannot be written as TOML
  const auto saved = save_profiles(changed, path());
  ASSERT_FALSE(saved);
  // The prefix shows that the save failed while making the text, before there was anything to put
  // in the file.
  EXPECT_TRUE(starts_with(saved.error().full_text(), "serializing profiles"));
  EXPECT_EQ(read_file(path()), before);

  // A rename that fails removes the temporary copy: it holds a token.
  const auto blocked = config_folder() / "blocked";
  // A file cannot be renamed over a folder, so this save gets past writing its temporary copy and
  // fails at the last step.
  std::filesystem::create_directories(blocked / "inside");
  ASSERT_FALSE(save_profiles(two_profiles(), blocked));
  // The listing is sorted and complete, so a leftover temporary file would appear as a third name.
  EXPECT_EQ(folder_entries(config_folder()),
            (std::vector<std::string>{"blocked", "profiles.toml"}));
}

TEST(ActiveProfile, NameThenDefaultThenNone) {
  Profiles profiles = two_profiles();
  // The result has two layers: the outer one tells whether the lookup failed, the inner one
  // whether there is a profile at all. 'bare' is found although all its fields are absent, which
  // differs from having no profile.
  EXPECT_EQ(active_profile(profiles, "bare")->value(), Profile{});
  EXPECT_EQ(active_profile(profiles, std::nullopt)->value(), profiles.profiles.at("work"));
  // A name asked for explicitly must exist. The same unknown name as the stored default, further
  // down, gives an empty result instead of an error.
  const auto missing = active_profile(profiles, "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "profile 'gone' not found - run `korvel profile list` to see saved profiles");

  profiles.default_name = "gone";  // a default that names no saved profile: no profile, no error
  EXPECT_EQ(*active_profile(profiles, std::nullopt), std::nullopt);
  profiles.default_name.reset();
  EXPECT_EQ(*active_profile(profiles, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace korvel::settings
