#include "client/mcp/tools/factory/factory_tool_args.h"

#include <fmt/format.h>

#include "client/factory/card_args.h"
#include "client/factory/names.h"
#include "client/mcp/tools/agent_context/agent_context_tools.h"
#include "client/tools/tool_args.h"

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

Result<std::optional<proto::FactoryColumn>> optional_column(
    const Checked<std::optional<std::string>>& word) {
  auto text = judged(word);
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<proto::FactoryColumn>{};
  auto column = factory::parse_factory_column(**text);
  if (!column) return std::move(column).error();
  return std::optional<proto::FactoryColumn>{*column};
}

Result<factory::CardListSwitches> card_fields(const Checked<std::vector<std::string>>& words) {
  auto given = judged(words);
  if (!given) return std::move(given).error();
  factory::CardListSwitches switches;
  for (const std::string& word : *given) {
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

Result<factory::CardHistoryArgs> card_history_filter(
    const factory_tools::FactoryCardHistoryArgs& args) {
  auto since_text = judged(args.since);
  if (!since_text) return std::move(since_text).error();
  auto since = factory::history_since(*since_text);
  if (!since) return std::move(since).error();
  auto limit = judged(args.limit);
  if (!limit) return std::move(limit).error();
  auto kinds = judged(args.kinds);
  if (!kinds) return std::move(kinds).error();
  return factory::CardHistoryArgs{factory::history_kinds(std::move(*kinds)),
                                  static_cast<std::size_t>(*limit), *since};
}

proto::FactoryHolder current_factory_holder() {
  auto holder = factory::caller_holder_from_ids(env_uuid("AGENT_ID"), env_uuid("SESSION_ID"));
  return holder ? *holder : proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

}  // namespace korvel::mcp
