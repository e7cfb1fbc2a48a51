// What `korvel factory` prints: boards, goals, owner steps, files tables, factory users, share
// rows, stage settings and file labels.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/factory/cli_print.h"
#include "client/factory/file_label.h"
#include "client/factory/share_rows.h"
#include "client/factory/stages.h"
#include "protocol/factory.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;
using Column = proto::FactoryColumn;

constexpr std::string_view kProject = "aaaaaaaa-0000-4000-8000-000000000001";
// The same value as kProject, so the board used in most of these tests shares its project's id.
constexpr std::string_view kBoard = "aaaaaaaa-0000-4000-8000-000000000001";
// The same id that id_of(10) builds, so a test that uses this goal must not give number 10 to
// another card. It prints as 0000000a.
constexpr std::string_view kGoal = "0000000a-0000-4000-8000-000000000000";

// The default rank makes cards tie, so a test about order has to pass ranks or rely on the order
// of the list.
proto::FactoryCard on_board(std::string_view id, std::string title, Column column,
                            std::string rank = "m") {
  proto::FactoryCard c = card(id, std::move(title));
  c.board_id = uuid(kBoard);
  c.project_id = uuid(kProject);
  c.column = column;
  c.rank = std::move(rank);
  return c;
}

// Prints one board named "Main" and returns the text, so that layout, indents and line ends can be
// compared exactly.
std::string board_text(const std::vector<proto::FactoryCard>& cards,
                       const std::vector<proto::FactorySnapshot>& snapshots = {}) {
  const auto project = forge_project(kProject, "Site");
  const auto main_board = board(kBoard, project, "Main");
  std::ostringstream out;
  print_factory_board(out, main_board, cards, snapshots);
  return out.str();
}

// Puts n in hexadecimal into the first group of the id, which is the part the board prints:
// id_of(99) shows as 00000063. The id has 36 characters, so with its end mark it fits the buffer.
std::string id_of(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-000000000000", n);
  return buffer;
}

