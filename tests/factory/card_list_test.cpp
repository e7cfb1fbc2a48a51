// Card lists for agents: which cards a listing shows, each card's object, run stage lines and
// the startable-only filter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/factory/card_list.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;
using Column = proto::FactoryColumn;

// Besides naming the project, this id is reused below where a test needs some valid uuid, as for a
// claim or a checklist entry.
constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";

// Puts a card into kProject and a column. Tests that need a card outside the project call card()
// directly instead.
proto::FactoryCard board_card(std::string_view id, std::string title, Column column) {
  proto::FactoryCard c = card(id, std::move(title));
  c.project_id = uuid(kProject);
  c.column = column;
  return c;
}

// Returns the whole object as compact JSON, so a test that compares it also fails on an unexpected
// extra key. Keys come out in alphabetical order.
std::string summary(const proto::FactoryCard& c, const std::vector<proto::FactoryCard>& board,
                    CardListSwitches switches = {}) {
  return json::to_compact(card_summary_json(c, board, switches));
}

TEST(FactoryCardList, WaitingOnAndStartable) {
  auto done = board_card("a0000000-0000-4000-8000-000000000001", "Done dep", Column::Done);
  auto gone = board_card("a0000000-0000-4000-8000-000000000002", "Gone dep", Column::Ready);
  // A removed card no longer blocks the cards that depend on it, even though it never reached
  // Done.
  gone.removed = true;
  auto open = board_card("a0000000-0000-4000-8000-000000000003", "Open dep", Column::Review);
  auto met = board_card("a0000000-0000-4000-8000-000000000010", "Met", Column::Ready);
  // Both dependencies count as met, one by being Done and the other by being removed, which leaves
  // waiting_on empty and the card startable.
  met.depends_on = {done.id, gone.id};
  auto waiting = board_card("a0000000-0000-4000-8000-000000000011", "Waits", Column::Backlog);
  // Mixes an open dependency, an id that is not on the board and a finished one. The first two are
  // reported in this order, the finished one is left out.
  waiting.depends_on = {open.id, uuid("a0000000-0000-4000-8000-0000000000ff"), done.id};
  auto working = board_card("a0000000-0000-4000-8000-000000000012", "Working", Column::InProgress);
  auto held = board_card("a0000000-0000-4000-8000-000000000013", "Held", Column::Ready);
  held.hold = proto::FactoryHold{};
  auto claimed = board_card("a0000000-0000-4000-8000-000000000014", "Claimed", Column::Ready);
  claimed.claimed_by = uuid(kProject);
  const std::vector<proto::FactoryCard> board = {done,    gone,    open, met,
                                                 waiting, working, held, claimed};

  EXPECT_EQ(summary(met, board),
            R"({"brief":"","column":"Ready","id":"a0000000-0000-4000-8000-000000000010",)"
            R"("startable":true,"title":"Met","waiting_on":[]})");
  // An unknown dependency still blocks. It is listed with its id and null for column and title, so
  // a reader can tell it from a card that is merely open.
  EXPECT_EQ(
      json::to_compact(card_waiting_on(waiting, board)),
      R"([{"column":"Review","id":"a0000000-0000-4000-8000-000000000003","title":"Open dep"},)"
      R"({"column":null,"id":"a0000000-0000-4000-8000-0000000000ff","title":null}])");
  // Startable and taken are separate answers: the card in progress is not startable but not taken
  // either, while a hold or a claim makes a Ready card both taken and not startable.
  struct Case {
    const proto::FactoryCard* card;
    bool startable;
    bool taken;
  } cases[] = {{&waiting, false, false},
               {&working, false, false},
               {&held, false, true},
               {&claimed, false, true}};
  for (const Case& c : cases) {
    const auto object = card_summary_json(*c.card, board, {});
    EXPECT_EQ(object.find("startable")->as_bool(), c.startable) << c.card->title;
    // The "taken" key is left out when it does not apply, so its presence is tested and not its
    // value.
    EXPECT_EQ(object.find("taken") != nullptr, c.taken) << c.card->title;
  }
}

