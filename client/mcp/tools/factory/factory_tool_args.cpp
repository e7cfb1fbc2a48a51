#include "client/mcp/tools/factory/factory_tool_args.h"

#include <fmt/format.h>

#include "client/factory/card_args.h"
#include "client/factory/names.h"
#include "client/mcp/tools/agent_context/agent_context_tools.h"

namespace korvel::mcp {

Result<std::optional<proto::FactoryColumn>> optional_column_arg(const json::Value& arguments,
                                                                std::string_view key) {
  auto text = factory::tool_arg_opt_trimmed(arguments, key);
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<proto::FactoryColumn>{};
  auto column = factory::parse_factory_column(**text);
  if (!column) return std::move(column).error();
  return std::optional<proto::FactoryColumn>{*column};
}

Result<factory::CardListSwitches> card_fields_arg(const json::Value& arguments) {
  auto words = factory::tool_arg_string_list(arguments, "fields");
  if (!words) return std::move(words).error();
  factory::CardListSwitches switches;
  for (const std::string& word : *words) {
    if (word == "brief") {
      switches.brief = true;
    } else if (word == "checklist") {
      switches.checklist = true;
    } else if (word == "acceptance") {
      switches.acceptance = true;
    } else {
      return Error{fmt::format("unknown field {}: use brief, checklist or acceptance", word)};
    }
  }
  return switches;
}

proto::FactoryHolder current_factory_holder() {
  auto holder = factory::caller_holder_from_ids(env_uuid("AGENT_ID"), env_uuid("SESSION_ID"));
  return holder ? *holder : proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

}  // namespace korvel::mcp
