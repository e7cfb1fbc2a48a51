// The local node doctor's verdicts from fixture trees: journals on disk, services as records.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "client/node_doctor/local_node.h"
#include "tests/support/root_needs.h"

namespace korvel::node_doctor {
namespace {

using platform::ServiceState;

// Without a program the record has none, and describe_service then has no path to show.
platform::ServiceInfo service(const char* name, ServiceState state,
                              std::optional<std::filesystem::path> program = {}) {
  return {name, state, std::move(program), {}, false};
}

// The folder handed to the reader is dir_, and the records lie in its "records" subfolder. Each
// test has its own folder, named by process id and test.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel-journal-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "records");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream closes at the end of its statement, so the text is on disk when the path is
  // returned. The same name written twice keeps only the later text.
  std::filesystem::path record(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "records" / name) << text;
    return dir_ / "records" / name;
  }
  std::filesystem::path dir_;
};

TEST_F(Journal, GreatestNameWinsAndFieldsAreRead) {
  record(
      "record-0002.json",
      R"({"payload":{"phase":"staged","target_version":"2.0.0","actions":[{"last_error":"a"},{"last_error":"b"},{}]}})");
  auto older = record("record-0001.json", R"({"payload":{"phase":"failed"}})");
  // The lesser name gets the latest time, so a reader that went by modification time would return
  // "failed" and not "staged".
  std::filesystem::last_write_time(older, std::filesystem::file_time_type::clock::now());
  record("notes.json", "{}");
  auto read = read_cutover_journal(dir_);
  auto* journal = std::get_if<CutoverJournal>(&read);
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(journal->phase, "staged");
  EXPECT_EQ(journal->target_version, "2.0.0");
  // The error is that of the last action that has one: "b" replaces "a", and the third action,
  // which has none, does not clear it.
  EXPECT_EQ(journal->last_error, "b");
  EXPECT_TRUE(journal->age.has_value());
}

TEST_F(Journal, UnknownShapesAreUnreadableRows) {
  // The phase is a number here, which counts as having no phase.
  auto path = record("record-1.json", R"({"payload":{"phase":7}})");
  LocalNodeState state{{},
                       service("korveld", ServiceState::missing()),
                       service("olmetd", ServiceState::missing()),
                       read_cutover_journal(dir_)};
  // An unreadable journal does not change the verdict: with both services missing it is still that
  // nothing is installed. The journal only adds its warning row to the report.
  EXPECT_EQ(diagnose_local_node(state), NodeDiagnosis::NothingInstalled);
  EXPECT_EQ(
      render_node_report(state, NodeDiagnosis::NothingInstalled),
      "Local install\n"
      "  [MISS] korveld service - not installed\n"
      "  [warn] cutover journal - unreadable (" +
          path.string() +
          " has no phase); run as administrator or root to see it\n"
          "\nNo Korvel daemon is installed on this machine. Run `korvel install` to set one up.\n");
  // The greater name makes this the record that is read. It is not JSON at all, so the text opens
  // with the file's path, and what follows the colon is left unchecked.
  record("record-2.json", "\x01garbage");
  auto garbage = read_cutover_journal(dir_);
  ASSERT_TRUE(std::holds_alternative<JournalUnreadable>(garbage));
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(std::get<JournalUnreadable>(garbage).text.rfind(
                (dir_ / "records/record-2.json").string() + ": ", 0),
            0u);
  // Having no records folder is the ordinary case of no journal, not an unreadable one.
  std::filesystem::remove_all(dir_ / "records");
  EXPECT_TRUE(std::holds_alternative<JournalNone>(read_cutover_journal(dir_)));
}