TEST(FactoryCardList, BriefLines) {
  const std::vector<proto::FactoryCard> board;
  auto c = board_card("a0000000-0000-4000-8000-000000000001", "T", Column::Backlog);
  // The lambda changes the shared card `c` through its reference capture, so each call replaces
  // the body set by the call before it.
  const auto brief = [&](std::string body, bool whole = false) {
    c.body = std::move(body);
    return card_summary_json(c, board, {.brief = whole}).find("brief")->as_string();
  };
  // The brief is the first line that has more than blanks in it, trimmed on both sides, carriage
  // return included.
  EXPECT_EQ(brief("\n  \r\n   word  \r\nnext"), "word");
  // The dots come on top of the limit: 161 characters become 160 plus "...", 163 in all. Exactly
  // 160 stay whole, as the next check shows.
  EXPECT_EQ(brief(std::string(161, 'x') + "\nnext"), std::string(160, 'x') + "...");
  EXPECT_EQ(brief(std::string(160, 'x')), std::string(160, 'x'));
  // The line has 161 characters, so the cut falls right after the blank. That blank is kept before
  // the dots and not trimmed again.
  EXPECT_EQ(brief(std::string(159, 'x') + " y"), std::string(159, 'x') + " ...");
  EXPECT_EQ(brief(""), "");
  // With the brief switch on, the body is returned untouched, outer blanks and line breaks
  // included.
  EXPECT_EQ(brief(" \n whole body \n", true), " \n whole body \n");
}

TEST(FactoryCardList, GoalsPartsAndExtras) {
  auto goal = board_card("a0000000-0000-4000-8000-000000000001", "Goal", Column::Ready);
  auto part_done = board_card("a0000000-0000-4000-8000-000000000002", "P1", Column::Done);
  part_done.parent_id = goal.id;
  auto step = board_card("a0000000-0000-4000-8000-000000000003", "Step", Column::Ready);
  step.parent_id = goal.id;
  // This label on a card with a parent makes it an owner step: it is counted in the goal's
  // needs_you and kept out of the parts count.
  step.labels = {"owner-step"};
  step.step_script = proto::FactoryStepScript{"echo hi", "abc"};
  auto part_open = board_card("a0000000-0000-4000-8000-000000000004", "P2", Column::Ready);
  part_open.parent_id = goal.id;
  // The goal has no tier of its own set here, so the T2 in its summary comes from this part.
  part_open.tier = proto::FactoryTier::T2;
  auto orphan = board_card("a0000000-0000-4000-8000-000000000005", "Orphan", Column::Ready);
  // The parent id matches no card on the board, which tests what can still be said about a missing
  // goal.
  orphan.parent_id = uuid("a0000000-0000-4000-8000-0000000000ff");
  auto lone_step = board_card("a0000000-0000-4000-8000-000000000006", "Lone", Column::Ready);
  // The label alone is not enough: without a parent the card gets no "owner_step" key in the
  // summary expected below.
  lone_step.labels = {"owner-step"};
  // Given out of name order; the summary prints "plan=on, review=off".
  lone_step.stages = {{"review", proto::FactoryStageMode::Off},
                      {"plan", proto::FactoryStageMode::On}};
  // Both entries carry the same id, which does not matter here because the summary shows just the
  // text and the done mark.
  lone_step.checklist = {{uuid(kProject), "a", true, {}, {}}, {uuid(kProject), "b", false, {}, {}}};
  lone_step.note = " keep  as is ";
  lone_step.acceptance = {check("c0000000-0000-4000-8000-000000000001", "loads")};
  const std::vector<proto::FactoryCard> board = {goal,      part_done, step,
                                                 part_open, orphan,    lone_step};

  // "1/2" counts P1 and P2 with P1 done. The step is the 1 in needs_you, and the orphan belongs to
  // another parent, so it counts in neither.
  EXPECT_EQ(summary(goal, board),
            R"({"brief":"","column":"Ready","id":"a0000000-0000-4000-8000-000000000001",)"
            R"("needs_you":1,"parts":"1/2","startable":true,"tier":"T2","title":"Goal",)"
            R"("waiting_on":[]})");
  // A child names its goal by id and title, and the step carries its script along with the hash.
  EXPECT_EQ(
      summary(step, board),
      R"({"brief":"","column":"Ready","goal":{"id":"a0000000-0000-4000-8000-000000000001",)"
      R"("title":"Goal"},"id":"a0000000-0000-4000-8000-000000000003","labels":["owner-step"],)"
      R"("owner_step":true,"startable":true,"step_script":{"script":"echo hi","sha256":"abc"},)"
      R"("title":"Step","waiting_on":[]})");
  // A part never shows its own tier.
  EXPECT_EQ(card_summary_json(part_open, board, {}).find("tier"), nullptr);
  // When the goal is not on the board its id is still given, and the title key is left out instead
  // of being null.
  EXPECT_EQ(json::to_compact(*card_summary_json(orphan, board, {}).find("goal")),
            R"({"id":"a0000000-0000-4000-8000-0000000000ff"})");
  // The note keeps its blanks exactly. The counts "checklist_done" and "checks" stand beside the
  // full lists that the two switches add.
  EXPECT_EQ(
      summary(lone_step, board, {.checklist = true, .acceptance = true}),
      R"({"acceptance":[{"id":"c0000000-0000-4000-8000-000000000001","text":"loads",)"
      R"("verify":null}],"brief":"","checklist":[{"done":true,"text":"a"},)"
      R"({"done":false,"text":"b"}],"checklist_done":"1/2","checks":1,)"
      R"("column":"Ready","id":"a0000000-0000-4000-8000-000000000006","labels":["owner-step"],)"
      R"("note":" keep  as is ","stages":"plan=on, review=off","startable":true,)"
      R"("title":"Lone","waiting_on":[]})");
  // With the switch on, an empty checklist is still listed as [], but a "0/0" count would say
  // nothing, so that key is absent.
  const auto plain = card_summary_json(orphan, board, {.checklist = true});
  EXPECT_EQ(json::to_compact(*plain.find("checklist")), "[]");
  EXPECT_EQ(plain.find("checklist_done"), nullptr);
}

