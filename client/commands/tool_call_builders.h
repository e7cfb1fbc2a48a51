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

struct ToolCallRequest {
  std::string name;
  json::Value arguments;  // an object
};

// Where a note's or a setting's text comes from when it is not on the command line.
struct TextSources {
  std::function<Result<std::string>()> standard_input;
  std::function<Result<std::string>(const std::filesystem::path&)> file;
};

// `korvel tool call`: the arguments must be a JSON object.
Result<ToolCallRequest> tool_call_request(const cli::tool::Call& args);

}  // namespace korvel::commands
