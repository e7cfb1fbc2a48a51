// `korvel update` run as a user runs it: a copy of the built korvel in a temporary folder replaces
// itself from tests/support/release_server.py on loopback. Every refused manifest, signature and
// download leaves the copy byte for byte as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "platform/child_process.h"
#include "protocol/json/value.h"
#include "release/release_signing.h"
#include "tests/release/release_server_child.h"
#include "tests/support/root_needs.h"

namespace korvel::release {
namespace {

// The stages of a new program left beside "bin/korvel" ("korvel.new-...").
int stages_left_in(const std::filesystem::path& bin) {
  // Looks at the direct entries of the folder and counts by the start of the name. The program
  // itself, `korvel`, does not match `korvel.new`. Zero is expected after a success as well as
  // after a refusal.
  int left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(bin)) {
    left += entry.path().filename().string().starts_with("korvel.new") ? 1 : 0;
  }
  return left;
}

namespace fs = std::filesystem;

// A shell script of 32 bytes: 10 in the first line and 22 in the second. The expected outputs name
// that size. It ignores its arguments, so running it with `--version` prints the new version as a
// real program would.
constexpr std::string_view kNewProgram = "#!/bin/sh\necho \"korvel 1.15.72\"\n";

// Digest, size and signatures are left blank for publish() to have filled in. The default url is
// relative and is looked up beside the manifest; a case that needs another host passes a full
// address.
std::string cli_record(const std::string& version, const std::string& url = "korvel-new") {
  return R"({"kind":"cli","platform":"windows-x64","filename":"korvel-new","url":")" + url +
         R"(","version":")" + version +
         R"(","build_date":"2026-12-01T00:00:00Z","sha256":"","size":0,"signatures":[]})";
}

