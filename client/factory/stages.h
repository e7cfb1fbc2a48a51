#pragma once

// Stage ids and stage modes as people and agents write them: the checks shared by the card
// tools and the command line's repeatable stage option.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result/result.h"
#include "protocol/codec/types.h"
#include "protocol/factory_records.h"

namespace korvel::factory {

// plan, evidence, check, test, review, ci or holdouts, exactly.
bool is_built_in_stage(std::string_view id);

// A built-in stage name or a custom id (1-40 of a-z, 0-9 and "-", a letter first), trimmed.
Result<std::string> parse_factory_stage_id(std::string_view text);

// auto, on or off, trimmed and ignoring ASCII case.
Result<proto::FactoryStageMode> parse_factory_stage_mode(std::string_view text);

// A card's stage settings as "stage=mode" texts, in stage name order; nothing is escaped.
std::vector<std::string> stage_settings_texts(
    const codec::StringMap<proto::FactoryStageMode>& stages);

using StageModes = std::vector<std::pair<std::string, proto::FactoryStageMode>>;

// "<stage>=<mode>", split at the first "=".
Result<std::pair<std::string, proto::FactoryStageMode>> parse_stage_mode_argument(
    std::string_view text);
Result<StageModes> parse_stage_mode_arguments(const std::vector<std::string>& texts);

}  // namespace korvel::factory
