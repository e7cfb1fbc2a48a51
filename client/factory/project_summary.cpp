/*
 * Condenses a factory board into short JSON summaries of its projects. A project is joined by its
 * id with the cards counted per column and with the pipeline a node reports, and summary_json
 * writes the result for both the single and the list form, so the two have the same shape. The
 * single form scans the board for its one project; the list form first indexes cards and pipelines
 * by project, so its cost doesn't grow as projects times cards. Pipelines are passed around as
 * pointers into the board, which must outlive them.
 */
#include "client/factory/project_summary.h"

#include <map>

#include <fmt/format.h>

#include "client/factory/card_text.h"
#include "core/text_trim.h"

namespace korvel::factory {

namespace {

constexpr std::size_t kAutoRuleChars = 40;

std::string_view kind_suffix(proto::FactoryStageKind kind) {
  switch (kind) {
    case proto::FactoryStageKind::Builtin:
      return "";
    case proto::FactoryStageKind::Command:
      return " (command)";
    case proto::FactoryStageKind::Agent:
      return " (agent)";
  }
  // Reached only by a value outside the listed kinds, which then reads like a builtin stage.
  return "";
}

}  // namespace

std::string project_source_text(const proto::FactoryProjectSource& source) {
  if (const auto* forge = std::get_if<proto::FactoryProjectSource::Forge>(&source.value)) {
    return forge->repo;
  }
  // std::get throws if the source holds anything but a folder, so a further kind of source needs
  // its own branch above this line.
  const auto& folder = std::get<proto::FactoryProjectSource::Folder>(source.value);
  if (folder.subdir) return fmt::format("{} ({})", folder.path, *folder.subdir);
  return folder.path;
}

// The pointer refers into `board` and is valid only while the board lives and its nodes and
// pipelines stay in place.
const proto::FactoryPipeline* find_project_pipeline(const proto::FactoryBoard& board,
                                                    const json::Uuid& project_id) {
  for (const auto& node : board.nodes) {
    for (const auto& pipeline : node.pipelines) {
      if (pipeline.project_id == project_id) return &pipeline;
    }
  }
  return nullptr;
}

std::string stage_def_line(const proto::FactoryStageDef& stage) {
  std::string line =
      fmt::format("{}{} {}", stage.id, kind_suffix(stage.kind), proto::wire_name(stage.mode));
  // Trimming only decides whether there is a rule to show, so a rule of spaces adds no empty
  // parentheses; the rule itself is cut to kAutoRuleChars untrimmed. A command stage with id
  // "build" starts as "build (command)", followed by its mode.
  if (stage.auto_rule && !trim_white_space(*stage.auto_rule).empty()) {
    line += fmt::format(" ({})", truncate_with_ellipsis(*stage.auto_rule, kAutoRuleChars));
  }
  return line;
}

std::map<json::Uuid, const proto::FactoryPipeline*> pipelines_by_project(
    const proto::FactoryBoard& board) {
  std::map<json::Uuid, const proto::FactoryPipeline*> pipelines;
  for (const auto& node : board.nodes) {
    for (const auto& pipeline : node.pipelines) {
      // try_emplace leaves an existing entry alone, so the first node's pipeline wins, as in
      // find_project_pipeline. Overwriting here would let the list and the single summary show
      // different pipelines for one project.
      pipelines.try_emplace(pipeline.project_id, &pipeline);
    }
  }
  return pipelines;
}

namespace {

using ColumnCounts = std::map<std::string_view, std::uint64_t>;

// `pipeline` may be null, and then the key is left out rather than written empty, so a project no
// node reports on differs from one whose pipeline has no stages.
json::Object summary_json(const proto::FactoryProject& project, const ColumnCounts& counts,
                          const proto::FactoryPipeline* pipeline) {
  json::Object cards;
  for (const auto& [column, count] : counts) cards.insert(std::string(column), count);

  json::Object out;
  out.insert("autonomy", proto::wire_name(project.autonomy));
  out.insert("cards", std::move(cards));
  out.insert("id", json::to_string(project.id));
  out.insert("name", project.name);
  out.insert("paused", project.paused);
  if (pipeline) {
    json::Array lines;
    for (const auto& stage : pipeline->stages) lines.push_back(stage_def_line(stage));
    out.insert("pipeline", std::move(lines));
  }
  out.insert("source", project_source_text(project.source));
  return out;
}

}  // namespace

json::Object project_summary_json(const proto::FactoryBoard& board,
                                  const proto::FactoryProject& project) {
  // Only columns that hold a card get an entry: with three cards in one column, "cards" has a
  // single key with the value 3, and a project without cards gets an empty object.
  ColumnCounts counts;
  for (const auto& card : board.cards) {
    if (card.project_id == project.id) ++counts[column_view_text(card.column)];
  }
  return summary_json(project, counts, find_project_pipeline(board, project.id));
}

json::Array project_summaries_json(const proto::FactoryBoard& board) {
  std::map<json::Uuid, ColumnCounts> counts;
  for (const auto& card : board.cards) ++counts[card.project_id][column_view_text(card.column)];
  const auto pipelines = pipelines_by_project(board);
  // One shared empty map lets the choice below yield a reference in both cases, so no project's
  // counts are copied.
  static const ColumnCounts kNoCards;
  json::Array out;
  for (const auto& project : board.projects) {
    // find rather than operator[], which would add an entry for each project without cards.
    const auto cards = counts.find(project.id);
    const auto pipeline = pipelines.find(project.id);
    out.push_back(summary_json(project, cards == counts.end() ? kNoCards : cards->second,
                               pipeline == pipelines.end() ? nullptr : pipeline->second));
  }
  return out;
}

}  // namespace korvel::factory
