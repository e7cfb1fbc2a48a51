/*
 * Wraps results and refusals as the Answer a plugin command returns: successes become JSON text,
 * and failures an error message, with argument refusals worded by the shared desktop helpers.
 */
#include "app/shell/plugins/plugin_answers.h"

#include "protocol/codec/json_io.h"

namespace korvel::app {

Answer json_answer(const json::Value& value) {
  return Answer::json_text(json::to_compact(value));
}

Answer text_answer(std::string_view text) {
  // Encoding quotes and escapes the text, so a path holding a quote or backslash still parses.
  return Answer::json_text(codec::to_json_text(std::string(text)));
}

Answer flag_answer(bool value) {
  return Answer::json_text(value ? "true" : "false");
}

Answer failed(const Error& error) {
  return Answer::error(error.full_text());
}

Answer missing(const CommandContext& context, std::string_view key) {
  return Answer::error(std::move(desktop::missing_argument(context.call.name, key).message));
}

Answer refused(const CommandContext& context, std::string_view key, const std::string& message) {
  return Answer::error(std::move(desktop::argument_error(context.call.name, key, message).message));
}

}  // namespace korvel::app
