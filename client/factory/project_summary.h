#pragma once

// The factory's projects as agents first see them: identity, source, autonomy, card counts per
// column and the pipeline a node reports for each.

#include <map>
#include <string>

#include "protocol/factory_board_records.h"
#include "protocol/json/value.h"

namespace korvel::factory {

// The repository "owner/name", or the folder's path with its subfolder in parentheses.
std::string project_source_text(const proto::FactoryProjectSource& source);

// The pipeline the first node that reports one gives for the project; none when none does.
const proto::FactoryPipeline* find_project_pipeline(const proto::FactoryBoard& board,
                                                    const json::Uuid& project_id);

// find_project_pipeline for every project, the nodes' pipelines looked over once.
std::map<json::Uuid, const proto::FactoryPipeline*> pipelines_by_project(
    const proto::FactoryBoard& board);

// "id (kind) mode", with the auto rule in parentheses when there is one.
std::string stage_def_line(const proto::FactoryStageDef& stage);

json::Object project_summary_json(const proto::FactoryBoard& board,
                                  const proto::FactoryProject& project);
// project_summary_json of every project, the board's cards and pipelines looked over once.
json::Array project_summaries_json(const proto::FactoryBoard& board);

}  // namespace korvel::factory
