#pragma once

// Small boards to test the factory's pure functions over: records with only the fields a test
// cares about filled in.

#include <string>
#include <string_view>

#include "protocol/cluster_records.h"
#include "protocol/factory_records.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::factory::testing {

json::Uuid uuid(std::string_view text);

// The JSON text as a value; a test failure and null when it does not parse.
json::Value parse(std::string_view text);

proto::FactoryProject forge_project(std::string_view id, std::string name,
                                    std::string repo = "acme/site");
proto::FactoryProject folder_project(std::string_view id, std::string name);

proto::FactoryProjectBoard board(std::string_view id, const proto::FactoryProject& project,
                                 std::string name);

proto::FactoryCard card(std::string_view id, std::string title = "A card");

proto::FactoryAcceptanceCheck check(std::string_view id, std::string text);

proto::NodeInfo node(std::string_view id, std::optional<std::string> name);

}  // namespace korvel::factory::testing
