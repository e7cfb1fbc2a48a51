#pragma once

// Reads one invocation as a page or a headless line writes it: a JSON object with "id", "cmd"
// and "args" (or "body_base64") and the shell's own keys beside. Every call of a command is
// answered once, so a text the JSON reader refuses is looked at more closely: argument members
// nested past the reader's depth limit are set aside with the reader's error (the command then
// refuses that argument), and a text that cannot be read at all still gives its "id" when the
// part before the fault holds one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/call.h"
#include "app/api/command_table.h"
#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

struct InvokeMessage {
  json::Object fields;
  // Members of "args" that could not be read; "args" in `fields` holds the others.
  std::vector<desktop::UnreadableMember> unreadable_args;
};

struct UnreadableInvoke {
  std::optional<std::uint64_t> id;
  std::string error;  // the JSON reader's error, with its place in the text
};

Result<InvokeMessage, UnreadableInvoke> read_invoke_message(std::string_view text);

// Puts an invocation's headers and payload into `call`: the bytes of a "body_base64" text (an
// upload's), else "args" with its unreadable members, else an empty object. False when
// "body_base64" is not base64; each shell answers that in its own way.
bool take_call_payload(InvokeMessage& message, Call& call);

}  // namespace korvel::app
