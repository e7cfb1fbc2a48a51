// Project summaries: card counts per column, source, and the pipeline a node reports.

#include <gtest/gtest.h>

#include "client/factory/project_summary.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;
using Column = proto::FactoryColumn;

// The rule is optional because the line shows it for an automatic stage; other stages are built
// without one.
proto::FactoryStageDef stage(std::string id, proto::FactoryStageKind kind,
                             proto::FactoryStageMode mode, std::optional<std::string> rule = {}) {
  proto::FactoryStageDef s;
  s.id = std::move(id);
  s.kind = kind;
  s.mode = mode;
  s.auto_rule = std::move(rule);
  return s;
}

TEST(FactoryProjectSummary, StageLines) {
  using K = proto::FactoryStageKind;
  using M = proto::FactoryStageMode;
  // Two different halves show where the cut falls: 37 characters are kept, 30 a's and 7 b's, and
  // the dots bring the text to 40.
  const std::string rule60 = std::string(30, 'a') + std::string(30, 'b');
  // A command or agent stage names its kind in brackets, while a builtin one, as in the cases
  // below, does not.
  EXPECT_EQ(stage_def_line(stage("deploy", K::Command, M::On)), "deploy (command) on");
  EXPECT_EQ(stage_def_line(stage("audit", K::Agent, M::Off)), "audit (agent) off");
  EXPECT_EQ(stage_def_line(stage("review", K::Builtin, M::Auto, rule60)),
            "review auto (" + rule60.substr(0, 37) + "...)");
  // A rule of exactly 40 characters is still shown whole.
  EXPECT_EQ(stage_def_line(stage("review", K::Builtin, M::Auto, std::string(40, 'c'))),
            "review auto (" + std::string(40, 'c') + ")");
  // A rule of nothing but spaces counts as no rule, so no empty brackets appear.
  EXPECT_EQ(stage_def_line(stage("review", K::Builtin, M::Auto, "   ")), "review auto");
}

TEST(FactoryProjectSummary, CountsSourcesAndPipelines) {
  proto::FactoryBoard board;
  auto site = forge_project("11111111-1111-4111-8111-111111111111", "Site", "acme/site");
  // The other two projects keep the fixture's autonomy, which the summary shows as manual.
  site.autonomy = proto::FactoryAutonomy::FullAuto;
  auto shop = folder_project("22222222-2222-4222-8222-222222222222", "Shop");
  std::get<proto::FactoryProjectSource::Folder>(shop.source.value).subdir = "web";
  shop.paused = true;
  auto bare = folder_project("33333333-3333-4333-8333-333333333333", "Bare");
  board.projects = {site, shop, bare};
  // Every card has the same id, so the counts depend on the project and column alone.
  const auto add_card = [&](const proto::FactoryProject& p, Column column) {
    auto c = card("a0000000-0000-4000-8000-000000000001");
    c.project_id = p.id;
    c.column = column;
    board.cards.push_back(c);
  };
  // The two Backlog cards are split by a Done card, so the count must gather them by column and
  // not by runs of neighbours.
  add_card(site, Column::Backlog);
  add_card(site, Column::Done);
  add_card(site, Column::Backlog);
  add_card(shop, Column::InProgress);
  board.nodes.resize(2);
  // Shop has a stage on the first node and an empty pipeline on the second, and the first is the
  // one reported. Site is known to the second node alone, so the search must go past the first.
  board.nodes[0].pipelines = {
      {shop.id, {stage("plan", proto::FactoryStageKind::Builtin, proto::FactoryStageMode::On)}}};
  board.nodes[1].pipelines = {
      {site.id, {stage("ci", proto::FactoryStageKind::Builtin, proto::FactoryStageMode::Off)}},
      {shop.id, {}}};
  // Bare has no cards and no pipeline: its cards stay as an empty object, while the pipeline key
  // is left out. The x delimiter is needed because "(web)" is followed by a quote.
  EXPECT_EQ(json::to_compact(project_summaries_json(board)),
            R"([{"autonomy":"full_auto","cards":{"Backlog":2,"Done":1},)"
            R"("id":"11111111-1111-4111-8111-111111111111","name":"Site","paused":false,)"
            R"("pipeline":["ci off"],"source":"acme/site"},)"
            R"({"autonomy":"manual","cards":{"In progress":1},)"
            R"("id":"22222222-2222-4222-8222-222222222222","name":"Shop","paused":true,)"
            R"x("pipeline":["plan on"],"source":"/srv/code (web)"},)x"
            R"({"autonomy":"manual","cards":{},"id":"33333333-3333-4333-8333-333333333333",)"
            R"("name":"Bare","paused":false,"source":"/srv/code"}])");
  // One project's summary is the one the whole list gives it.
  const json::Array all = project_summaries_json(board);
  // Indexing both lists alike relies on the summaries keeping the order of the board's projects.
  for (std::size_t i = 0; i < board.projects.size(); ++i) {
    EXPECT_EQ(json::to_compact(json::Value(project_summary_json(board, board.projects[i]))),
              json::to_compact(all[i]))
        << board.projects[i].name;
  }
}

}  // namespace
}  // namespace korvel::factory