// The journal decides what `doctor --fix` plans: one another account could have written, or
// whose folder another account may write, is reported in words and never read as a journal.
TEST_F(Journal, OneAnotherAccountCouldHaveWrittenIsNotTaken) {
  // Giving files to uid 65534 needs root, and the rows that expect a refusal for ownership depend
  // on it.
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  struct Case {
    const char* what;
    uid_t file_owner;
    mode_t file_mode;
    uid_t folder_owner;
    mode_t folder_mode;
    const char* words;  // none: read
  };
  // Each refused row departs from the last one, which is accepted, in a single owner or mode, so
  // the words found can only come from that difference.
  const Case cases[] = {
      {"a record of another account", 65534, 0644, 0, 0755, "belongs to another user (uid 65534)"},
      {"a record others may write", 0, 0666, 0, 0755, "is writable by group or others"},
      {"records in a folder others may write", 0, 0644, 0, 0777, "is writable by group or others"},
      {"records in a folder of another account", 0, 0644, 65534, 0755,
       "belongs to another user (uid 65534)"},
      {"root's record in root's folder", 0, 0644, 0, 0755, nullptr},
  };
  const auto records = dir_ / "records";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = record("record-1.json", R"({"payload":{"phase":"staged"}})");
    ASSERT_EQ(::chown(path.c_str(), c.file_owner, c.file_owner), 0);
    // chmod sets the exact mode, whereas the mode of a newly written file depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chown(records.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(records.c_str(), c.folder_mode), 0);
    const JournalRead read = read_cutover_journal(dir_);
    // A row without words expects the record to be read. The others expect their words somewhere
    // in the text, which may say more.
    if (c.words) {
      const auto* unreadable = std::get_if<JournalUnreadable>(&read);
      ASSERT_NE(unreadable, nullptr);
      EXPECT_NE(unreadable->text.find(c.words), std::string::npos) << unreadable->text;
    } else {
      const auto* journal = std::get_if<CutoverJournal>(&read);
      ASSERT_NE(journal, nullptr);
      EXPECT_EQ(journal->phase, "staged");
    }
    // The folder goes back to root and 0755 after each row, so that one row's fault does not carry
    // over into the next.
    ASSERT_EQ(::chown(records.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(records.c_str(), 0755), 0);
    std::filesystem::remove(path);
  }
}

TEST(Diagnosis, FromServicesAndJournal) {
  // Builds a journal from a phase and an age in seconds, with no target version and no error,
  // since these rows vary only the phase and the age.
  auto under_way = [](std::string phase, std::int64_t age) {
    return JournalRead{
        CutoverJournal{std::move(phase), std::nullopt, std::nullopt, std::chrono::seconds(age)}};
  };
  struct Case {
    ServiceState korveld;
    ServiceState olmetd;
    JournalRead journal;
    NodeDiagnosis expected;
  };
  // The rows pin the edges. A staged cutover is in progress at 599 seconds and stalled at 600, but
  // with olmetd running it is stalled after one second already. A journal that says "done" no
  // longer counts, so the services decide. A korveld that is "activating" counts as stopped.
  const Case cases[] = {
      {ServiceState::running(), ServiceState::missing(), JournalNone{},
       NodeDiagnosis::KorveldRunning},
      {ServiceState::other_state("activating"), ServiceState::missing(), JournalNone{},
       NodeDiagnosis::KorveldStopped},
      {ServiceState::running(), ServiceState::running(), JournalNone{}, NodeDiagnosis::BothRunning},
      {ServiceState::missing(), ServiceState::stopped(), under_way("staged", 599),
       NodeDiagnosis::CutoverInProgress},
      {ServiceState::missing(), ServiceState::stopped(), under_way("staged", 600),
       NodeDiagnosis::CutoverStalled},
      {ServiceState::missing(), ServiceState::running(), under_way("staged", 1),
       NodeDiagnosis::CutoverStalled},
      {ServiceState::stopped(), ServiceState::stopped(), under_way("rolled_back", 1),
       NodeDiagnosis::CutoverRolledBack},
      {ServiceState::missing(), ServiceState::stopped(), under_way("done", 1),
       NodeDiagnosis::OldNodeStopped},
      {ServiceState::missing(), ServiceState::running(), JournalNone{},
       NodeDiagnosis::OldNodeRunning},
  };
  for (const Case& c : cases) {
    // Olmetd's program is /bin/sh because that file exists. With a missing one the rows with a
    // stopped olmetd could turn into OldProgramMissing, which is checked on its own below.
    LocalNodeState state{
        {}, service("korveld", c.korveld), service("olmetd", c.olmetd, "/bin/sh"), c.journal};
    EXPECT_EQ(diagnose_local_node(state), c.expected) << static_cast<int>(c.expected);
  }
  // Olmetd is stopped as in the "done" row above, but its program is not on disk, and that alone
  // changes the verdict from OldNodeStopped.
  LocalNodeState gone{{},
                      service("korveld", ServiceState::missing()),
                      service("olmetd", ServiceState::stopped(), "/nonexistent/olmetd"),
                      JournalNone{}};
  EXPECT_EQ(diagnose_local_node(gone), NodeDiagnosis::OldProgramMissing);
  EXPECT_EQ(describe_service(gone.olmetd), "stopped, /nonexistent/olmetd (missing)");
  // Neither service exists, but an Olmet program was found. That separates this from
  // NothingInstalled and turns korveld's row from "[MISS]" into "[n/a ]".
  LocalNodeState data_only{{"/x/olmetd"},
                           service("korveld", ServiceState::missing()),
                           service("olmetd", ServiceState::missing()),
                           JournalNone{}};
  EXPECT_EQ(diagnose_local_node(data_only), NodeDiagnosis::OlmetDataOnly);
  EXPECT_NE(
      render_node_report(data_only, NodeDiagnosis::OlmetDataOnly)
          .find("  [n/a ] korveld service - not installed\n  [info] Olmet program - /x/olmetd\n"),
      std::string::npos);
}

