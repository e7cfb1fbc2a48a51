#pragma once

// The scope of one command of the command line (and of one tool call of a tool server): the one
// owner of the command's waits, pauses and loops. It ends at the first of a signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT), a failed write to the command's output, the reader of that output
// going away while a stream or a watch writes to it, or its deadline, when its owner gave it one;
// the program's entry then stops the command's runtime, so every wait of the command ends at once
// wherever it is, the command's frames unwind (its terminal modes given back, its partial files
// removed), and the command ends with the scope's status: 130, 143, 129 or 131 for a signal, 1 with
// "writing standard output: {reason}" for its output, 1 with "{what} did not finish within
// {limit}" for its deadline. What a command already sent is never sent again.
//
// The entry makes one for each command; a command reaches it through its `CommandIo`, so every
// stream and loop of a command has the scope its waits belong to. A tool server makes one inside
// its own for each tool call (`inner`): the call's end (its deadline) ends that call alone, and
// the server's end ends every call. A wait's own deadline and the node's end end a wait by
// themselves (node/deadline.h, node/node_connection.h); a wait never outlives its scope's deadline.
// Its end is the ending both programs' scopes share (core/scope/scope_ending.h), its why a
// `ScopeEnd`.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/files/handle.h"
#include "core/result/result.h"
#include "core/scope/scope_ending.h"
#include "core/threads/named_path_calls.h"

namespace korvel::entry {
class CommandRuntime;
}

namespace korvel::scope {

// Why a scope ended.
struct ScopeEnd {
  // `input_ended`: a tool server's input ended and the grace it gives the calls still under way
  // passed (a scope inside the server's): they end as a signal ends them, in the same words.
  enum class Kind { signal, output_failed, deadline, input_ended };
  Kind kind = Kind::signal;
  int signal = 0;  // the signal, for Kind::signal
  // The system's reason, for Kind::output_failed ("Broken pipe"); what did not finish, for
  // Kind::deadline ("the tool call").
  std::string reason;
  std::chrono::milliseconds limit{0};  // the deadline's limit, for Kind::deadline
  // For Kind::output_failed: the output's reader has gone.
  bool reader_gone = false;

  // 128 plus the signal, 0 for the end of input, or 1.
  int status() const;
};

class CommandScope {
  struct Core;

 public:
  // Runs its callback when the scope ends, unless it is dropped first.
  using Watch = scoping::Watch;

  // Watches the readers of standard output and error while it lives (end_when_reader_leaves).
  class ReaderWatch {
   public:
    ReaderWatch(ReaderWatch&& other) noexcept : core_(std::move(other.core_)) {}
    ReaderWatch& operator=(ReaderWatch&&) = delete;
    ~ReaderWatch();
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;

   private:
    friend class CommandScope;
    explicit ReaderWatch(std::weak_ptr<Core> core) : core_(std::move(core)) {}
    std::weak_ptr<Core> core_;
  };

  using Clock = std::chrono::steady_clock;

  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // Ends the scope (the first end holds; later ones do nothing) and runs its watches.
  void end(ScopeEnd why);
  // The output's write failed with `failure`.
  void output_failed(const Error& failure);
  bool ended() const;
  std::optional<ScopeEnd> end_reason() const;
  // The error the waits of an ended scope fail with: of the kind SystemCondition::closed_output
  // when the output's reader had gone.
  Error ended_error() const;

  // For a tool server, which ends at the end of its input with success: a signal that ends the
  // scope ends the command so too, with status 0.
  void end_signals_as_end_of_input();
  // The status the command ends with, once the scope has ended.
  int end_status() const;

  // A scope inside this one, for one part of its work (a tool server's call): it ends when this
  // one ends, with this one's end, and by itself at its own deadline, which ends it alone. `what`
  // names the part in the words of that deadline ("the tool call").
  CommandScope inner(std::string what);

  // Ends the scope, and every wait in it, `limit` from now, unless it has an earlier deadline
  // already (a scope inside another has the outer's too): a wait in the scope never outlives
  // it, though it may have a shorter deadline of its own.
  void end_within(std::chrono::milliseconds limit);
  // The same, ending it then as `why` says: an end at a time with words of its own.
  void end_within(std::chrono::milliseconds limit, ScopeEnd why);
  // When the scope ends by its deadline, if it has one.
  std::optional<Clock::time_point> deadline() const;

  // A stop that becomes ready once the scope ends, for a blocking step that holds the command's
  // thread, where the runtime's watches cannot run: at its deadline, at the end of a scope it is
  // in, at the program's signal or when it is ended. It stays open for the scope's life; the
  // program's ending stop (command_ending.h) stands for it when no handle could be had.
  files::StopToken stop_token() const;
  // Once a blocking step gave up because that stop became ready: ends the scope as what the
  // stop saw says (the program's signal, the deadline of this scope or of one it is
  // in), so that ended_error names that end.
  void take_in_passed_ends();

  // Runs `on_end` when the scope ends (at once when it has ended already).
  [[nodiscard]] Watch on_end(std::function<void()> on_end);

  // A pause between two tries or polls of a loop: `Unit` once it passed, the scope's error when
  // the scope ended first.
  boost::asio::awaitable<Status<>> pause(std::chrono::milliseconds pause);

  // The command's calls on paths named from outside (core/threads/named_path_calls.h), one set
  // for the command and every scope inside it, so that its bound holds for a tool server's calls
  // together.
  NamedPathCalls& named_paths();

  // While it lives, the scope ends as for a failed write when the reader of standard output goes
  // away (a pipe whose reader closed), even before the next write, and as the console closed when
  // the terminal of standard output or error hangs up: for the streams and watches, whose work is
  // their output and which may write nothing for a long time. A standard error that lost its
  // reader only drops their progress lines.
  [[nodiscard]] ReaderWatch end_when_reader_leaves();

 private:
  // Only the entry makes a command's scope, and tests through scopes_for_tests.h.
  friend class entry::CommandRuntime;
  friend struct CommandScopeForTests;
  // A scope on the command's runtime; it takes in the signals the program catches
  // (command_ending.h) from its start.
  explicit CommandScope(boost::asio::any_io_executor runtime);
  // A scope inside `outer`'s (inner).
  CommandScope(const std::shared_ptr<Core>& outer, std::string what);

  std::shared_ptr<Core> core_;
};

}  // namespace korvel::scope
