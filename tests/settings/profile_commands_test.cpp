/*
 * Runs the profile subcommands inside the test process and checks their exact output, error text
 * and exit status, and what they leave in profiles.toml. Most checks are a table of cases: a case
 * may seed the file, then its steps run in order, and the file is what carries the result of one
 * step to the next. The other tests cover what the table does not: a token that is stored but not
 * shown, a file that cannot be parsed, and a save that fails.
 */
#include "client/commands/credentials/profile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "client/settings/config_dir.h"
#include "client/settings/profiles.h"
#include "core/files/run_identity.h"
#include "local_command.h"
#include "temp_config_home.h"

namespace korvel::commands {
namespace {

using settings::testing::read_file;
using settings::testing::starts_with;
using settings::testing::TempConfigHome;
using settings::testing::write_file;

using ProfileAdd = cli::profile::Add;
using ProfileList = cli::profile::List;
using ProfileRemove = cli::profile::Remove;
using ProfileUse = cli::profile::Use;
using ProfileShow = cli::profile::Show;
using ProfileCommand =
    std::variant<ProfileAdd, ProfileList, ProfileRemove, ProfileUse, ProfileShow>;

int profile_command(const ProfileCommand& command, std::ostream& out, std::ostream& err) {
  return testing::run_local_command(command, out, err);
}

// The defaults suit a command that succeeds and prints nothing to the error stream, so such a step
// gives only the command and its output. Both texts are compared whole, so a missing newline or an
// extra warning fails the step.
struct Step {
  ProfileCommand command;
  std::string out;
  std::string err = "";
  int status = 0;
};

struct Case {
  const char* name;
  // With nullopt there is neither a file nor a configuration folder, so the first save has to
  // create both.
  std::optional<std::string> file;  // profiles.toml before the first step
  std::vector<Step> steps;
};

// The false is the tls flag and means "not given", not "turn it off": adding 'a' again with only a
// port keeps the stored tls = true. The empty fields likewise leave stored values alone.
ProfileAdd add(std::string name) {
  return ProfileAdd{std::move(name), {}, {}, {}, false, {}};
}

// Fills every field. The token is given on the command line, so a step using this must also expect
// kTokenWarning.
ProfileAdd add_full(std::string name) {
  return ProfileAdd{std::move(name), "node.lan", 9300,
                    "s3cret-token",  true,       std::vector<std::string>{"a:1", "b:2"}};
}

ProfileAdd add_port(std::string name, std::uint16_t port) {
  ProfileAdd args = add(std::move(name));
  args.port = port;
  return args;
}

ProfileAdd add_tls(std::string name) {
  ProfileAdd args = add(std::move(name));
  args.tls = true;
  return args;
}

// Expected on the error stream of an add that still succeeds with status 0, so the normal output
// stays free of it.
const char kTokenWarning[] =
    "warning: other local users can read a --token value in the process list; set KORVEL_TOKEN "
    "or use --token - (standard input) instead\n";

const char kNoProfiles[] =
    "No profiles saved. Run: korvel profile add <name> --host ... --token ...\n";

std::vector<Case> cases() {
  return {
      {"first add creates the file and becomes the default",
       std::nullopt,
       {{ProfileList{}, kNoProfiles},
        {add_full("work"), "Profile 'work' saved.\n(Set as default.)\n", kTokenWarning},
        {ProfileList{}, "work (default)  node.lan:9300 tls nodes=a:1,b:2\n"}}},
      {"a second add leaves the default; updating the default says so again",
       std::nullopt,
       {{add("a"), "Profile 'a' saved.\n(Set as default.)\n"},
        {add_port("b", 1), "Profile 'b' saved.\n"},
        {add_tls("a"), "Profile 'a' saved.\n(Set as default.)\n"},
        {ProfileList{}, "a (default)  127.0.0.1:9178 tls\nb  127.0.0.1:1\n"}}},
      {"add with only a port keeps host, token, tls and nodes",
       std::nullopt,
       {{add_full("a"), "Profile 'a' saved.\n(Set as default.)\n", kTokenWarning},
        {add_port("a", 5), "Profile 'a' saved.\n(Set as default.)\n"},
        {ProfileShow{"a"},
         "Profile: a\n  (default)\n  host:  node.lan\n  port:  5\n  token: ****\n  tls:   true\n"
         "  nodes: a:1, b:2\n"}}},
      {"show prints only stored fields; list fills in the defaults",
       "default = \"b\"\n[profiles.a]\ntls = false\nnodes = []\n[profiles.b]\nport = 7\n",
       {{ProfileShow{"a"}, "Profile: a\n  nodes: \n"},
        {ProfileShow{}, "Profile: b\n  (default)\n  port:  7\n"},
        {ProfileList{}, "a  127.0.0.1:9178 nodes=\nb (default)  127.0.0.1:7\n"}}},
      {"removing the default leaves none; the next lone profile becomes it",
       std::nullopt,
       {{add("a"), "Profile 'a' saved.\n(Set as default.)\n"},
        {add("b"), "Profile 'b' saved.\n"},
        {ProfileRemove{"a"}, "Profile 'a' removed.\n"},
        {ProfileShow{}, "", "error: no profile specified and no default set\n", 1},
        {ProfileList{}, "b  127.0.0.1:9178\n"},
        {add("b"), "Profile 'b' saved.\n(Set as default.)\n"}}},
      {"a hand-edited default naming no profile is not replaced by a first add",
       "default = \"ghost\"\n",
       {{add("a"), "Profile 'a' saved.\n"},
        {ProfileList{}, "a  127.0.0.1:9178\n"},
        {ProfileShow{}, "", "error: profile 'ghost' not found\n", 1}}},
      {"use sets the default, also when it already is",
       std::nullopt,
       {{add("a"), "Profile 'a' saved.\n(Set as default.)\n"},
        {add("b"), "Profile 'b' saved.\n"},
        {ProfileUse{"b"}, "Default profile set to 'b'.\n"},
        {ProfileUse{"b"}, "Default profile set to 'b'.\n"},
        {ProfileList{}, "a  127.0.0.1:9178\nb (default)  127.0.0.1:9178\n"}}},
      {"unknown names",
       std::nullopt,
       {{ProfileRemove{"x"}, "", "error: profile 'x' not found\n", 1},
        {ProfileShow{"x"}, "", "error: profile 'x' not found\n", 1},
        {ProfileUse{"x"}, "",
         "error: profile 'x' not found - run `korvel profile list` to see saved profiles\n", 1},
        {ProfileShow{}, "", "error: no profile specified and no default set\n", 1}}},
  };
}

class ProfileCommands : public TempConfigHome {
 protected:
  // Asks the program for the path instead of building it here, so the tests inspect the file the
  // commands use.
  std::filesystem::path path() const { return *settings::profiles_path(); }
};

TEST_F(ProfileCommands, PrintTheirTextsAndKeepTheFile) {
  for (const Case& c : cases()) {
    // Without this, a case would start with the profiles the previous case saved.
    std::filesystem::remove_all(config_folder());
    if (c.file) write_file(path(), *c.file);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Fresh streams for each step, so a comparison sees that step's text alone.
      std::ostringstream out, err;
      const int status = profile_command(step.command, out, err);
      // A mismatch does not stop the case, so a later failure may only follow from an earlier one.
      // Steps are counted from 1 in the message.
      EXPECT_EQ(out.str(), step.out) << c.name << ", step " << i + 1;
      EXPECT_EQ(err.str(), step.err) << c.name << ", step " << i + 1;
      EXPECT_EQ(status, step.status) << c.name << ", step " << i + 1;
    }
  }
}

TEST_F(ProfileCommands, TokenIsStoredButNeverPrinted) {
  std::ostringstream out, err;
  ASSERT_EQ(profile_command(add_full("work"), out, err), 0);
  // The same stream collects the output of all three commands, so the one search below covers add,
  // list and show. Show needs no name because the first add made 'work' the default.
  ASSERT_EQ(profile_command(ProfileList{}, out, err), 0);
  ASSERT_EQ(profile_command(ProfileShow{}, out, err), 0);
  EXPECT_EQ(out.str().find("s3cret"), std::string::npos) << out.str();
  // Shows that the token did reach the file; otherwise a command that dropped it would pass too.
  EXPECT_EQ(settings::load_profiles(path())->profiles.at("work").token, "s3cret-token");
}

TEST_F(ProfileCommands, BrokenFileStopsEverySubcommandAndStaysAsItWas) {
  // 70000 does not fit a 16-bit port, whose largest value is 65535, so the file is valid TOML with
  // a value that must be refused.
  const std::string broken = "default = \"a\"\n[profiles.a]\nport = 70000\n";
  write_file(path(), broken);
  const ProfileCommand commands[] = {add("b"), ProfileList{}, ProfileRemove{"a"}, ProfileUse{"a"},
                                     ProfileShow{}};
  for (const auto& command : commands) {
    std::ostringstream out, err;
    EXPECT_EQ(profile_command(command, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(starts_with(err.str(), "error: parsing " + path().string() + ": ")) << err.str();
    // Checked after each command, so a change to the file is reported at the command that made it.
    EXPECT_EQ(read_file(path()), broken);
  }
}

TEST_F(ProfileCommands, FailedSavePrintsNoSuccessLine) {
  // A folder in the file's place: loading reports it as unreadable, so put the obstacle where
  // only the save meets it, the temporary file's name.
  std::ostringstream out, err;
  // Has to succeed first: it creates the file that the second add loads before it reaches the
  // blocked save.
  ASSERT_EQ(profile_command(add("a"), out, err), 0);
  // The name includes the identity of the current run. It matches the one the save picks because
  // the command runs in this same process.
  const auto temporary = path().string() + "." + files::run_text(files::this_run()) + ".tmp";
  std::filesystem::create_directories(std::filesystem::path(temporary) / "inside");
  // Drops the success line of the first add, so the check below sees only the second.
  out.str("");
  EXPECT_EQ(profile_command(add("b"), out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(starts_with(err.str(), "error: writing " + temporary + ": ")) << err.str();
  // One profile means that 'b' was not stored and 'a' is still there.
  EXPECT_EQ(settings::load_profiles(path())->profiles.size(), 1u);
}

}  // namespace
}  // namespace korvel::commands
