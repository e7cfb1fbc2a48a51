#pragma once

// Calls on a path named from outside the program (the page's, a peer's, the user's): a stat, an
// open, a read, a write, a folder's list. A path may lie on a file system that stopped answering
// (a network mount whose server went away, a hung FUSE server), where such a call never comes
// back and cannot be interrupted; so none is made on a thread whose owner waits for it (the
// window's thread, a pool's worker, the program's end).
//
// - Where it runs: each call on a thread of its own (core/threads/off_thread.h) that nobody joins:
//   it is let go at once, and ends itself when its call comes back, or with the process.
// - Deadlines: every call is waited for with the deadline its caller gives; past it the waiter
//   answers in words (kNoAnswerText) and goes on. A late answer is dropped with the state it
//   shares with its waiter: the call holds nothing of the waiter but that state, by ownership.
// - The bound: at most `most_under_way` calls of one owner run at once (stuck ones count until
//   they come back); a call past it waits for a free place, in the order asked, until the time its
//   caller gives it to start by, and a call not started by then never runs (its waiter has
//   answered: too_many_text()). At most `most_waiting` wait; past that a call is refused at once,
//   in words, and holds nothing. A thread whose call came back takes the next call waiting, so a
//   burst of healthy calls costs a few threads, not one each.
// - The end: the owner's end waits for nothing; calls under way go on holding only what they
//   share, and take the calls still waiting with them.
//
// The desktop's tasks wait for a call through app/waits/named_path_waits.h (holding no worker);
// another thread waits with `run_named_path_call` below.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result/result.h"

namespace korvel {

inline constexpr std::string_view kNoAnswerText = "its file system did not answer within";
inline constexpr std::string_view kTooManyText =
    "too many calls on paths whose file systems do not answer are still under way";

// "its file system did not answer within 3 s", for a call that waited `limit`.
std::string no_answer_text(std::chrono::milliseconds limit);

class NamedPathCalls {
 public:
  using Clock = std::chrono::steady_clock;
  // Enough for the few stuck paths a user meets at once, few enough that the threads they hold
  // stay cheap.
  static constexpr std::size_t kMostUnderWay = 16;
  // Twice the desktop's waiting commands (8,192), each of which makes one call at a time: a
  // burst of them all waits its turn; a waiting call costs a few hundred bytes.
  static constexpr std::size_t kMostWaiting = 16384;

  explicit NamedPathCalls(std::size_t most_under_way = kMostUnderWay,
                          std::size_t most_waiting = kMostWaiting);
  NamedPathCalls(const NamedPathCalls&) = delete;
  NamedPathCalls& operator=(const NamedPathCalls&) = delete;

  // Runs `call` on a thread let go at once, now or, past the bound, once a place is free if that
  // comes before `start_by`. Refused, without running it, when too many wait or when no thread
  // can be had. `call` must not throw.
  Status<> start(std::function<void()> call, Clock::time_point start_by);
  // The calls started or waiting and not yet come back.
  std::size_t under_way() const;
  // The answer of a call that found no free place by the time it was to start by.
  std::string too_many_text() const;

 private:
  struct Shared;
  std::size_t most_under_way_;
  std::size_t most_waiting_;
  std::shared_ptr<Shared> shared_;
};

// The answer of `call` (a `Result<T>()`) made through `calls`, waited for on this thread until
// `limit` has passed: the call's own error, kTooManyText, or no_answer_text(limit). For a thread
// that may block (the command line's); a desktop task waits through app/waits/.
template <class T, class Call>
Result<T> run_named_path_call(NamedPathCalls& calls, std::chrono::milliseconds limit, Call call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    bool began = false;
    std::optional<Result<T>> answer;
  };
  auto shared = std::make_shared<Shared>();
  const auto start_by = NamedPathCalls::Clock::now() + limit;
  auto started = calls.start(
      [shared, call = std::move(call)]() mutable {
        {
          const std::lock_guard lock(shared->mutex);
          shared->began = true;
        }
        std::optional<Result<T>> answer;
        try {
          answer.emplace(call());
        } catch (const std::exception& failure) {
          answer.emplace(Error{failure.what()});
        }
        {
          const std::lock_guard lock(shared->mutex);
          shared->answer = std::move(answer);
        }
        shared->answered.notify_all();
      },
      start_by);
  if (!started) return std::move(started.error());
  std::unique_lock lock(shared->mutex);
  if (!shared->answered.wait_until(lock, start_by, [&] { return shared->answer.has_value(); })) {
    return Error{shared->began ? no_answer_text(limit) : calls.too_many_text()};
  }
  return std::move(*shared->answer);
}

// The sources that call the file door's entry points for a path named from outside
// (files::open_named_file, files::write_named_output) or look at a path (a stat, std::filesystem's
// exists ...) in the desktop's command work, each with why its calls cannot hold a thread that
// its owner waits for: made through NamedPathCalls, on a thread whose end is the program's own, or
// on a path of the program's own finding that nobody outside names. `tools/layout/check_sources.py`
// reads this list and refuses those calls in every other source (the looks in app/commands/ and
// app/shell/). One line a source, so that the check reads it without a compiler.
struct NamedPathSource {
  std::string_view source;
  std::string_view because;
};

// clang-format off
inline constexpr NamedPathSource kNamedPathSources[] = {
{"app/commands/handlers/host_files.cpp", "the walk, the look and the save's write run in calls on named paths (named_path_call)"},
{"app/shell/plugins/dialog_plugin.cpp", "its look at a dialog's default path runs in a call on a named path, before the dialog is shown"},
{"app/shell/plugins/image_plugin.cpp", "its look at an image file and its read run in a call on a named path"},
{"app/commands/partial_downloads.cpp", "it clears the partial downloads of the Downloads folder the application found, in a call on a named path the start makes (main.cpp)"},
{"app/commands/handlers/client_update_commands.cpp", "it looks at the update the application downloaded into its own folder"},
{"app/shell/shell_open.cpp", "its looks and writes at the file manager's actions folder, in this user's data folder, are called only in calls on named paths (explorer_menu_commands.cpp)"},
{"app/shell/deep_link.cpp", "it looks at the desktop entry the application writes in this user's own data folder"},
{"app/commands/host_file.cpp", "its open is called only in calls on named paths (the upload's and the staging's)"},
{"app/shell/device_files.cpp", "its reads of picked files are called only in calls on named paths (device_pickers.cpp)"},
{"app/update/update_folder.cpp", "it reads the update the application staged in its own folder, which nobody outside names"},
{"platform/downloads_folder_linux.cpp", "it reads the user's folders file (user-dirs.dirs), of this user's own configuration folder checked first; the download's open of the Downloads folder and the start's removal of partial downloads call it in calls on named paths"},
{"client/", "the command line: a command's own end ends the process, and each of its reads of a named file is its one command's; the tool servers look at a folder and open and read an attachment through calls on named paths (client/mcp/families/workspace.cpp, client/reports/report_requests.cpp)"},
};
// clang-format on

}  // namespace korvel
