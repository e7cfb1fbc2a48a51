#include "client/commands/agent_facing/hook_transcript.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "client/commands/agent_facing/hook_payload.h"
#include "client/scope/named_path_await.h"
#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/files/path_text.h"
#include "core/text/terminal_text.h"

namespace korvel::commands {

namespace {

using Transcript = std::shared_ptr<const files::OpenFile>;

// A transcript opened, or why it was not: none for one that is not there, the door's refusal (a
// link into a folder another account may change, another account's file, a FIFO) in words.
struct OpenedTranscript {
  std::optional<Transcript> file;
  std::optional<Error> refused;
};

// The call's own error is the wait's alone (no answer in time, too many calls stuck, the
// command's end); what the door said is part of its answer.
Result<OpenedTranscript> open_transcript(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path named = files::path_of_utf8(path);
  auto file = files::open_named_file(named, files::uses::kHookTranscript);
  if (!file) {
    if (std::filesystem::symlink_status(named, ec).type() == std::filesystem::file_type::not_found)
      return OpenedTranscript{};
    return OpenedTranscript{std::nullopt, std::move(file).error()};
  }
  return OpenedTranscript{std::make_shared<const files::OpenFile>(std::move(*file)), std::nullopt};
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
  auto opening = scope::start_named_path_call<OpenedTranscript>(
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
  if (opened->refused) {
    tell_not_read(err, path, *opened->refused);
    co_return std::nullopt;
  }
  if (!opened->file) co_return std::nullopt;
  auto reading = scope::start_named_path_call<std::optional<std::string>>(
      scope, kTranscriptReadLimit,
      [transcript = std::move(*opened->file)] { return last_answer(transcript); });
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
