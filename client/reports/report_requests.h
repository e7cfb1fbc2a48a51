#pragma once

// The report requests a command or a tool sends on its node connection: post, update, list, and
// attaching a file in staged chunks. Replies are matched by kind, each wait bounded.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "node/node_connection.h"
#include "protocol/reports.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::reports {

// One staged chunk of an attachment: 8 MiB.
inline constexpr std::size_t kUploadChunkBytes = 8u << 20;

// `session_id` is filled from KORVEL_SESSION_ID.
boost::asio::awaitable<Result<proto::Report>> request_post_report(node::NodeConnection& connection,
                                                                  ClientMessage::PostReport fields);

boost::asio::awaitable<Result<proto::Report>> request_update_report(
    node::NodeConnection& connection, const ClientMessage::UpdateReport& fields);

boost::asio::awaitable<Result<std::vector<proto::Report>>> request_report_list(
    node::NodeConnection& connection, const proto::ReportFilter& filter, std::uint32_t limit);

// Stages the file in chunks under a fresh upload id, then attaches it; returns the report. The
// file's open and reads are calls on a named path of `scope` (client/scope/named_path_await.h),
// each answered in words by its deadline.
boost::asio::awaitable<Result<proto::Report>> upload_report_attachment(
    node::NodeConnection& connection, scope::CommandScope& scope, const json::Uuid& report_id,
    const std::string& path);

// The agent conversation that posts a report: the given provider, else the one whose variable
// (CLAUDE_CODE_SESSION_ID, CODEX_THREAD_ID) is set, none when both are and no id is given; the
// given id, else that variable; the folder is `working_dir` for Codex and CLAUDE_PROJECT_DIR for
// Claude. Blank texts count as absent.
std::optional<proto::ReportAgent> resolve_agent_session_from_env(
    const std::optional<std::string>& conversation, std::optional<proto::AgentProvider> provider,
    const std::optional<std::string>& working_dir);

// A product variable (KORVEL_, then OLMET_) read as a UUID; none when unset or not a UUID.
std::optional<json::Uuid> read_env_uuid(std::string_view suffix);

}  // namespace korvel::reports