TEST(RepairPlan, BothRunningAndItsSentence) {
  // With korveld stopped and olmetd running the plan has two steps, and the sentence joins them
  // with "then" in the order they are carried out.
  LocalNodeState state{{},
                       service("korveld", ServiceState::stopped()),
                       service("olmetd", ServiceState::running()),
                       JournalNone{}};
  auto plan = plan_node_repairs(NodeDiagnosis::BothRunning, state);
  EXPECT_EQ(describe_repairs(plan),
            "stop and disable the old olmetd service, then start the korveld service");
  // With korveld already running there is nothing to start, so only the step for olmetd is left.
  state.korveld.state = ServiceState::running();
  EXPECT_EQ(plan_node_repairs(NodeDiagnosis::BothRunning, state).size(), 1u);
  // A stalled cutover about which nothing else is known gives no repairs at all.
  EXPECT_TRUE(plan_node_repairs(NodeDiagnosis::CutoverStalled, LocalNodeState{}).empty());
  EXPECT_EQ(capitalize_first("update the node"), "Update the node");
  // The empty string has no first letter to change and comes back empty.
  EXPECT_EQ(capitalize_first(""), "");
}

// An earlier release's definition is brought up first where korveld is the node, running or
// stopped, beside the old node too; while a cutover or the old node holds the machine, the
// cutover's own steps write korveld's definition, and the doctor leaves it to them.
TEST(RepairPlan, AnEarlierDefinitionIsBroughtUpFirstOnlyWhereKorveldIsTheNode) {
  // The same state serves every diagnosis below, even those it would not lead to, so the
  // differences between the plans come from the diagnosis alone.
  LocalNodeState state{{},
                       service("korveld", ServiceState::stopped()),
                       service("olmetd", ServiceState::running()),
                       JournalNone{}};
  state.definition.standing = platform::DefinitionReview::Standing::earlier;
  // What the plans are compared with: the kind of repair, with its second field empty.
  const RepairAction rewrite{RepairKind::UpdateServiceDefinition, {}};
  for (const NodeDiagnosis diagnosis :
       {NodeDiagnosis::KorveldRunning, NodeDiagnosis::KorveldStopped, NodeDiagnosis::BothRunning}) {
    const auto plan = plan_node_repairs(diagnosis, state);
    // An assertion and not an expectation, because front() on an empty plan is undefined.
    ASSERT_FALSE(plan.empty()) << static_cast<int>(diagnosis);
    EXPECT_EQ(plan.front(), rewrite) << static_cast<int>(diagnosis);
  }
  for (const NodeDiagnosis diagnosis :
       {NodeDiagnosis::NothingInstalled, NodeDiagnosis::CutoverInProgress,
        NodeDiagnosis::CutoverStalled, NodeDiagnosis::CutoverRolledBack,
        NodeDiagnosis::OldProgramMissing, NodeDiagnosis::OldNodeStopped,
        NodeDiagnosis::OldNodeRunning, NodeDiagnosis::OlmetDataOnly}) {
    const auto plan = plan_node_repairs(diagnosis, state);
    // The whole plan is searched and not only its first step, so the rewrite may not turn up later
    // in it either. The message prints the plan in words when it does.
    EXPECT_EQ(std::find(plan.begin(), plan.end(), rewrite), plan.end())
        << static_cast<int>(diagnosis) << ": " << describe_repairs(plan);
  }
}

}  // namespace
}  // namespace korvel::node_doctor