// The members are public because the `prepare` functions of the bad cases are plain lambdas that
// work on the fixture from outside.
class UpdateProgram : public ::testing::Test {
 public:
  void SetUp() override {
    // A folder of the test's own, whatever its name: a parameterised test's holds a "/".
    std::string pattern = (fs::temp_directory_path() / "korvel-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* sub : {"bin", "rel", "home"}) fs::create_directories(root_ / sub);
    // The update replaces the very file it was started from, so it runs on a copy and the built
    // binary stays usable for other tests.
    fs::copy_file(KORVEL_BINARY, program());
    // Kept in memory as the measure for unchanged(), so it has to be read before any korvel run.
    original_ = read_file(program());
    // Must be there before publish(), which has its size and digest signed.
    write(rel() / "korvel-new", kNewProgram);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    // A token or data folder set in the tester's shell must not reach the program; the one test
    // about tokens sets its own.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "KORVEL_UPDATE_TOKEN", "OLMET_UPDATE_TOKEN"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // root_ is empty when no folder could be made, and then there is nothing to remove.
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path program() const { return root_ / "bin/korvel"; }
  fs::path rel() const { return root_ / "rel"; }
  // Binary mode keeps the bytes exactly as given, which matters because sizes and digests are
  // checked against them. The stream closes at the end of the statement, so a tool started next
  // reads the whole file.
  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // A manifest of the given records, signed by the test key with sizes and digests of the files
  // in the release folder.
  void publish(const std::string& name, const std::vector<std::string>& records) {
    // This version is not what the user is told: with a 1.15.72 record the dry run reports release
    // v1.15.72.
    std::string text = R"({"version":"0.0.1","artifacts":[)";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
    write(rel() / name, text + "]}");
    const std::string sign = std::string(KORVEL_RELEASE_SIGN) + " --manifest " +
                             (rel() / name).string() + " --artifacts-dir " + rel().string();
    // A failed ASSERT returns from publish() but not from the test that called it. The test goes
    // on, already marked as failed.
    ASSERT_EQ(std::system(sign.c_str()), 0);
  }
  // Changes a signed manifest without signing it again.
  void tamper(const std::string& name, const std::function<void(json::Array&)>& change) {
    // Reads the signed manifest, lets `change` work on its artifacts and writes it back without
    // the signing tool. The existing signatures stay unless the change touches them, so they then
    // speak for the record as it was before.
    auto parsed = json::parse_value(read_file(rel() / name));
    ASSERT_TRUE(parsed);
    // find() gives read access only, so the cast is needed to change the array in place. `parsed`
    // itself is not const. The manifest must have an `artifacts` member, as those made by
    // publish() do.
    change(const_cast<json::Value*>(parsed->as_object().find("artifacts"))->as_array());
    write(rel() / name, json::to_pretty(*parsed));
  }
  // The program under test is given the release token the user sets for it.
  platform::ChildResult korvel(const std::vector<std::string>& args) {
    platform::RunOptions options{std::chrono::seconds(60)};
    options.environment.secrets_received = {"KORVEL_UPDATE_TOKEN"};
    auto run = platform::run_program(korvel::platform::local_boundary::Program::own(program()),
                                     args, options);
    EXPECT_TRUE(run) << "korvel did not start";
    // An empty result lets the calling test carry on after the failure recorded above.
    return run ? *run : platform::ChildResult{};
  }
  // Compares content only, so a change of permissions or time would not show here.
  bool unchanged() const { return read_file(program()) == original_; }

  fs::path root_;
  std::string original_;
};

// Returns a reference into the array, so inserting through it changes the manifest that tamper()
// writes back. `i` must be a valid index.
json::Object& record(json::Array& artifacts, std::size_t i) {
  return artifacts[i].as_object();
}

TEST_F(UpdateProgram, ANewerSignedReleaseReplacesTheCopyWhichThenRunsAsTheNewVersion) {
  publish("manifest.json", {cli_record("1.15.72")});
  ReleaseServer server(rel(), "", root_ / "server.log");
  const std::string base = server.base();

  // The dry run goes first, on the untouched copy, and must tell the whole decision while changing
  // nothing. The real update then starts from the same state.
  auto dry = korvel({"update", "--from", base, "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "Fetching update manifest from " + base +
                         "/manifest.json...\n"
                         "Manifest:   " +
                         base +
                         "/manifest.json (release v1.15.72, 1 artifact, all verified)\n"
                         "CLI:        korvel-new (windows-x64, 32 bytes, built "
                         "2026-12-01T00:00:00Z)\n"
                         "Version:    v1.15.72\n"
                         "Signature:  verified, release key " +
                         std::string(kPublishedTestKeyId) +
                         "\nRunning:    v1.15.71\n"
                         "Decision:   update from v1.15.71 to v1.15.72\n"
                         "Dry run: nothing was downloaded or changed.\n");
  EXPECT_TRUE(unchanged());

  ::chmod(program().c_str(), 0750);
  // The copy was just given mode 0750, so that the check below can tell whether the replacement
  // takes over the old program's permissions.
  auto update = korvel({"update", "--from", base});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(update.out.find("Remote offers v1.15.72 (32 bytes, signed by release key " +
                            std::string(kPublishedTestKeyId) + "); current is v1.15.71.\n"),
            std::string::npos)
      << update.out;
  // Nothing is restarted, and the words say so: the program this run started from ends, and the
  // next command is the new one.
  EXPECT_TRUE(
      update.out.ends_with("Download matches its signed SHA-256 and size.\n"
                           "Installed korvel v1.15.72 in place of v1.15.71: the next korvel "
                           "command runs it.\n"))
      << update.out;
  EXPECT_EQ(update.out.find("Restarting"), std::string::npos) << update.out;
  // The file at the program's path is now byte for byte the released script, though the korvel
  // that wrote it was started from that path.
  EXPECT_EQ(read_file(program()), kNewProgram);
  EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(stages_left_in(root_ / "bin"), 0) << "a stage of the new program was left";
  // Starts whatever now lies at the path, which shows that the new file is not just in place but
  // can be run.
  auto version = platform::run_program(korvel::platform::local_boundary::Program::own(program()),
                                       {"--version"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->out, "korvel 1.15.72\n");
}

// The program's folder on a small file system of its own (a mount namespace) with no room left:
// the update says the new program is there only once it is whole, and leaves no part of it.
TEST_F(UpdateProgram, AFullDiskLeavesNoPartOfTheNewProgramAndNeverSaysItIsInstalled) {
  // Mounting a file system, even in a namespace of its own, takes root.
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  publish("manifest.json", {cli_record("1.15.72")});
  ReleaseServer server(rel(), "", root_ / "server.log");
  // Enough for the program itself and one mebibyte (1 << 20 = 1048576 bytes) more, which the
  // filler then uses up.
  const auto room = fs::file_size(program()) + (1u << 20);
  // The filler asks for as many bytes as the whole file system holds, so it runs until nothing is
  // free, and its own error is thrown away. The script then prints the update's status, the
  // folder's entries and whether the program still equals its source. Status 99 marks a failed
  // mount, apart from any result of the update.
  const std::string script =
      "b=$1; src=$2; from=$3; mount -t tmpfs -o mode=0755,size=" + std::to_string(room) +
      " tmpfs \"$b\" || exit 99; cp \"$src\" \"$b/korvel\"; "
      "head -c " +
      std::to_string(room) +
      " /dev/zero > \"$b/filler\" 2>/dev/null; "
      "\"$b/korvel\" update --from \"$from\"; echo \"status=$?\"; ls -A \"$b\"; "
      "cmp -s \"$src\" \"$b/korvel\" && echo unchanged";
  // The second `sh` becomes `$0`, so folder, binary and address arrive as `$1` to `$3`. The mount
  // belongs to the new namespace and ends with it; outside, the copy in bin is not touched, which
  // is why the script itself does the comparing.
  auto run = platform::run_program(
      korvel::platform::local_boundary::Program::own("/usr/bin/unshare"),
      {"--mount", "sh", "-c", script, "sh", (root_ / "bin").string(), KORVEL_BINARY, server.base()},
      platform::RunOptions{std::chrono::seconds(60)});
  ASSERT_TRUE(run);
  // The script's status is that of its last command, so zero also means that the comparison found
  // the program unchanged.
  ASSERT_EQ(run->exit_code, 0) << run->err;
  // The manifest was read and accepted, so the failure below belongs to storing the download and
  // not to an earlier step.
  EXPECT_NE(run->out.find("Remote offers v1.15.72"), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("Download matches"), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("Installed korvel"), std::string::npos) << run->out;
  EXPECT_NE(run->err.find("writing staged binary"), std::string::npos) << run->err;
  EXPECT_NE(run->err.find("No space left on device"), std::string::npos) << run->err;
  // The listing must run from `filler` to `korvel` and straight on to `unchanged`. A leftover
  // `korvel.new-...` would sort after `korvel` and break this text.
  EXPECT_NE(run->out.find("status=1\nfiller\nkorvel\nunchanged\n"), std::string::npos) << run->out;
}

TEST_F(UpdateProgram, TheRunningReleaseAndAnOlderOneChangeNothing) {
  // The plain name is what an update without `--version` fetches; the name with a version in it is
  // fetched when that version is asked for.
  publish("manifest.json", {cli_record("1.15.71")});
  publish("manifest-1.15.70.json", {cli_record("1.15.70")});
  ReleaseServer server(rel(), "", root_ / "server.log");
  auto same = korvel({"update", "--from", server.base()});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_NE(same.out.find("Already on v1.15.71 (matches the signed CLI in the remote manifest).\n"),
            std::string::npos);
  // The leading `v` is accepted and dropped: v1.15.70 still finds manifest-1.15.70.json. A valid
  // signature on the older release does not permit the step back.
  auto older = korvel({"update", "--from", server.base(), "--version", "v1.15.70"});
  EXPECT_EQ(older.exit_code, 1);
  EXPECT_NE(older.err.find("refusing to downgrade from v1.15.71 to v1.15.70"), std::string::npos)
      << older.err;
  // The dry run words the same refusal as a decision and ends with status 0, since reporting it
  // was all that was asked.
  auto dry = korvel({"update", "--from", server.base(), "--version", "1.15.70", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_NE(dry.out.find("Decision:   refusing to downgrade from v1.15.71 to v1.15.70\n"),
            std::string::npos);
  // One check at the end covers all three runs, as none of them may write.
  EXPECT_TRUE(unchanged());
}

// Each case prepares the release folder (and maybe the server's mode), then the update must fail
// with the text and leave the copy as it was.
struct BadCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  std::string name{};
  // Runs before the server starts and writes into the release folder. It may be empty when the
  // server's mode alone causes the failure.
  std::function<void(UpdateProgram&)> prepare{};
  std::string server_mode{};
  std::vector<std::string> extra_args{};
  // May hold `{base}` for the server's address, which is not known until the server runs.
  std::string error{};  // found in standard error
  // When set, the artifact comes from a second server of this mode.
  std::string artifact_mode{};
};

// Without this, the test library would print the bytes of the struct wherever it shows the
// parameter.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadRelease : public UpdateProgram, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadRelease, IsRefusedAndTheProgramStaysAsItWas) {
  const BadCase& c = GetParam();
  c.prepare(*this);
  ReleaseServer server(rel(), c.server_mode, root_ / "server.log");
  // Declared outside the `if` so that the second server, when there is one, stays up until the
  // update has run.
  std::optional<ReleaseServer> artifacts;
  if (!c.artifact_mode.empty()) {
    artifacts.emplace(rel(), c.artifact_mode, root_ / "artifacts.log");
    const std::string url = artifacts->base() + "/korvel-new";
    // Points the first record at the second server after signing. The size cases still get as far
    // as the download, so a changed url does not break the signature.
    tamper("manifest.json",
           [&url](json::Array& a) { record(a, 0).insert("url", json::Value(url)); });
  }
  std::vector<std::string> args = {"update", "--from", server.base()};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  auto run = korvel(args);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  std::string expected = c.error;
  // Repeats until no placeholder is left; 6 is the length of `{base}`. It comes to an end because
  // the address put in does not contain the placeholder.
  for (std::size_t at; (at = expected.find("{base}")) != std::string::npos;) {
    expected.replace(at, 6, server.base());
  }
  // Looks for the text anywhere in standard error, so a case may give just the part that sets it
  // apart from the others.
  EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(stages_left_in(root_ / "bin"), 0) << "a stage of the new program was left";
}

// Replaces the first record's signatures with a list of one, or with an empty list when `key_id`
// is empty. The other fields stay as signed, so what is refused is the signature and not the
// content.
void unsign(json::Array& artifacts, const std::string& key_id, const std::string& sig) {
  json::Array signatures;
  if (!key_id.empty()) {
    json::Object signature;
    signature.insert("key_id", json::Value(key_id));
    signature.insert("sig", json::Value(sig));
    signatures.emplace_back(std::move(signature));
  }
  record(artifacts, 0).insert("signatures", json::Value(std::move(signatures)));
}

// The end of the error text, closing bracket included; the cases put the list of signing ids in
// front. The last id is the one these tests sign with, as the case with the changed version shows.
const std::string kTrusted = "trusted: 246d6bcef913ed24, 68627c49e3717d9f, 2da087bee4fa7337)";

// Broadly in the order in which an update can fail: unreadable manifest, wrong content, bad
// signatures, then the download. Limits are met by the smallest step: the oversized manifest has
// 1048577 bytes, one more than the 1048576 allowed.
INSTANTIATE_TEST_SUITE_P(
    Update, BadRelease,
    ::testing::Values(
        BadCase{"NotJson",
                [](UpdateProgram& t) { t.write(t.rel() / "manifest.json", "<html>oops</html>"); },
                "",
                {},
                "{base}/manifest.json is not a signed Korvel release manifest (first 200 bytes: "
                "\"<html>oops</html>\")"},
        BadCase{"WrongShape",
                [](UpdateProgram& t) { t.write(t.rel() / "manifest.json", R"({"artifacts":[]})"); },
                "",
                {},
                "missing field `version`"},
        BadCase{"NoArtifacts",
                [](UpdateProgram& t) {
                  // Well formed, with a version, so it gets past the check for missing fields and
                  // fails for its empty list alone.
                  t.write(t.rel() / "manifest.json", R"({"version":"1.0.0","artifacts":[]})");
                },
                "",
                {},
                "the manifest lists no artifacts"},
        BadCase{
            "OverOneMebibyte",
            [](UpdateProgram& t) { t.write(t.rel() / "manifest.json", std::string(1048577, ' ')); },
            "",
            {},
            "response body of 1048577 bytes exceeds the 1048576-byte limit"},
        BadCase{"DuplicateKindAndPlatformBeforeItsSignature",
                [](UpdateProgram& t) {
                  // Both records are cli for windows-x64; differing versions do not make them
                  // distinct.
                  t.publish("manifest.json", {cli_record("1.15.72"), cli_record("1.15.73")});
                  t.tamper("manifest.json", [](json::Array& a) {
                    // The second record has a second fault, a missing signature. The expected
                    // error names the duplicate, which fixes the order of the two checks.
                    record(a, 1).insert("signatures", json::Value(json::Array{}));
                  });
                },
                "",
                {},
                "duplicate artifact for cli/windows-x64"},
        BadCase{
            "SignedVersionDiffersFromTheNamedRelease",
            [](UpdateProgram& t) { t.publish("manifest-1.15.72.json", {cli_record("1.15.73")}); },
            "", std::vector<std::string>{"--version", "1.15.72"},
            "{base}/manifest-1.15.72.json names release v1.15.72 but its signed version is "
            "v1.15.73"},
        BadCase{"UnpublishedRelease", [](UpdateProgram&) {}, "--mode 404",
                std::vector<std::string>{"--version", "1.2.3"},
                "release v1.2.3 is not published (only the 10 most recent releases stay "
                "installable)"},
        BadCase{"NoSignatures",
                [](UpdateProgram& t) {
                  t.publish("manifest.json", {cli_record("1.15.72")});
                  // An empty id gives an empty list, which has its own message, unlike a list
                  // whose signatures do not hold.
                  t.tamper("manifest.json", [](json::Array& a) { unsign(a, "", ""); });
                },
                "",
                {},
                "0: cli/windows-x64 v1.15.72\n    1: no signatures: this is not a signed Korvel "
                "release document"},
        BadCase{"UnknownKey",
                [](UpdateProgram& t) {
                  t.publish("manifest.json", {cli_record("1.15.72")});
                  t.tamper("manifest.json", [](json::Array& a) {
                    // Both parts have a proper form, 16 and 128 hex digits, so the id is quoted in
                    // the error. It fails because it is not among the trusted ids.
                    unsign(a, "0123456789abcdef", std::string(128, 'a'));
                  });
                },
                "",
                {},
                "no valid signature from a trusted key (signatures from: 0123456789abcdef; " +
                    kTrusted},
        BadCase{"MalformedSignature",
                [](UpdateProgram& t) {
                  t.publish("manifest.json", {cli_record("1.15.72")});
                  t.tamper("manifest.json", [](json::Array& a) {
                    // Here the id is a trusted one and the signature is not hex. The error is the
                    // same as for an unknown key, so naming a trusted key gains nothing.
                    unsign(a, std::string(kPublishedTestKeyId), "zz");
                  });
                },
                "",
                {},
                "no valid signature from a trusted key (signatures from: " +
                    std::string(kPublishedTestKeyId) + "; " + kTrusted},
        BadCase{"UpperCaseKeyId",
                [](UpdateProgram& t) {
                  t.publish("manifest.json", {cli_record("1.15.72")});
                  t.tamper("manifest.json", [](json::Array& a) {
                    std::string upper(kPublishedTestKeyId);
                    // Changes the letters and leaves the digits: 2da087bee4fa7337 becomes
                    // 2DA087BEE4FA7337. Ids are compared as written, and this form is reported as
                    // `<malformed>` rather than repeated.
                    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
                    // Takes the real signature, so the spelling of the id is the only thing wrong.
                    // The reference points into the record that unsign() changes; unsign() copies
                    // the text into the new list before it replaces the old one.
                    const json::Value& sig =
                        *record(a, 0).find("signatures")->as_array()[0].as_object().find("sig");
                    unsign(a, upper, sig.as_string());
                  });
                },
                "",
                {},
                "no valid signature from a trusted key (signatures from: <malformed>; " + kTrusted},
        BadCase{"SignatureOfAnotherRecord",
                [](UpdateProgram& t) {
                  t.publish("manifest.json", {cli_record("1.15.72")});
                  // The same signature over a record that says another version.
                  t.tamper("manifest.json", [](json::Array& a) {
                    // Shows that the version is covered by the signature: otherwise a signed
                    // 1.15.72 could be passed off as 1.15.73.
                    record(a, 0).insert("version", json::Value("1.15.73"));
                  });
                },
                "",
                {},
                "0: cli/windows-x64 v1.15.73\n    1: no valid signature from a trusted key "
                "(signatures from: 2da087bee4fa7337; " +
                    kTrusted},
        BadCase{"LengthBeyondTheSignedSize",
                [](UpdateProgram& t) { t.publish("manifest.json", {cli_record("1.15.72")}); },
                "",
                {},
                "downloading korvel-new from remote manifest\n\nCaused by:\n    korvel-new is "
                "larger than its signed size of 32 bytes - refusing",
                "--mode wrong-length"},
        BadCase{"BodyBeyondTheSignedSize",
                [](UpdateProgram& t) { t.publish("manifest.json", {cli_record("1.15.72")}); },
                "",
                {},
                "korvel-new is larger than its signed size of 32 bytes - refusing",
                "--mode longer"},
        // No length announced: the refusal comes from counting the bytes as they arrive.
        BadCase{"UnannouncedBodyBeyondTheSignedSize",
                [](UpdateProgram& t) { t.publish("manifest.json", {cli_record("1.15.72")}); },
                "",
                {},
                "korvel-new is larger than its signed size of 32 bytes - refusing",
                "--mode unannounced"},
        BadCase{"ShortBody",
                [](UpdateProgram& t) {
                  // Signed with one more byte, 33 in all, and put back to 32 after publish() has
                  // measured it. In the other order the sizes would agree and nothing would be
                  // refused.
                  t.write(t.rel() / "korvel-new", std::string(kNewProgram) + "#");
                  t.publish("manifest.json", {cli_record("1.15.72")});
                  t.write(t.rel() / "korvel-new", kNewProgram);
                },
                "",
                {},
                "korvel-new is 32 bytes, not its signed size of 33 bytes"},
        BadCase{"DigestMismatch",
                [](UpdateProgram& t) {
                  t.publish("manifest.json", {cli_record("1.15.72")});
                  std::string changed(kNewProgram);
                  // The last byte is the line end, so this one is the closing quote. Swapping it
                  // for `3` keeps the length at 32, which gets the file past the size check and
                  // leaves the digest to catch it.
                  changed[changed.size() - 2] = '3';
                  t.write(t.rel() / "korvel-new", changed);
                },
                "",
                {},
                "sha256 mismatch for korvel-new (signed "},
        BadCase{"ArtifactOnPlainHttpElsewhere",
                [](UpdateProgram& t) {
                  // The address is part of the record when it is signed, so the signature holds.
                  // It is refused all the same for being plain http to a host that is not
                  // loopback.
                  t.publish("manifest.json",
                            {cli_record("1.15.72", "http://releases.example.com/korvel-new")});
                },
                "",
                {},
                "0: fetching artifact from http://releases.example.com/korvel-new\n    1: "
                "refusing plain-http update URL http://releases.example.com/korvel-new: use "
                "https (plain http is allowed only for a loopback host)"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST_F(UpdateProgram, AManifestThatDripsIsGivenUpAfterTwentySeconds) {
  publish("manifest.json", {cli_record("1.15.72")});
  // The server stays connected and keeps sending slowly, so a limit on silence alone might not end
  // this; the time for the whole body has to be limited.
  ReleaseServer server(rel(), "--mode drip --drip-ms 200", root_ / "server.log");
  auto run = korvel({"update", "--from", server.base()});
  EXPECT_EQ(run.exit_code, 1);
  // The error names the reading of the body, so the connection and the start of the answer had
  // worked. Status 1 is the program's own, since the run is allowed sixty seconds.
  EXPECT_NE(run.err.find("reading manifest body from " + server.base() + "/manifest.json"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(unchanged());
}

TEST_F(UpdateProgram, TheTokenGoesOnlyToTheManifestsOriginAndPlainHttpOnlyToLoopback) {
  publish("manifest.json", {cli_record("1.15.72")});
  // Started first because the redirecting server needs its address. The two differ in port, which
  // is enough to make them different origins.
  ReleaseServer other(rel(), "", root_ / "other.log");
  ReleaseServer redirect(rel(), "--mode redirect --redirect-to " + other.base(),
                         root_ / "redirect.log");
  ::setenv("KORVEL_UPDATE_TOKEN", "release-secret-42", 1);
  // A dry run fetches the manifest and so follows the redirect, which is all this check needs, and
  // the copy stays as it is for the second half.
  auto run = korvel({"update", "--from", redirect.base(), "--dry-run"});
  ::unsetenv("KORVEL_UPDATE_TOKEN");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Shows that a token was really sent to the first server; without it, the absence at the second
  // would prove nothing.
  EXPECT_NE(redirect.requests().find(R"("authorization": true)"), std::string::npos);
  EXPECT_EQ(other.requests().find(R"("authorization": true)"), std::string::npos)
      << other.requests();
  // The second server did get the request, so the redirect was followed and only the token was
  // held back.
  EXPECT_NE(other.requests().find(R"("path": "/manifest.json")"), std::string::npos);
  EXPECT_EQ((run.out + run.err).find("release-secret-42"), std::string::npos);

  // The unsupported option is reported and skipped, and the command goes on to judge the address.
  auto remote = korvel({"update", "--channel", "beta", "--from", "http://releases.example.com/r"});
  EXPECT_EQ(remote.exit_code, 1);
  EXPECT_TRUE(remote.err.starts_with(
      "release channels are gone; Korvel follows one stable track - ignoring --channel\n"))
      << remote.err;
  EXPECT_NE(remote.err.find("update URL from --from rejected"), std::string::npos) << remote.err;
  // The refused address already has `/manifest.json` added, so the check is made on the full URL
  // that would be fetched.
  EXPECT_NE(remote.err.find("refusing plain-http update URL "
                            "http://releases.example.com/r/manifest.json: use https (plain http "
                            "is allowed only for a loopback host)"),
            std::string::npos);
  EXPECT_TRUE(unchanged());
}

}  // namespace
}  // namespace korvel::release
