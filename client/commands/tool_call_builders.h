#pragma once

// The shell commands over one tool: each subcommand and its options as a tool name and a JSON
// object of arguments. An option not given is left out (never sent as null). Texts that come
// from a file or standard input are read here; the tools check every value themselves.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "client/cli/gen/agent_facing.h"
#include "client/cli/gen/work_groups.h"
#include "core/result.h"
#include "protocol/json/value.h"

namespace korvel::commands {

// The most a note or a setting read from a file or standard input may hold.
inline constexpr std::size_t kMaxToolInputBytes = std::size_t{64} << 20;

struct ToolCallRequest {
  std::string name;
  json::Value arguments;  // an object
};

// Where a note's or a setting's text comes from when it is not on the command line.
struct TextSources {
  std::function<Result<std::string>()> standard_input;
  std::function<Result<std::string>(const std::filesystem::path&)> file;
};

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Vaults& args, const TextSources&);
Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Ls& args, const TextSources&);
Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Search& args, const TextSources&);
Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Read& args, const TextSources&);
Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Write& args,
                                                const TextSources& sources);
Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Mv& args, const TextSources&);
Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Rm& args, const TextSources&);

Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Ls& args,
                                                   const TextSources&);
Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Get& args,
                                                   const TextSources&);
Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Set& args,
                                                   const TextSources& sources);
Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Unset& args,
                                                   const TextSources&);

Result<ToolCallRequest> agent_cli_command_tool_call(const cli::agent_cli::Status& args);
Result<ToolCallRequest> agent_cli_command_tool_call(const cli::agent_cli::Update& args);
Result<ToolCallRequest> agent_cli_command_tool_call(const cli::agent_cli::AutoUpdate& args);

// `korvel time`: each subcommand is one call of a time tool; the texts go on unchecked.
ToolCallRequest time_command_tool_call(const cli::time::Status& args);
ToolCallRequest time_command_tool_call(const cli::time::Start& args);
ToolCallRequest time_command_tool_call(const cli::time::Stop& args);
ToolCallRequest time_command_tool_call(const cli::time::Ls& args);
ToolCallRequest time_command_tool_call(const cli::time::Add& args);
ToolCallRequest time_command_tool_call(const cli::time::Edit& args);
ToolCallRequest time_command_tool_call(const cli::time::Rm& args);
ToolCallRequest time_command_tool_call(const cli::time::ProjectAdd& args);
ToolCallRequest time_command_tool_call(const cli::time::ProjectEdit& args);
ToolCallRequest time_command_tool_call(const cli::time::ProjectRm& args);

// `korvel tool call`: the arguments must be a JSON object.
Result<ToolCallRequest> tool_call_request(const cli::tool::Call& args);

}  // namespace korvel::commands
