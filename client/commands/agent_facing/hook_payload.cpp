/*
 * Reads a hook's JSON payload from standard input, takes texts and subagent events out of it, and
 * separately finds the last assistant text in a transcript file. The payload functions share one
 * lookup in which an absent member, one of the wrong type and a blank string all come out as no
 * value, so callers need not tell them apart. Of the ways reading a payload can fail, only running
 * out of time is an error; the others give an empty result. The transcript is scanned from its
 * end, so the newest answer is met first and older lines are left unread.
 */
#include "client/commands/agent_facing/hook_payload.h"

#include <fmt/format.h>

#include "client/scope/command_ending.h"
#include "core/files/file_uses.h"
#include "core/files/input_reads.h"
#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "platform/terminal.h"

namespace korvel::commands {

namespace {

constexpr std::size_t kBlock = 8 * 1024;
// A transcript line longer than this is passed over rather than held.
constexpr std::size_t kLineLimit = 16u << 20;

// Null stands for both a non-object and an absent key, so lookups can be chained on JSON of
// unknown shape. The pointer refers into the given value and must not outlive it.
const json::Value* member(const json::Value& value, std::string_view key) {
  if (value.kind() != json::Kind::Object) return nullptr;
  return value.as_object().find(key);
}

// The text of an assistant entry: the first "text" string of "message"."content", else its own
// "text".
std::optional<std::string> assistant_text(std::string_view line) {
  auto parsed = json::parse_value(line);
  if (!parsed) return std::nullopt;
  const json::Value* type = member(*parsed, "type");
  if (type == nullptr || type->kind() != json::Kind::String || type->as_string() != "assistant") {
    return std::nullopt;
  }
  if (const json::Value* message = member(*parsed, "message")) {
    const json::Value* content = member(*message, "content");
    if (content != nullptr && content->kind() == json::Kind::Array) {
      // Elements without a string "text" are skipped. If none has one, the search goes on to the
      // entry's own "text" below.
      for (const auto& element : content->as_array()) {
        const json::Value* text = member(element, "text");
        if (text != nullptr && text->kind() == json::Kind::String) return text->as_string();
      }
    }
  }
  const json::Value* text = member(*parsed, "text");
  if (text != nullptr && text->kind() == json::Kind::String) return text->as_string();
  return std::nullopt;
}

}  // namespace

Result<std::optional<json::Value>> read_hook_payload(files::NativeHandle input,
                                                     std::chrono::milliseconds wait) {
  if (platform::is_terminal(input)) return std::optional<json::Value>();
  // The deadline is set once for the whole payload, so input that trickles in cannot extend it
  // with each block.
  const auto until = std::chrono::steady_clock::now() + wait;
  std::string bytes;
  char buffer[kBlock];
  while (true) {
    // Waiting comes before each read because a read on a silent pipe could block past the
    // deadline.
    auto waited = scope::wait_for_input_until(input, until);
    if (waited && *waited == scope::InputWait::timed_out) {
      return Error{fmt::format("the hook's payload on standard input did not end within {} s",
                               std::chrono::duration_cast<std::chrono::seconds>(wait).count())};
    }
    // A signal ends the wait for the rest of the payload: the hook then has nothing to report.
    if (!waited || *waited == scope::InputWait::ending) return std::optional<json::Value>();
    const auto n = files::read_some(input, buffer, sizeof buffer);
    if (!n) return std::optional<json::Value>();
    if (*n == 0) break;
    // Checked before appending, so the buffer never exceeds the limit; a payload of exactly the
    // limit is still accepted.
    if (bytes.size() + *n > kHookPayloadLimit) return std::optional<json::Value>();
    bytes.append(buffer, *n);
  }
  if (!is_valid_utf8(bytes)) return std::optional<json::Value>();
  auto parsed = json::parse_value(bytes);
  if (!parsed) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(*parsed));
}

