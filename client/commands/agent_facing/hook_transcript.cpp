#include "client/commands/agent_facing/hook_transcript.h"

#include <memory>
#include <utility>

#include "client/commands/agent_facing/hook_payload.h"
#include "client/scope/named_path_await.h"
#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/text/terminal_text.h"

namespace korvel::commands {

namespace {

using Transcript = std::shared_ptr<const files::OpenFile>;

// The calls answer none for a transcript that cannot be opened or read: an error of theirs is
// the wait's alone (no answer in time, too many calls stuck, the command's end).
Result<std::optional<Transcript>> open_transcript(const std::string& path) {
  auto file = files::open_named_file(path, files::uses::kHookTranscript);
  if (!file) return std::optional<Transcript>();
  return std::optional<Transcript>(std::make_shared<const files::OpenFile>(std::move(*file)));
}

Result<std::optional<std::string>> last_answer(const Transcript& transcript) {
  auto text = read_last_assistant_text(*transcript);
  if (!text) return std::optional<std::string>();
  return std::move(*text);
}

void tell_not_read(std::ostream& err, const std::string& path, const Error& why) {
  err << "note: the transcript " << one_line_text(path)
      << " was not read: " << one_line_text(why.message) << "\n"
      << std::flush;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> transcript_last_answer(
    const std::string& path, scope::CommandScope& scope, std::ostream& err) {
  auto opening = scope::start_named_path_call<std::optional<Transcript>>(
      scope, kTranscriptOpenLimit, [path] { return open_transcript(path); });
  if (!opening) {
    tell_not_read(err, path, opening.error());
    co_return std::nullopt;
  }
  auto opened = co_await scope::await_named_path_call(scope, *opening);
  if (!opened) {
    if (!scope.ended()) tell_not_read(err, path, opened.error());
    co_return std::nullopt;
  }
  if (!*opened) co_return std::nullopt;
  auto reading = scope::start_named_path_call<std::optional<std::string>>(
      scope, kTranscriptReadLimit,
      [transcript = std::move(**opened)] { return last_answer(transcript); });
  if (!reading) {
    tell_not_read(err, path, reading.error());
    co_return std::nullopt;
  }
  auto text = co_await scope::await_named_path_call(scope, *reading);
  if (!text) {
    if (!scope.ended()) tell_not_read(err, path, text.error());
    co_return std::nullopt;
  }
  co_return std::move(*text);
}

}  // namespace korvel::commands