TEST(FactoryCardList, SelectionAndOrder) {
  const auto project = forge_project(kProject, "Site");
  auto goal = board_card("a0000000-0000-4000-8000-000000000001", "Goal", Column::Ready);
  goal.rank = "m";
  auto part = board_card("a0000000-0000-4000-8000-000000000002", "Part", Column::Ready);
  part.parent_id = goal.id;
  // "ma" sorts right after the goal's "m", which places the part behind its goal when both are in
  // Ready.
  part.rank = "ma";
  auto done = board_card("a0000000-0000-4000-8000-000000000003", "Done", Column::Done);
  auto blocked = board_card("a0000000-0000-4000-8000-000000000004", "Blocked", Column::Blocked);
  auto removed = board_card("a0000000-0000-4000-8000-000000000005", "Removed", Column::Ready);
  removed.removed = true;
  auto elsewhere = card("a0000000-0000-4000-8000-000000000006", "Elsewhere");
  auto backlog_new = board_card("a0000000-0000-4000-8000-000000000007", "New", Column::Backlog);
  backlog_new.rank = "b";
  // The two backlog cards share the rank "b", so just their creation times can decide between
  // them.
  backlog_new.created_at = {200, 0};
  auto backlog_old = board_card("a0000000-0000-4000-8000-000000000008", "Old", Column::Backlog);
  backlog_old.rank = "b";
  backlog_old.created_at = {100, 0};
  // The order is scrambled on purpose: selection has to keep it, and sorting has to replace it.
  const std::vector<proto::FactoryCard> board = {done,    goal,      part,        blocked,
                                                 removed, elsewhere, backlog_new, backlog_old};
  const auto titles = [](std::vector<const proto::FactoryCard*> cards) {
    std::vector<std::string> out;
    for (const auto* c : cards) out.push_back(c->title);
    return out;
  };
  using Titles = std::vector<std::string>;
  // With the last argument false, parts are left out. The removed card and the one from another
  // project are dropped in either case, and the rest keeps the board's order.
  EXPECT_EQ(titles(select_board_cards(board, project, std::nullopt, nullptr, false)),
            (Titles{"Done", "Goal", "Blocked", "New", "Old"}));
  EXPECT_EQ(titles(select_board_cards(board, project, Column::Ready, nullptr, true)),
            (Titles{"Goal", "Part"}));
  // Naming a goal selects its parts, even though the flag that includes parts is false.
  EXPECT_EQ(titles(select_board_cards(board, project, std::nullopt, &goal, false)),
            (Titles{"Part"}));
  auto all = select_board_cards(board, project, std::nullopt, nullptr, true);
  // Sorts by column in display order, with Blocked before Done, then by rank, then by age. "Old"
  // (100) therefore precedes "New" (200), and "Goal" (m) precedes "Part" (ma).
  sort_cards_for_list(all);
  EXPECT_EQ(titles(all), (Titles{"Old", "New", "Goal", "Part", "Blocked", "Done"}));
}

