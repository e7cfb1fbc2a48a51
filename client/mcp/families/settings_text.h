#pragma once

// The texts of the settings and agent-CLI tools. Pure.

#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/cluster.h"
#include "protocol/cluster_records.h"
#include "protocol/codec/types.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/knowledge.h"

namespace korvel::mcp {

using Preferences = codec::StringMap<json::Value>;

// The key with "korvel-" in front unless it already begins with exactly that.
std::string prefixed_setting_key(std::string_view key);

// A string's text, any other value as compact JSON.
std::string setting_value_text(const json::Value& value);

// The value's text, formatted when it holds a JSON object or array; "{key} is not set. ..." when
// the key is absent.
Result<std::string> setting_text(const Preferences& values, const std::string& key);

std::string render_settings_list(const Preferences& values);

std::string render_agent_cli_status(const proto::AiSetupStatus& status);

}  // namespace korvel::mcp
