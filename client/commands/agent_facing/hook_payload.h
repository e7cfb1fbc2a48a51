#pragma once

// What an agent program's hook hands the internal commands: its JSON payload on standard input,
// the members they take from it, and the last answer the agent wrote in its transcript.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/files/handle.h"
#include "core/files/open_file.h"
#include "core/result/result.h"
#include "protocol/json/value.h"
#include "protocol/sessions.h"

namespace korvel::commands {

// The most of standard input a payload may take.
inline constexpr std::size_t kHookPayloadLimit = 16u << 20;
// How long the whole of a payload may take to come: an agent writes its payload at once and
// closes the hook's input, so one still open past this is a hook runner that never closes it.
inline constexpr std::chrono::milliseconds kHookPayloadWait{5000};

// The whole of `input` read as one JSON document; none from a terminal, on a read error, past the
// size limit, once the command is ending, or for text that is not UTF-8 or not JSON. An input
// that has not ended within `wait` is an error in words ("the hook's payload ... did not end
// within 5 s"), for the hooks that cannot go on without it.
Result<std::optional<json::Value>> read_hook_payload(
    files::NativeHandle input, std::chrono::milliseconds wait = kHookPayloadWait);

// A JSON string with something in it besides white space, trimmed; none for anything else.
std::optional<std::string> optional_trimmed_text(const json::Value* value);

// A member that is a string with something in it besides white space, trimmed.
std::optional<std::string> payload_text(const json::Value& payload, std::string_view key);

// "message", else the non-blank "question" texts of "/tool_input/questions" on separate lines.
std::optional<std::string> hook_question_text(const json::Value& payload);

struct TurnFailure {
  std::string error;
  std::optional<std::string> message;
};
std::optional<TurnFailure> turn_failure_from_hook_payload(const json::Value& payload);

std::optional<proto::SessionSubagentEvent> subagent_event_from_hook_payload(
    const json::Value& payload);

// The text of the last assistant entry of a transcript (JSON lines) that has one, read from the
// end in fixed blocks so memory does not grow with the file. Lines that do not parse are passed
// over; a file that cannot be opened is "opening transcript {path}". The transcript is the user's
// agent's: another account's, or one reached through a link another account may change, is not
// read.
Result<std::optional<std::string>> read_last_assistant_text_from_transcript(
    const std::filesystem::path& path);
// The same, of a transcript opened already (its size the one it was opened with).
Result<std::optional<std::string>> read_last_assistant_text(const files::OpenFile& transcript);

}  // namespace korvel::commands