std::optional<std::string> optional_trimmed_text(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Kind::String) return std::nullopt;
  std::string trimmed = trim_white_space(value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> payload_text(const json::Value& payload, std::string_view key) {
  return optional_trimmed_text(member(payload, key));
}

std::optional<std::string> hook_question_text(const json::Value& payload) {
  if (auto message = payload_text(payload, "message")) return message;
  const json::Value* input = member(payload, "tool_input");
  const json::Value* questions = input ? member(*input, "questions") : nullptr;
  if (questions == nullptr || questions->kind() != json::Kind::Array) return std::nullopt;
  std::string joined;
  bool any = false;
  // Blank or missing questions leave no empty line: "A", " " and "B" become "A", a line break and
  // "B".
  for (const auto& question : questions->as_array()) {
    auto text = optional_trimmed_text(member(question, "question"));
    if (!text) continue;
    if (any) joined += '\n';
    joined += *text;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

// The error text decides whether there is a failure at all; the assistant's last message is an
// optional extra.
std::optional<TurnFailure> turn_failure_from_hook_payload(const json::Value& payload) {
  auto error = payload_text(payload, "error");
  if (!error) return std::nullopt;
  return TurnFailure{std::move(*error), payload_text(payload, "last_assistant_message")};
}

std::optional<proto::SessionSubagentEvent> subagent_event_from_hook_payload(
    const json::Value& payload) {
  using E = proto::SessionSubagentEvent;
  const json::Value* event = member(payload, "hook_event_name");
  if (event == nullptr || event->kind() != json::Kind::String) return std::nullopt;
  const std::string& name = event->as_string();
  const json::Value* tool_value = member(payload, "tool_name");
  const std::string tool = tool_value != nullptr && tool_value->kind() == json::Kind::String
                               ? tool_value->as_string()
                               : std::string();
  // A call that carries a non-blank agent_id does not count as a start, so it yields neither a
  // Spawned nor a Returned event.
  const bool start_call =
      (tool == "Task" || tool == "task" || tool == "Agent") && !payload_text(payload, "agent_id");
  const json::Value* input = member(payload, "tool_input");
  auto input_text = [&](std::string_view key) {
    return input ? optional_trimmed_text(member(*input, key)) : std::nullopt;
  };
  // The tool_use_id links the two ends of a call: PreToolUse of "Task" with id "t1" gives Spawned
  // for t1, and a later PostToolUseFailure with the same id gives Returned for t1 with its failure
  // flag true. Without an id the two could not be paired, so no event is made.
  if (name == "PreToolUse" && start_call) {
    auto id = payload_text(payload, "tool_use_id");
    if (!id) return std::nullopt;
    const json::Value* background = input ? member(*input, "run_in_background") : nullptr;
    return E{E::Spawned{
        *id, input_text("name"), input_text("description"), input_text("subagent_type"),
        background != nullptr && background->kind() == json::Kind::Bool && background->as_bool()}};
  }
  if (name == "PreToolUse" && tool == "SendMessage") {
    auto to = input_text("to");
    if (!to) return std::nullopt;
    return E{E::Messaged{*to}};
  }
  if ((name == "PostToolUse" || name == "PostToolUseFailure") && start_call) {
    auto id = payload_text(payload, "tool_use_id");
    if (!id) return std::nullopt;
    return E{E::Returned{*id, name == "PostToolUseFailure"}};
  }
  // These two events are keyed by agent_id, not by the tool_use_id that Spawned and Returned
  // carry.
  if (name == "SubagentStart" || name == "SubagentStop") {
    auto id = payload_text(payload, "agent_id");
    if (!id) return std::nullopt;
    if (name == "SubagentStop") return E{E::Stopped{*id}};
    return E{E::Started{*id, payload_text(payload, "agent_type")}};
  }
  if (name == "TeammateIdle") {
    auto teammate = payload_text(payload, "teammate_name");
    if (!teammate) return std::nullopt;
    return E{E::TeammateIdle{*teammate}};
  }
  if (name == "SessionEnd") return E{E::Ended{}};
  return std::nullopt;
}

Result<std::optional<std::string>> read_last_assistant_text_from_transcript(
    const std::filesystem::path& path) {
  auto file = files::open_named_file(path, files::uses::kHookTranscript);
  if (!file) return Error{"opening transcript " + files::path_utf8(path), file.error().message};
  return read_last_assistant_text(*file);
}

// Walks the file backwards in blocks: for 20000 bytes they start at 11808, 3616 and 0. A line that
// crosses a block boundary is collected in pieces until the line break before it is found.
Result<std::optional<std::string>> read_last_assistant_text(const files::OpenFile& transcript) {
  std::uint64_t end = transcript.status().size;
  // Lines are gathered back to front, a piece per block they touch.
  std::vector<std::string> pieces;
  std::size_t line_size = 0;
  bool overlong = false;
  auto take = [&](const char* at, std::size_t count) {
    // Once a line is too long its pieces are dropped and only the flag is kept, so the rest of it
    // costs no memory. The flag holds until finish_line resets it.
    if (overlong || line_size + count > kLineLimit) {
      overlong = true;
      pieces.clear();
      return;
    }
    pieces.emplace_back(at, count);
    line_size += count;
  };
  auto finish_line = [&]() -> std::optional<std::string> {
    std::optional<std::string> found;
    if (!overlong) {
      std::string text;
      text.reserve(line_size);
      // Pieces were added from the line's end to its start, so they are joined in reverse.
      for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) text += *piece;
      if (text.ends_with('\r')) text.pop_back();
      // UTF-8 is checked on the joined line because a block boundary can split a character. The
      // empty line after a final line break is passed over here.
      if (!text.empty() && is_valid_utf8(text)) found = assistant_text(text);
    }
    pieces.clear();
    line_size = 0;
    overlong = false;
    return found;
  };
  char block[kBlock];
  while (end > 0) {
    const std::uint64_t start = end > kBlock ? end - kBlock : 0;
    const auto size = static_cast<std::size_t>(end - start);
    std::size_t got = 0;
    // A read may return less than was asked for, and the scan below needs the block whole.
    while (got < size) {
      auto n = transcript.read_at(start + got, std::span<char>(block + got, size - got));
      // A failing read ends the scan rather than retrying the same place for ever.
      if (!n || *n == 0) return std::optional<std::string>();
      got += *n;
    }
    std::size_t stop = size;
    // For a block "ab", line break, "cd", the break at index 2 completes "cd", then stop becomes 2
    // and "ab" is left for the take after the loop.
    for (std::size_t i = size; i-- > 0;) {
      if (block[i] != '\n') continue;
      take(block + i + 1, stop - (i + 1));
      if (auto text = finish_line()) return text;
      stop = i;
    }
    // What precedes the block's first line break may begin in an earlier block, so it is stored
    // without finishing the line.
    take(block, stop);
    end = start;
  }
  // The file's first line has no line break before it, so it is finished here; an empty file gives
  // none.
  return finish_line();
}

}  // namespace korvel::commands
