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
//   they come back); a call past it waits for a free place, in the order asked. It is served in
//   order while the calls ahead come back, however long the line: its waiter looks again each
//   time a call ahead could have run past its own bound (`next_look`). It is refused, and never
//   runs, only when every place is held by a call run past its bound (stuck_text()); a call that
//   finds `most_waiting` waiting is refused at once (full_text()) and holds nothing. A thread whose
//   call came back takes the next call waiting, so a burst of healthy calls costs a few threads,
//   not one each.
// - The end: the owner's end waits for nothing; calls under way go on holding only what they
//   share, and take the calls still waiting with them.
//
// The desktop's tasks wait for a call through app/waits/named_path_waits.h (holding no worker);
// another thread waits with `run_named_path_call` below.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/result/result.h"

namespace korvel {

inline constexpr std::string_view kNoAnswerText = "its file system did not answer within";
// Every place is held by a call run past its bound.
inline constexpr std::string_view kTooManyText =
    "too many calls on paths whose file systems do not answer are still under way";
// The line of calls waiting for a place is full.
inline constexpr std::string_view kLineFullText = "too many calls on paths are waiting for a place";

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

  // A call's place in line, for its waiter's looks.
  using Ticket = std::uint64_t;

  // Runs `call` on a thread let go at once, now or, past the bound, once a place is free; once
  // it runs it counts as stuck past `bound`. Refused, without running it, when the line is full
  // or when no thread can be had; std::bad_alloc when there is no memory for the thread's state
  // (the call is not made, and holds no place). `call` must not throw.
  Result<Ticket> start(std::function<void()> call, Clock::duration bound);

  // What the waiter of a call not yet answered does next: wait until `until` and look again, or
  // answer in `refusal`'s words. `began` is when the call began, if its waiter saw it begin;
  // `limit` its waiter's bound for the call's own run (no_answer_text(limit) past it). A call
  // that is refused here is taken out of the line and never runs.
  struct Look {
    Clock::time_point until;
    std::optional<std::string> refusal;
  };
  Look next_look(Ticket ticket, std::optional<Clock::time_point> began,
                 std::chrono::milliseconds limit, Clock::time_point now);
  // Takes a call still waiting out of the line (its waiter has gone); nothing for one begun.
  void withdraw(Ticket ticket);

  // The calls started or waiting and not yet come back.
  std::size_t under_way() const;
  // The answer of a call refused because every place is held by a call run past its bound.
  std::string stuck_text() const;
  // The answer of a call that found the line full.
  std::string full_text() const;
  // For a call that waited for a place until its own deadline: stuck_text() when every place is
  // held by a call run past its bound, else words that say the calls ahead are still coming back.
  std::string waited_text(std::chrono::milliseconds waited) const;

 private:
  struct Shared;
  // A place taken for a call whose thread could not be had, given back.
  void give_back_place(Ticket ticket);
  // Runs `call`, which holds the place `ticket`, on a thread let go at once; the place given
  // back when no thread can be had (an error) or no memory for its state (std::bad_alloc).
  Status<> launch(Ticket ticket, std::function<void()> call);
  std::size_t most_under_way_;
  std::size_t most_waiting_;
  std::shared_ptr<Shared> shared_;
};

// The words of a call on a path that found no memory even for its own error.
inline constexpr std::string_view kNoMemoryForTheCallText =
    "not enough memory for the call on the path";

// What a call on a path answers, made on the call's thread, where nothing may be thrown (no waiter
// is there to catch it): `call()`'s own value or error, an exception it throws as its error in its
// words, or `no_memory` (made by the waiter before the call, so that none is needed here) when
// memory ran out for either.
template <class T, class Call>
Result<T> answer_of_call(Call& call, Error& no_memory) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& failure) {
    try {
      return Error{failure.what()};
    } catch (const std::bad_alloc&) {
    }
  }
  return std::move(no_memory);
}

// The answer of `call` (a `Result<T>()`) made through `calls`, waited for on this thread: the
// call's own value or error, no_answer_text(limit) once it ran `limit` without answering, or the
// words of its refusal (next_look). For a thread that may block (the command line's); a desktop
// task waits through app/waits/.
template <class T, class Call>
Result<T> run_named_path_call(NamedPathCalls& calls, std::chrono::milliseconds limit, Call call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<NamedPathCalls::Clock::time_point> began;
    std::optional<Result<T>> answer;
    Error no_memory{std::string(kNoMemoryForTheCallText)};
  };
  auto shared = std::make_shared<Shared>();
  auto started = calls.start(
      [shared, call = std::move(call)]() mutable {
        {
          const std::lock_guard lock(shared->mutex);
          shared->began = NamedPathCalls::Clock::now();
        }
        // Its waiter looks again: the call's own bound counts from here.
        shared->answered.notify_all();
        std::optional<Result<T>> answer(answer_of_call<T>(call, shared->no_memory));
        {
          const std::lock_guard lock(shared->mutex);
          shared->answer = std::move(answer);
        }
        shared->answered.notify_all();
      },
      limit);
  if (!started) return std::move(started.error());
  auto until = NamedPathCalls::Clock::now() + limit;
  std::unique_lock lock(shared->mutex);
  std::optional<NamedPathCalls::Clock::time_point> seen;
  for (;;) {
    shared->answered.wait_until(
        lock, until, [&] { return shared->answer.has_value() || shared->began != seen; });
    if (shared->answer) return std::move(*shared->answer);
    const auto began = shared->began;
    seen = began;
    lock.unlock();
    auto look = calls.next_look(*started, began, limit, NamedPathCalls::Clock::now());
    if (look.refusal) return Error{std::move(*look.refusal)};
    until = look.until;
    lock.lock();
  }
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
