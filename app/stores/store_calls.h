#pragma once

// A command's work on a store of the application's own (the profiles, the project UI state, the
// log's folder), run where nothing waits for it without a deadline: its folder may lie on a file
// system that stopped answering (a home folder on a network mount whose server went away), where
// a read or a write never comes back. The work runs through NamedPathCalls on a thread of its
// own and the command's task parks meanwhile (app/waits/named_path_waits.h), holding no worker;
// past the deadline the command answers "its file system did not answer within N s".
//
// The deadlines, each the whole call's:
// - a read of a store: 5 s. A store is one small file read whole, a few look-ups and one read,
//   so more than a look (2 s) but the front end waits on it to show what it holds;
// - a change of a store, or work on several of the log's files: 20 s. A change may wait up to
//   10 s for another program's lock (files::kSettingsLockWait), then reads and replaces a small
//   file with two syncs; the log's files are read from their ends or removed one by one. Room
//   for a slow network mount, where a hung one is still told apart from a slow one.
//
// A change is given up at its deadline, or at its scope's end, only while it has not started on
// the file (its folder made and its lock taken first): it then starts nothing when its call comes
// back. One that has started is waited for until its deadline, so that no caller is told that a
// change failed that the file then holds; and one past even that leaves no half-written store (a
// store is replaced whole, through a new file renamed over it).

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/stores/store_folder.h"
#include "app/waits/named_path_waits.h"
#include "app/waits/task_wait.h"
#include "core/result/result.h"
#include "core/threads/named_path_calls.h"

namespace korvel::app {

inline constexpr std::chrono::milliseconds kStoreReadLimit{5000};
inline constexpr std::chrono::milliseconds kStoreWorkLimit{20000};

// `work` (a `Result<T>()` that owns what it touches) made in this program's turn at the folder of
// `file` and under the folder's lock (store_folder.h), both held for the whole of it, through
// `calls`. The outer error is the folder's (the turn's, the lock's, the call's no answer, or the
// scope's end), the cause alone; the inner result is the work's own. `settled`, when given, is
// called with the work's value while the turn is still held, so that what it takes follows the
// order in which this program's changes reached the file.
template <class T, class Work, class Settled>
Result<Result<T>> change_in_store_folder(WaitingCommandScope& scope, NamedPathCalls& calls,
                                         StoreFolderTurns& turns, const std::filesystem::path& file,
                                         Work work, Settled settled) {
  // The wait for the turn goes on while the changes before this one come back from the folder (a
  // burst of a thousand saves takes its time); behind one its file system holds, it ends this
  // deadline after the change came, so that such a change answers by its deadline too. The
  // change's own call then has the whole limit.
  TaskClock::time_point deadline = TaskClock::now() + kStoreWorkLimit;
  auto past_deadline = [&](Error error) {
    if (!scope.waits().end_text() && TaskClock::now() >= deadline) {
      return Error{no_answer_text(kStoreWorkLimit)};
    }
    return error;
  };
  auto turn = turns.take_turn(scope, store_folder_of(file), kStoreWorkLimit);
  if (!turn) return past_deadline(std::move(turn.error()));
  // The change's own call has the whole limit, however long the changes before it took.
  deadline = TaskClock::now() + kStoreWorkLimit;
  struct Done {
    std::optional<Result<T>> answer;
    std::optional<Error> folder_failure;
    std::optional<TaskClock::time_point> kept_since;
  };
  struct Shared {
    ChangeGivenUp given_up;
    std::atomic<bool> began{false};
    std::mutex mutex;
    TaskCondition answered;
    std::optional<Done> done;
    // Until the answer, `deadline` or the end of `waits` (none: no end).
    bool wait(TaskClock::time_point deadline, WaitScope* waits) {
      std::unique_lock lock(mutex);
      return answered.wait_until(
          lock, deadline, [&] { return done.has_value(); }, waits);
    }
  };
  auto shared = std::make_shared<Shared>();
  auto started = calls.start(
      [file, came = turn->came(), kept_since = turn->kept_since(), shared,
       work = std::move(work)]() mutable {
        shared->began.store(true);
        Done done;
        try {
          StoreFolderLockFound found = lock_store_folder(file, came, kept_since, shared->given_up);
          if (!found.lock) {
            done.folder_failure = std::move(found.lock.error());
            done.kept_since = found.kept_since;
          } else if (shared->given_up.start_work()) {
            done.answer.emplace(work());
          } else {
            // Told that it failed, the command's caller is not surprised by a change made later.
            return;
          }
        } catch (const std::exception& failure) {
          done.folder_failure = Error{failure.what()};
        }
        {
          const std::lock_guard lock(shared->mutex);
          shared->done = std::move(done);
        }
        shared->answered.notify_all();
      },
      kStoreWorkLimit);
  if (!started) return past_deadline(std::move(started.error()));
  // Past the deadline or at the scope's end a change that has not started on the file is given
  // up; one that has (a healthy disk takes milliseconds) is waited for until its deadline.
  if (!shared->wait(deadline, &scope.waits()) &&
      (shared->given_up.give_up() || !shared->wait(deadline, nullptr))) {
    shared->given_up.give_up();
    turn->gave_up();
    if (auto ended = scope.waits().end_text()) return Error{std::move(*ended)};
    // One that never found a place among the calls on paths says why, not that its own file
    // system did not answer.
    if (!shared->began.load()) {
      calls.withdraw(*started);
      return Error{calls.waited_text(kStoreWorkLimit)};
    }
    return past_deadline(Error{no_answer_text(kStoreWorkLimit)});
  }
  Done* done = &*shared->done;
  turn->came_back();
  turn->found_kept_since(done->kept_since);
  if (done->folder_failure) return std::move(*done->folder_failure);
  if (*done->answer) settled(**done->answer);
  return std::move(*done->answer);
}

template <class T, class Work>
Result<Result<T>> change_in_store_folder(WaitingCommandScope& scope, NamedPathCalls& calls,
                                         StoreFolderTurns& turns, const std::filesystem::path& file,
                                         Work work) {
  return change_in_store_folder<T>(scope, calls, turns, file, std::move(work), [](const T&) {});
}

}  // namespace korvel::app
