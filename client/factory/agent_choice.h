#pragma once

// A card's agent program and model as given by a person or an agent, against the card's current
// choice: absent means the harness's default.

#include <optional>
#include <string_view>

#include "core/result/result.h"
#include "protocol/factory_item_records.h"

namespace korvel::factory {

Result<std::optional<proto::FactoryAgentChoice>> parse_agent_model_and_provider(
    const std::optional<proto::FactoryAgentChoice>& current,
    std::optional<std::string_view> provider, std::optional<std::string_view> model);

}  // namespace korvel::factory
