#pragma once

// The last answer in the transcript a hook names, read where its file system may have stopped
// answering (a network mount whose server went away): the open and the read are calls on a named
// path (client/scope/named_path_await.h), each with its deadline, and the command's loop is held
// by neither. Past a deadline the hook goes on without the answer and says so in one line on
// standard error; a transcript that cannot be opened or read gives no answer, silently, as it
// always did.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "client/scope/command_scope.h"

namespace korvel::commands {

// A healthy file system opens a file in milliseconds.
inline constexpr std::chrono::milliseconds kTranscriptOpenLimit{3000};
// A transcript is read back to front until its last answer, from a slow mount too.
inline constexpr std::chrono::milliseconds kTranscriptReadLimit{20000};

// The text of the last assistant entry of the transcript at `path`, or none.
boost::asio::awaitable<std::optional<std::string>> transcript_last_answer(
    const std::string& path, scope::CommandScope& scope, std::ostream& err);

}  // namespace korvel::commands