TEST(FactoryCardList, CopiesAndReferences) {
  const auto project = forge_project(kProject, "Site");
  auto a = board_card("12345678-0000-4000-8000-000000000001", "A", Column::Ready);
  auto b = board_card("1234abcd-0000-4000-8000-000000000002", "B", Column::Ready);
  auto removed = board_card("abcdef00-0000-4000-8000-000000000003", "R", Column::Ready);
  removed.removed = true;
  auto elsewhere = card("fedcba00-0000-4000-8000-000000000004", "E");
  const std::vector<proto::FactoryCard> board = {a, b, removed, elsewhere};
  // Dropping just the removed card leaves A, B and E. Limiting to the project then drops E as
  // well, which gives 2.
  EXPECT_EQ(live_card_copies(board).size(), 3u);
  EXPECT_EQ(project_card_copies(board, project).size(), 2u);
  // References are id prefixes and results follow their order, not the board's. "12345" is already
  // unique because B's id goes on with "1234a", and "fedc" shows that other projects are searched
  // too.
  const std::vector<std::string> good = {"fedc", "12345"};
  EXPECT_EQ(*resolve_card_refs(board, good), (std::vector<json::Uuid>{elsewhere.id, a.id}));
  // One reference that cannot be settled fails the whole call, although "12345" before it
  // resolves.
  const std::vector<std::string> bad = {"12345", "1234"};
  EXPECT_EQ(resolve_card_refs(board, bad).error().message,
            "'1234' matches several cards; give more of the id");
  // No references is a valid request with an empty result, not an error.
  EXPECT_TRUE(resolve_card_refs(board, std::vector<std::string>{})->empty());
}

// Sets just the id and the status. The cases add a decider, a reason or a recommendation where
// they need one.
proto::FactoryStageRun stage(std::string id, proto::FactoryStageStatus status) {
  proto::FactoryStageRun s;
  s.id = std::move(id);
  s.status = status;
  return s;
}