TEST(FactoryBoardPrint, BoardsAndTheirCards) {
  struct Case {
    const char* name;
    std::vector<proto::FactoryCard> cards;
    std::string expected;
  };
  auto held = on_board(id_of(2), "Held", Column::InProgress);
  // An empty hold is enough. Its presence alone makes the card show "[taken]".
  held.hold = proto::FactoryHold{};
  auto review = on_board(id_of(3), "Look", Column::Review);
  // The note is cut at the line feed, which would leave a carriage return at the end of the
  // printed line if it were not removed as well.
  review.note = "needs a test\r\nsecond line";
  auto ready_note = on_board(id_of(4), "Quiet", Column::Ready);
  ready_note.note = "not shown outside Review and Blocked";
  auto removed = on_board(id_of(5), "Gone", Column::Ready);
  removed.removed = true;
  auto other_board = on_board(id_of(6), "Elsewhere", Column::Ready);
  // The project stays the same, so it is the board id alone that keeps this card off the output.
  other_board.board_id = uuid(id_of(99));
  // A column without cards gets no heading at all. The heading's number counts the cards under it,
  // and each card line starts with the first eight characters of its id.
  const std::vector<Case> cases = {
      {"a board with no cards prints only its header", {}, "  [Main]\n"},
      {"columns in display order, Blocked before Done, cards by rank",
       {on_board(id_of(1), "Done one", Column::Done), on_board(id_of(7), "Stuck", Column::Blocked),
        on_board(id_of(8), "Second", Column::Backlog, "b"),
        on_board(id_of(9), "First", Column::Backlog, "a")},
       "  [Main]\n    Backlog (2)\n      00000009  First\n      00000008  Second\n"
       "    Blocked (1)\n      00000007  Stuck\n    Done (1)\n      00000001  Done one\n"},
      {"held cards, notes in Review only, first line without its carriage return",
       {held, review, ready_note},
       "  [Main]\n    Ready (1)\n      00000004  Quiet\n    In progress (1)\n"
       "      00000002  Held  [taken]\n    Review (1)\n      00000003  Look  - needs a test\n"},
      {"removed cards and cards of other boards are left out",
       {removed, other_board},
       "  [Main]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(board_text(c.cards), c.expected) << c.name;
}

TEST(FactoryBoardPrint, TitlesAreCutAtSeventyCharacters) {
  const std::string seventy(70, 't');
  const std::string seventy_one(71, 'u');
  // Seventy characters are the full width, so the first title stays whole. The second has 71 and
  // becomes 67 plus three dots, again 70.
  const auto text = board_text({on_board(id_of(1), seventy, Column::Ready, "a"),
                                on_board(id_of(2), seventy_one, Column::Ready, "b")});
  EXPECT_NE(text.find("00000001  " + seventy + "\n"), std::string::npos);
  EXPECT_NE(text.find("00000002  " + std::string(67, 'u') + "...\n"), std::string::npos);
}

TEST(FactoryBoardPrint, DoneShowsItsLastTenCardsAndTheWholeCount) {
  std::vector<proto::FactoryCard> cards;
  for (int i = 0; i < 25; ++i) {
    char rank[8];
    // The zero padding matters because ranks compare as text: without it "r9" would sort after
    // "r10" and the last ten cards would be different ones.
    std::snprintf(rank, sizeof rank, "r%02d", i);
    cards.push_back(on_board(id_of(i + 1), "Card " + std::to_string(i), Column::Done, rank));
  }
  const auto text = board_text(cards);
  EXPECT_NE(text.find("    Done (25)\n"), std::string::npos);
  // Of ranks r00 to r24 the last ten are r15 to r24, so Card 14 is the first one hidden, while the
  // heading still counts 25. The line feed in the search text pins the end of the title.
  EXPECT_EQ(text.find("Card 14\n"), std::string::npos);
  EXPECT_NE(text.find("Card 15\n"), std::string::npos);
  EXPECT_NE(text.find("Card 24\n"), std::string::npos);
}

TEST(FactoryBoardPrint, PartsOfALiveGoalAreListedUnderIt) {
  auto goal = on_board(std::string(kGoal), "Launch", Column::InProgress);
  auto part = on_board(id_of(2), "Write docs", Column::Ready);
  part.parent_id = uuid(kGoal);
  auto step = on_board(id_of(3), "Buy the domain", Column::Backlog);
  step.parent_id = uuid(kGoal);
  // The label moves this child from the parts count to "needs you", hence "[0/1 parts, needs you
  // 1]" for a goal with two children.
  step.labels = {"owner-step"};
  step.step_script = proto::FactoryStepScript{"echo hi", std::string(64, 'a')};
  step.created_at = json::Timestamp{5, 0};
  auto orphan = on_board(id_of(4), "Orphan", Column::Ready);
  // No card has this parent id, so the card is listed in its own column like any card without a
  // goal. Otherwise it would vanish from the board.
  orphan.parent_id = uuid(id_of(77));

  const auto text = board_text({goal, part, step, orphan});
  // Children are not repeated in their own columns: Ready counts 1, the orphan, although "Write
  // docs" is Ready too, and there is no Backlog heading for the step. The column name on a child's
  // line makes up for that.
  EXPECT_EQ(text,
            "  [Main]\n    Ready (1)\n      00000004  Orphan\n    In progress (1)\n"
            "      0000000a  Launch  [0/1 parts, needs you 1]\n"
            "        00000002  Ready        Write docs\n"
            "        00000003  Backlog      Buy the domain  [your step, script]\n");

  // A goal in Done keeps its counts but no longer lists its children. They do not return to their
  // own columns either, so Ready and Backlog stay absent.
  goal.column = Column::Done;
  const auto done = board_text({goal, part, step});
  EXPECT_EQ(done, "  [Main]\n    Done (1)\n      0000000a  Launch  [0/1 parts, needs you 1]\n");
}

// One printer serves every board of a reply: each board shows its own cards, in the reply's
// order within a rank, and a goal's parts on another board stay under the goal.
TEST(FactoryBoardPrint, OnePrinterOverTheBoardsOfAReply) {
  const auto project = forge_project(kProject, "Site");
  const auto main_board = board(kBoard, project, "Main");
  const auto fixes = board(id_of(90), project, "Fixes");
  const auto empty = board(id_of(91), project, "Empty");
  auto goal = on_board(std::string(kGoal), "Launch", Column::InProgress);
  auto part_elsewhere = on_board(id_of(2), "Docs", Column::Ready);
  // The part sits on "Fixes" while its goal is on "Main". It must be printed under the goal and
  // left out of the Ready count of "Fixes", or it would appear twice.
  part_elsewhere.board_id = fixes.id;
  part_elsewhere.parent_id = goal.id;
  auto gone_goal = on_board(id_of(3), "Dropped", Column::Ready);
  // A removed goal is not printed, so it cannot hold its parts. "Left over" therefore falls back
  // to its own column on its own board.
  gone_goal.removed = true;
  auto orphaned = on_board(id_of(4), "Left over", Column::Ready);
  orphaned.board_id = fixes.id;
  orphaned.parent_id = gone_goal.id;
  auto first_of_rank = on_board(id_of(5), "Fix A", Column::Backlog);
  first_of_rank.board_id = fixes.id;
  auto second_of_rank = on_board(id_of(6), "Fix B", Column::Backlog);
  second_of_rank.board_id = fixes.id;
  auto unknown_board = on_board(id_of(7), "Nowhere", Column::Backlog);
  // No board in this test has this id, so the card must appear in none of the outputs.
  unknown_board.board_id = uuid(id_of(92));
  // "Fix B" stands before "Fix A" here. Both have the same rank, so the expected text keeps that
  // order, and sorting by id or title would break it.
  const std::vector<proto::FactoryCard> cards{second_of_rank, goal,     part_elsewhere, gone_goal,
                                              unknown_board,  orphaned, first_of_rank};

  // Built once from the cards of all the boards, because a goal's parts may sit on a board other
  // than the one being printed.
  const FactoryBoardPrinter printer(cards, {});
  const struct {
    // Holds references to the boards declared above, so each case prints the same object that the
    // cards point to by id.
    const proto::FactoryProjectBoard& board;
    std::string expected;
  } cases[] = {
      {main_board,
       "  [Main]\n    In progress (1)\n      0000000a  Launch  [0/1 parts]\n"
       "        00000002  Ready        Docs\n"},
      {fixes,
       "  [Fixes]\n    Backlog (2)\n      00000006  Fix B\n      00000005  Fix A\n"
       "    Ready (1)\n      00000004  Left over\n"},
      {empty, "  [Empty]\n"},
  };
  // Each board is printed through the shared printer and through the one-shot function, and both
  // must give the same text. Reusing the printer also shows that one print leaves nothing behind
  // for the next.
  for (const auto& c : cases) {
    std::ostringstream once;
    printer.print(once, c.board);
    EXPECT_EQ(once.str(), c.expected) << c.board.name;
    std::ostringstream alone;
    print_factory_board(alone, c.board, cards, {});
    EXPECT_EQ(alone.str(), c.expected) << c.board.name;
  }
}

TEST(FactoryBoardPrint, ProjectBoardsGroupEveryProjectsBoardsOnce) {
  const auto site = forge_project(kProject, "Site");
  const auto tools = forge_project(id_of(80), "Tools");
  const auto bare = forge_project(id_of(81), "Bare");
  auto site_main = board(kBoard, site, "Main");
  // Created after "Old" (90 against 10), yet expected first, so creation time alone does not
  // decide the order.
  site_main.created_at = json::Timestamp{90, 0};
  auto site_old = board(id_of(82), site, "Old");
  site_old.created_at = json::Timestamp{10, 0};
  auto tools_one = board(id_of(83), tools, "One");
  auto tools_gone = board(id_of(84), tools, "Gone");
  tools_gone.removed = true;
  // The boards of the two projects are mixed, so the grouping cannot rely on them standing next to
  // each other.
  const std::vector<proto::FactoryProjectBoard> boards{tools_one, site_old, tools_gone, site_main};
  const ProjectBoards grouped(boards);
  const auto names = [&](const proto::FactoryProject& project) {
    std::vector<std::string> out;
    for (const auto* b : grouped.of(project)) out.push_back(b->name);
    return out;
  };
  EXPECT_EQ(names(site), (std::vector<std::string>{"Main", "Old"}));
  EXPECT_EQ(names(tools), (std::vector<std::string>{"One"}));
  // A project without boards gives an empty list, so callers can loop over the result without a
  // check first.
  EXPECT_TRUE(names(bare).empty());
}

TEST(FactoryBoardPrint, RunsScriptsStagesAndEvidence) {
  auto c = on_board(id_of(1), "Fix", Column::Review);
  // The run id is the only link between the card and the snapshot item below. The pull request
  // link and the evidence are found through it.
  c.run_id = uuid(id_of(50));
  // The printed hash stops after 12 characters, "0123456789ab"; the command beside it on that line
  // shows the step by its short id.
  c.step_script = proto::FactoryStepScript{"x", "0123456789abcdef0123"};
  c.stages = {{"review", proto::FactoryStageMode::Off}, {"plan", proto::FactoryStageMode::On}};
  proto::FactorySnapshot snapshot;
  proto::FactoryItem item;
  item.id = uuid(id_of(50));
  item.pull_url = "https://example.test/pull/1";
  // The third field is the caption. It is empty here, so the line ends right after the path, while
  // the recording below shows its caption after two blanks.
  item.evidence.push_back(
      proto::FactoryEvidence{"shots/a.png", "a.png", "", proto::FactoryEvidenceKind::Image});
  item.evidence.push_back(proto::FactoryEvidence{"rec/b.webm", "b.webm", "the flow",
                                                 proto::FactoryEvidenceKind::Video});
  snapshot.items.push_back(item);
  const auto text = board_text({c}, {snapshot});
  // The details follow the card line in a fixed order: link, script, stages, evidence. The stages
  // are printed in name order although "review" was set first.
  EXPECT_EQ(text,
            "  [Main]\n    Review (1)\n      00000001  Fix\n"
            "                https://example.test/pull/1\n"
            "                script sha256 0123456789ab (korvel factory step show 00000001)\n"
            "                stages: plan=on, review=off\n"
            "                screenshot: shots/a.png\n"
            "                recording: rec/b.webm  the flow\n");
}

TEST(FactoryBoardPrint, NodeTextCannotReachTheTerminal) {
  auto c = on_board(id_of(1), "evil\x1b]0;pwned\x07", Column::Ready);
  const auto text = board_text({c});
  // Two checks are needed: the raw escape byte must be gone, and the text must still be there in
  // visible form. Dropping the title altogether would pass the first one alone.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("evil\\x1b]0;pwned\\x07"), std::string::npos);
}

TEST(FactoryBoardPrint, BoardsToShowPutTheMainBoardFirst) {
  const auto project = forge_project(kProject, "Site");
  auto later = board(id_of(3), project, "Later");
  later.created_at = json::Timestamp{30, 0};
  auto earlier = board(id_of(2), project, "Earlier");
  earlier.created_at = json::Timestamp{20, 0};
  auto main_board = board(kBoard, project, "Main");
  // The latest of the three live boards, so putting "Main" first has to be a rule of its own; the
  // others follow by age, 20 before 30.
  main_board.created_at = json::Timestamp{90, 0};
  auto removed = board(id_of(4), project, "Removed");
  removed.removed = true;
  // Belongs to another project and must be left out, as must the removed board.
  auto foreign = board(id_of(5), forge_project(id_of(6), "Other"), "Foreign");
  const std::vector<proto::FactoryProjectBoard> boards{later, earlier, main_board, removed,
                                                       foreign};
  std::vector<std::string> names;
  for (const auto* b : boards_to_show(boards, project)) names.push_back(b->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Main", "Earlier", "Later"}));
}

// Makes an entry by the owner that says whether a check passed. `when` is in seconds and lets a
// test put several verdicts on one check in order.
proto::FactoryCardEntry verdict(std::string_view check, bool passed, std::int64_t when) {
  proto::FactoryCardEntry e;
  e.card_id = uuid(kGoal);
  e.kind = proto::FactoryEntryKind::Verified;
  e.check_id = uuid(check);
  e.passed = passed;
  e.at = json::Timestamp{when, 0};
  e.author.value = proto::FactoryEntryAuthor::Owner{};
  return e;
}

TEST(FactoryGoalPrint, ChecksPartsStepsAndTier) {
  auto goal = on_board(std::string(kGoal), "Launch", Column::InProgress);
  goal.summary = "Two parts left";
  // The ids tie checks to verdicts. Check 61 gets two verdicts below, and check 62 gets none and
  // so reads "not verified".
  goal.acceptance = {check(id_of(61), "Site loads"), check(id_of(62), "Docs live")};
  goal.acceptance[1].verify = "curl -f https://example.test/docs";
  auto t1 = on_board(id_of(2), "Write docs", Column::Ready);
  t1.parent_id = uuid(kGoal);
  t1.tier = proto::FactoryTier::T1;
  t1.created_at = json::Timestamp{1, 0};
  auto t3 = on_board(id_of(3), "Move DNS", Column::Review);
  t3.parent_id = uuid(kGoal);
  t3.tier = proto::FactoryTier::T3;
  t3.created_at = json::Timestamp{2, 0};
  auto step = on_board(id_of(4), "Pay the invoice", Column::Backlog);
  step.parent_id = uuid(kGoal);
  step.labels = {"owner-step"};
  step.created_at = json::Timestamp{3, 0};
  // Copied from the open step, so it needs an id of its own. Being Done, it must not appear under
  // "Waits on you".
  auto done_step = step;
  done_step.id = uuid(id_of(5));
  done_step.title = "Sign the form";
  done_step.column = Column::Done;
  // The verdict at 20 replaces the one at 10, so the check reads "passed" even though it failed
  // before.
  const std::vector<proto::FactoryCardEntry> entries{verdict(id_of(61), false, 10),
                                                     verdict(id_of(61), true, 20)};

  std::ostringstream out;
  print_factory_goal(out, goal, std::vector{goal, t1, t3, step, done_step}, entries);
  // Owner steps get their own section and are not repeated under "Parts". The tier in the first
  // line is the highest among the parts, T3 over T1, and the verify command is shown in backticks.
  EXPECT_EQ(out.str(),
            "0000000a  Launch  [In progress]  T3\n"
            "  Two parts left\n"
            "Acceptance checks:\n"
            "  1. [passed] Site loads\n"
            "  2. [not verified] Docs live  (`curl -f https://example.test/docs`)\n"
            "Parts:\n"
            "  00000002  Ready        Write docs  T1\n"
            "  00000003  Review       Move DNS  T3\n"
            "Waits on you:\n"
            "  00000004  Pay the invoice\n");

  // Removed parts no longer count towards the tier, so the same goal drops from T3 to T1.
  t3.removed = true;
  std::ostringstream without;
  print_factory_goal(without, goal, std::vector{goal, t1, t3}, {});
  // Compares just the first line, because the tier there is the one thing this second print is
  // about.
  EXPECT_EQ(without.str().substr(0, without.str().find('\n')),
            "0000000a  Launch  [In progress]  T1");
}

TEST(FactoryOwnerStep, TextAndRefusal) {
  auto step = card(id_of(1), "Renew the certificate");
  // The outer blanks and line feeds are there to be trimmed; the expected text has the body with a
  // single empty line on each side.
  step.body = "\n  Run it on the web host.  \n";
  step.labels = {"owner-step"};
  auto project = forge_project(kProject, "Site");
  project.runner.ops_user = "deploy";

  struct Case {
    const char* name;
    std::optional<std::string> note;
    bool script;
    bool with_project;
    std::string expected;
  };
  // The part that the cases share. It shows the full id, not the short one that the boards print.
  const std::string head = id_of(1) + "\nRenew the certificate\n\nRun it on the web host.\n\n";
  // Between them the cases cover a script and its absence, a project and its absence, and a note
  // that is missing, blank or filled. A blank note counts as none, so no "Status:" line appears.
  const std::vector<Case> cases = {
      {"script and ops user", std::nullopt, true, true,
       head + "Ops user: deploy\nScript (sha256 " + std::string(64, 'c') + "):\ncertbot renew\n"},
      {"a blank note writes no status", "   ", false, true,
       head + "Ops user: deploy\nThe agent wrote no script for this step: do it by hand and mark "
              "it done.\n"},
      {"no project, a status", "waiting for DNS", true, false,
       head +
           "Status: waiting for DNS\nOps user: none (set one with korvel factory project edit "
           "<project> --ops-user <user>)\nScript (sha256 " +
           std::string(64, 'c') + "):\ncertbot renew\n"},
  };
  for (const auto& c : cases) {
    // Each case works on a fresh copy, so the note and script of one case cannot leak into the
    // next.
    auto s = step;
    s.note = c.note;
    if (c.script) s.step_script = proto::FactoryStepScript{"certbot renew", std::string(64, 'c')};
    // A null project is allowed. The text then says that no ops user is set and names the command
    // that sets one.
    auto text = owner_step_text(s, c.with_project ? &project : nullptr);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
  // Has no "owner-step" label, and that alone gets it refused. The message carries the full id.
  auto plain = card(id_of(2), "Not a step");
  auto refused = owner_step_text(plain, &project);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "card " + id_of(2) + " is not an owner step");
}

TEST(FactoryFilesPrint, Listings) {
  using Ref = proto::FactoryFileRef;
  proto::server_message::FactoryFiles listing;
  listing.repo = "acme/site";
  listing.branch = "main";
  listing.files.push_back({Ref{Ref::FactorySettings{}}, proto::FactoryFileKind::Settings, true, 120,
                           proto::FactoryFileSave::Korvel});
  // A file that does not exist still gets its row, with "no" and size 0, so the table shows what
  // could be created.
  listing.files.push_back(
      {Ref{Ref::ProjectOverlay{uuid(kProject), proto::FactoryOverlayFile::Risk}},
       proto::FactoryFileKind::Risk, false, 0, proto::FactoryFileSave::Korvel});
  // The path has 8 + 60 = 68 characters. The expected row keeps 8 + 37 of them and adds three
  // dots, which fills the 48 characters of the column exactly.
  listing.files.push_back({Ref{Ref::ProjectRepo{uuid(kProject), ".korvel/" + std::string(60, 'p')}},
                           proto::FactoryFileKind::OrgRules, true, 1234567,
                           proto::FactoryFileSave::PullRequest});
  std::ostringstream out;
  print_factory_files(out, listing.repo, listing.branch, listing.error, listing.files);
  EXPECT_EQ(out.str(),
            "Repository: acme/site (main)\n"
            "KIND          PATH                                             EXISTS       SIZE  "
            "SAVES AS\n"
            "settings      factory settings                                 yes           120  "
            "in Korvel\n"
            "risk          risk overlay                                     no              0  "
            "in Korvel\n"
            "org rules     .korvel/" +
                std::string(37, 'p') + "... yes       1234567  pull request\n");

  // With an error and no branch set, the brackets after the repository disappear, the reason gets
  // its own line, and a sentence takes the place of an empty table.
  proto::server_message::FactoryFiles broken;
  broken.repo = "acme/site";
  broken.error = "no access";
  std::ostringstream none;
  print_factory_files(none, broken.repo, broken.branch, broken.error, broken.files);
  EXPECT_EQ(
      none.str(),
      "Repository: acme/site\nThe repository could not be read: no access\nNo config files.\n");
}

TEST(FactoryFileLabel, KindsAndPaths) {
  using Ref = proto::FactoryFileRef;
  struct Case {
    Ref file;
    std::string label;
  };
  // An overlay is labelled by its kind alone, so the two rules overlays of different projects read
  // the same. Repository paths are returned exactly as stored, outer blanks included.
  const std::vector<Case> cases = {
      {Ref{Ref::FactorySettings{}}, "factory settings"},
      {Ref{Ref::ProjectOverlay{uuid(kProject), proto::FactoryOverlayFile::Rules}}, "rules overlay"},
      {Ref{Ref::ProjectOverlay{uuid(id_of(9)), proto::FactoryOverlayFile::Rules}}, "rules overlay"},
      {Ref{Ref::ProjectOverlay{uuid(kProject), proto::FactoryOverlayFile::Risk}}, "risk overlay"},
      {Ref{Ref::ProjectRepo{uuid(kProject), " ./odd path "}}, " ./odd path "},
      {Ref{Ref::CompanyRepo{uuid(kProject), "roles/pm.md"}}, "roles/pm.md"},
      {Ref{Ref::LocalTeam{"company.toml"}}, "company.toml"},
  };
  for (const auto& c : cases) EXPECT_EQ(factory_file_label(c.file), c.label);
}

TEST(FactoryUsersPrint, CellsAndSignIn) {
  proto::FactoryUser user;
  user.name = "korvel-factory-tovanel";
  user.claude = proto::AgentAccount{"tovanel@example.test", std::nullopt};
  // This account text reads as if signed in, but the tool is marked as not installed in the line
  // below, and that has to win.
  user.codex = proto::AgentAccount{"signed in but gone", std::nullopt};
  user.clis = {{proto::AgentProvider::Codex, false, std::nullopt}};
  using P = proto::AgentProvider;
  // Claude has no entry in the list of tools and is still shown by its account, so a missing entry
  // does not mean "not installed". OpenCode has neither an entry nor an account and reads "not
  // signed in".
  EXPECT_EQ(factory_user_provider_status(user, P::Claude), "tovanel@example.test");
  EXPECT_EQ(factory_user_provider_status(user, P::Codex), "not installed");
  EXPECT_EQ(factory_user_provider_status(user, P::OpenCode), "not signed in");
  EXPECT_EQ(factory_user_openrouter_status(user), "no key");
  // Just the name changes here, and "no key" becomes "node key": the plain factory user falls back
  // on the node's key, a named one does not. A key of its own takes precedence over that.
  user.name = "korvel-factory";
  EXPECT_EQ(factory_user_openrouter_status(user), "node key");
  user.openrouter_key = true;
  EXPECT_EQ(factory_user_openrouter_status(user), "own key");

  // Compared whole because the user is meant to copy the command: the user name goes into it as
  // well as into the first sentence.
  EXPECT_EQ(factory_user_sign_in_text("korvel-factory-tovanel", P::Codex),
            "On the node, sign korvel-factory-tovanel in to Codex as that user:\n\n"
            "    sudo -iu korvel-factory-tovanel codex login --device-auth\n\n"
            "Open the link it prints, enter the code and sign in with the ChatGPT account that "
            "should pay for this user's runs.\nCheck it with `korvel factory users list`. In the "
            "app, Project settings > Runner > Sign in does the same.\n");
  // Checks just the provider's display name within the sentence, not the rest of the instructions
  // for OpenRouter.
  EXPECT_NE(factory_user_sign_in_text("u", P::OpenRouter).find("in to OpenRouter as that user"),
            std::string::npos);
}

// An unaccepted, unconnected share with no guest; the cases switch on one thing at a time. The
// first eight characters of the id open each row.
proto::FactoryShare share(proto::FactoryShareRole role) {
  proto::FactoryShare s;
  s.id = uuid("5ca1ab1e-0000-4000-8000-000000000000");
  s.role = role;
  s.name = "Site for Acme";
  s.home.label = "Korvel HQ";
  return s;
}

// The role decides who the partner is: a share given from home names its guest, or "(invite open)"
// while there is none, and a joined one names the home side.
TEST(FactoryShareRows, PartnerCoversAndState) {
  using R = proto::FactoryShareRole;
  auto open = share(R::Home);
  auto accepted = share(R::Home);
  accepted.accepted_at = json::Timestamp{1, 0};
  // The guest side is optional and has to be created before its label can be set.
  accepted.guest = proto::FactoryShareSide{};
  accepted.guest->label = "Acme";
  // Each state is copied from the one before, so a row differs from its predecessor just by the
  // fields set here.
  auto online = accepted;
  online.connected = true;
  auto joined_failing = share(R::Guest);
  // An error turns the state from "connecting" into "offline" with the reason. The `joined` share
  // below has neither an error nor a connection.
  joined_failing.last_error = "no route";
  auto joined = share(R::Guest);
  // Still marked as connected, because it is a copy of `online`; the revocation has to come first
  // in the choice of state.
  auto revoked = online;
  revoked.revoked_at = json::Timestamp{2, 0};
  auto long_name = share(R::Home);
  // The 25 letters are cut to 17 plus three dots, 20 in all, so the columns to the right stay in
  // line.
  long_name.name = std::string(25, 'n');
  long_name.account_ids = {uuid(id_of(1)), uuid(id_of(2))};
  // The COVERS column adds accounts and projects together: 2 + 3 gives the 5 expected for this
  // share.
  long_name.project_ids = {uuid(id_of(3)), uuid(id_of(4)), uuid(id_of(5))};
  struct Case {
    proto::FactoryShare share;
    std::string row;
  };
  const std::vector<Case> cases = {
      {open,
       "5ca1ab1e   given   Site for Acme          (invite open)           0  waiting for partner"},
      {accepted,
       "5ca1ab1e   given   Site for Acme          Acme                    0  partner offline"},
      {online, "5ca1ab1e   given   Site for Acme          Acme                    0  connected"},
      {joined_failing,
       "5ca1ab1e   joined  Site for Acme          Korvel HQ               0  offline: no route"},
      {joined, "5ca1ab1e   joined  Site for Acme          Korvel HQ               0  connecting"},
      {revoked, "5ca1ab1e   given   Site for Acme          Acme                    0  stopped"},
      {long_name,
       "5ca1ab1e   given   nnnnnnnnnnnnnnnnn...   (invite open)           5  waiting for partner"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_factory_share_row(c.share), c.row);
  auto hostile = joined_failing;
  // Both texts here can come from the other side, and both are printed, so each one carries its
  // own control bytes.
  hostile.home.label = "HQ\x1b]0;x\x07";
  hostile.last_error = "down\x1b[2J";
  const auto row = format_factory_share_row(hostile);
  EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
  // The escape byte must appear as readable text. The reason stays visible and is not blanked out.
  EXPECT_NE(row.find("offline: down\\x1b[2J"), std::string::npos) << row;
  EXPECT_EQ(factory_share_header(),
            "ID         ROLE    NAME                   PARTNER            COVERS  STATE");
}

TEST(FactoryStageSettings, NameOrderAndNoEscaping) {
  using Mode = proto::FactoryStageMode;
  EXPECT_TRUE(stage_settings_texts({}).empty());
  // The result is in name order, and a stage set to auto is listed like the others; nothing is
  // filtered out here.
  EXPECT_EQ(stage_settings_texts({{"review", Mode::Off}, {"build", Mode::Auto}}),
            (std::vector<std::string>{"build=auto", "review=off"}));
  // The name is not escaped, so these texts are for reading. Code that splits one at the first "="
  // would take "a" for the stage name.
  EXPECT_EQ(stage_settings_texts({{"a=b", Mode::On}}), (std::vector<std::string>{"a=b=on"}));
}

}  // namespace
}  // namespace korvel::factory
