#pragma once

// How the names people and agents type for factory things become the node's records and values:
// projects, boards, cards by id prefix, nodes, columns, factory users, providers and acceptance
// checks. Pure: the caller fetches the lists and hands them in.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory_records.h"
#include "protocol/json/uuid.h"
#include "protocol/sessions.h"

namespace korvel::factory {

// By id (any UUID form), else by name ignoring ASCII case; several matches are refused.
Result<const proto::FactoryProject*> resolve_factory_project_by_name(
    std::span<const proto::FactoryProject> projects, std::string_view text);

Result<const proto::FactoryProjectBoard*> resolve_factory_board_by_name(
    std::span<const proto::FactoryProjectBoard> boards, const proto::FactoryProject& project,
    std::string_view text);

// By a prefix of at least 4 characters of the lowercase hyphenated id.
Result<const proto::FactoryCard*> resolve_card_by_id_prefix(
    std::span<const proto::FactoryCard> cards, std::string_view text);

// A UUID as it is; else a display name ignoring case (names win); else an id prefix.
Result<json::Uuid> resolve_cluster_node_by_name(const proto::ClusterInfo& cluster,
                                                std::string_view text);

// Loose column spellings: case, spaces, dashes and digits do not matter; "working" is in progress.
Result<proto::FactoryColumn> parse_factory_column(std::string_view text);
// Only backlog or ready.
Result<proto::FactoryColumn> parse_new_card_column(std::string_view text);

// "korvel-factory" or "korvel-factory-" plus 1-16 of a-z, 0-9 and "-", no dash at either end.
bool is_factory_user_name(std::string_view name);
// A short person name completed to a factory user name.
std::optional<std::string> factory_user_name_from(std::string_view text);
Result<std::string> resolve_factory_user_name(std::string_view text);

// claude, codex, opencode or openrouter, exactly, after trimming.
Result<proto::AgentProvider> parse_agent_provider(std::string_view text);

// The account a project's agents run as, for display.
std::string project_runs_as_text(const proto::FactoryProject& project);

// The agent when one is named, else the session, else none.
std::optional<proto::FactoryHolder> caller_holder_from_ids(std::optional<json::Uuid> agent_id,
                                                           std::optional<json::Uuid> session_id);

// By number from 1, by exact text, or by an id prefix of at least 4 bytes.
Result<const proto::FactoryAcceptanceCheck*> resolve_acceptance_check(
    const proto::FactoryCard& goal, std::string_view text);

}  // namespace korvel::factory