TEST(FactoryCardList, StageRunLines) {
  using S = proto::FactoryStageStatus;
  using D = proto::FactoryStageDecider;
  // Exactly at the limit for a reason, so it is printed whole.
  const std::string r60(60, 'r');
  std::string e61;
  // 61 characters of two bytes each. The cut keeps 57 characters, which are 114 bytes, and adds
  // three dots to make 60. Counting bytes instead could split a letter in half.
  for (int i = 0; i < 61; ++i) e61 += "\u00e9";
  struct Case {
    proto::FactoryStageRun run;
    std::string expected;
  } cases[] = {
      {stage("plan", S::Passed), "plan passed"},
      {[] {
         auto s = stage("review", S::Skipped);
         s.decided_by = D::Rules;
         s.reason = "tier 0";
         return s;
       }(),
       "review skipped (rules: tier 0)"},
      {[] {
         auto s = stage("ci", S::Pending);
         s.decided_by = D::Triage;
         // A blank reason counts as none, so the line says "triage" and not "triage:" with nothing
         // behind it.
         s.reason = "  ";
         // The recommendation is named because the status goes against it: true reads "run" on a
         // stage that is still pending, and false reads "skip" on one that ran and failed.
         s.recommended = true;
         return s;
       }(),
       "ci pending (triage; against recommendation: run)"},
      {[] {
         auto s = stage("test", S::Running);
         s.decided_by = D::Card;
         return s;
       }(),
       "test running (card)"},
      {[] {
         auto s = stage("check", S::Failed);
         // A reason with some text keeps its outer blanks; just a wholly blank one is dropped.
         // With no decider set, the brackets open with the reason itself.
         s.reason = " spaced ";
         s.recommended = false;
         return s;
       }(),
       "check failed ( spaced ; against recommendation: skip)"},
      {[] {
         auto s = stage("check", S::Failed);
         // With nothing left to say inside them, the brackets are omitted too.
         s.reason = "  ";
         return s;
       }(),
       "check failed"},
      {[&] {
         auto s = stage("x", S::Passed);
         s.reason = r60;
         return s;
       }(),
       "x passed (" + r60 + ")"},
      {[&] {
         auto s = stage("x", S::Passed);
         s.reason = e61;
         return s;
       }(),
       "x passed (" + e61.substr(0, 114) + "...)"},
  };
  for (const Case& c : cases) EXPECT_EQ(stage_run_line(c.run), c.expected);
  // A run without stages gives an empty list, which the entries test below relies on to leave the
  // key out.
  EXPECT_TRUE(run_stage_lines(proto::FactoryItem{}).empty());
}

TEST(FactoryCardList, EntriesWithRunStagesAndStartableFilter) {
  auto ready = board_card("a0000000-0000-4000-8000-000000000001", "Ready", Column::Ready);
  ready.run_id = uuid("e0000000-0000-4000-8000-000000000001");
  auto busy = board_card("a0000000-0000-4000-8000-000000000002", "Busy", Column::InProgress);
  busy.run_id = uuid("e0000000-0000-4000-8000-000000000002");
  auto unknown = board_card("a0000000-0000-4000-8000-000000000003", "Unknown", Column::Ready);
  // This run id appears in no snapshot, unlike the run of "Ready", which is found but has no
  // stages. Neither entry may carry "run_stages".
  unknown.run_id = uuid("e0000000-0000-4000-8000-0000000000ff");
  const std::vector<proto::FactoryCard> board = {ready, busy, unknown};

  proto::FactoryItem empty_run;
  empty_run.id = *ready.run_id;
  proto::FactoryItem first_busy;
  first_busy.id = *busy.run_id;
  first_busy.stages = {stage("plan", proto::FactoryStageStatus::Passed)};
  // The same run appears in both snapshots with different results. The entry has to show the first
  // one found, "plan passed", and not the failed copy.
  proto::FactoryItem second_busy = first_busy;
  second_busy.stages = {stage("plan", proto::FactoryStageStatus::Failed)};
  std::vector<proto::FactorySnapshot> snapshots(2);
  snapshots[0].items = {empty_run, first_busy};
  snapshots[1].items = {second_busy};

  // The reverse of the board's order, so the checks by index prove that entries follow this list.
  const std::vector<const proto::FactoryCard*> order = {&unknown, &busy, &ready};
  const auto all = card_list_entries(order, board, snapshots, {}, false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].as_object().find("title")->as_string(), "Unknown");
  EXPECT_EQ(all[0].as_object().find("run_stages"), nullptr);
  EXPECT_EQ(json::to_compact(*all[1].as_object().find("run_stages")), R"(["plan passed"])");
  EXPECT_EQ(all[2].as_object().find("run_stages"), nullptr);
  // The filter drops "Busy", which is in progress, and keeps the order of the rest. A run id alone
  // does not stop a Ready card from being startable.
  const auto startable = card_list_entries(order, board, snapshots, {}, true);
  ASSERT_EQ(startable.size(), 2u);
  EXPECT_EQ(startable[0].as_object().find("title")->as_string(), "Unknown");
  EXPECT_EQ(startable[1].as_object().find("title")->as_string(), "Ready");
}

}  // namespace
}  // namespace korvel::factory
