#include "client/scope/command_scope.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <vector>

#include "client/scope/command_ending.h"
#include "core/files/os_error.h"
#include "node/deadline.h"
#include "platform/end_events.h"
#include "platform/handle_copies.h"
#include "platform/handle_watch.h"
#include "platform/terminal.h"
#include "platform/timed_stops.h"

namespace korvel::scope {

namespace asio = boost::asio;

int ScopeEnd::status() const {
  if (kind == Kind::signal) return signal_status(signal);
  return kind == Kind::input_ended ? 0 : 1;
}

namespace {

// The end of a command whose output failed or lost its reader, when that is no fault of the
// output's: a signal that came first, or the command's terminal hung up (the console closed),
// which ends it as the hang-up's signal does whichever of the two the command saw first.
std::optional<ScopeEnd> console_closing() {
  if (auto signal = ending_signal()) return ScopeEnd{ScopeEnd::Kind::signal, *signal, {}};
  if (platform::terminal_hung_up(platform::StandardStream::output) ||
      platform::terminal_hung_up(platform::StandardStream::error)) {
    return ScopeEnd{ScopeEnd::Kind::signal, platform::kHangUpEvent, {}};
  }
  return std::nullopt;
}

}  // namespace

struct CommandScope::Core : std::enable_shared_from_this<Core> {
  explicit Core(asio::any_io_executor runtime) : executor(std::move(runtime)) {}

  asio::any_io_executor executor;
  // The command's calls on named paths, shared by the scopes inside it (a tool server's calls).
  std::shared_ptr<NamedPathCalls> named_paths = std::make_shared<NamedPathCalls>();
  // The command's own scope marks the whole program as ending, so that its blocking reads and
  // writes give up; a scope inside it ends only its own waits.
  bool is_command = true;
  std::string what = "the command";
  const std::shared_ptr<scoping::Ending<ScopeEnd>> ending = scoping::Ending<ScopeEnd>::make();
  std::optional<Clock::time_point> deadline;
  // How the scope ends at its deadline.
  ScopeEnd at_deadline;
  std::optional<asio::steady_timer> deadline_timer;
  // The scope's end as a stop, made when a blocking step first asks for it: a timer that
  // expires at the deadline, or at once when the scope ends, and a set that is ready once the
  // timer of this scope or of any scope it is in has expired, or the program is ending.
  platform::TimedStop end_timer;
  platform::FirstReady stop;
  // A scope inside another: the outer's end, which ends this one, and the outer itself, whose
  // deadline this one's never passes.
  Watch outer;
  std::weak_ptr<Core> outer_core;

  // The earliest of this scope's deadline and those of the scopes it is in.
  std::optional<Clock::time_point> effective_deadline() const {
    std::optional<Clock::time_point> earliest = deadline;
    if (auto out = outer_core.lock()) {
      if (auto theirs = out->effective_deadline(); theirs && (!earliest || *theirs < *earliest)) {
        earliest = theirs;
      }
    }
    return earliest;
  }
  bool signal_is_end_of_input = false;
  std::optional<platform::HandleWatch> signals;
  // The watches of the outputs' readers, while a stream or a watch asks for them.
  std::uint64_t reader_watchers = 0;
  std::vector<platform::HandleWatch> readers;

  void end(ScopeEnd reason) {
    ending->end(std::move(reason), [this] {
      if (is_command) mark_ending();
      if (deadline_timer) deadline_timer->cancel();
      expire_end_timer_at(Clock::time_point{});
    });
  }
  bool ended() const { return ending->ended(); }
  std::optional<ScopeEnd> why() const { return ending->why(); }

  // Sets the end timer to expire at `at` (at once when `at` has passed), if it has been made.
  void expire_end_timer_at(Clock::time_point at) const { end_timer.ready_at(at); }

  // The end timer, made armed as the scope stands; one that never stops when no handle could be
  // had.
  files::StopToken own_end_timer() {
    if (!end_timer.valid()) {
      end_timer = platform::TimedStop::make();
      if (ended()) {
        expire_end_timer_at(Clock::time_point{});
      } else if (deadline) {
        expire_end_timer_at(*deadline);
      }
    }
    return end_timer.token();
  }

  // This scope and the scopes it is in, innermost first.
  std::vector<std::shared_ptr<Core>> chain() {
    std::vector<std::shared_ptr<Core>> cores{shared_from_this()};
    while (auto out = cores.back()->outer_core.lock()) cores.push_back(std::move(out));
    return cores;
  }

  files::StopToken stop_token() {
    if (stop.valid()) return stop.token();
    std::vector<files::StopToken> watched;
    for (const auto& core : chain()) {
      const files::StopToken timer = core->own_end_timer();
      if (!timer.can_stop()) return ending_stop();
      watched.push_back(timer);
      if (core->is_command && ending_stop().can_stop()) watched.push_back(ending_stop());
    }
    platform::FirstReady set = platform::first_ready_of(watched);
    if (!set.valid()) return ending_stop();
    stop = std::move(set);
    return stop.token();
  }

  // Ends this scope, or one it is in, by what a blocking step saw on its stop descriptor while
  // it held the thread and the runtime's own watches could not run: the program's signal, a
  // deadline that passed. Deadlines are taken earliest first, so the words are those of the end
  // that came first.
  void take_in_passed_ends() {
    std::vector<std::shared_ptr<Core>> cores = chain();
    if (cores.back()->is_command) {
      if (auto signal = ending_signal()) {
        cores.back()->end(ScopeEnd{ScopeEnd::Kind::signal, *signal, {}});
      }
    }
    const Clock::time_point now = Clock::now();
    std::erase_if(cores, [now](const auto& core) {
      return core->ended() || !core->deadline || *core->deadline > now;
    });
    std::sort(cores.begin(), cores.end(),
              [](const auto& a, const auto& b) { return *a->deadline < *b->deadline; });
    for (const auto& core : cores) core->end(core->at_deadline);
  }

  void take_signals() {
    files::UniqueFd own = platform::copy_stop(ending_stop());
    if (!own.valid()) return;
    auto watch = platform::HandleWatch::adopt(executor, std::move(own));
    if (!watch) return;
    signals.emplace(std::move(*watch));
    signals->async_wait(platform::HandleWatch::WaitFor::readable,
                        [weak = weak_from_this()](const boost::system::error_code& failed) {
                          auto core = weak.lock();
                          if (!core || failed) return;
                          if (auto signal = ending_signal()) {
                            core->end(ScopeEnd{ScopeEnd::Kind::signal, *signal, {}});
                          }
                        });
  }

  void watch_reader(std::size_t at) {
    readers[at].async_wait(
        platform::HandleWatch::WaitFor::failure,
        [weak = weak_from_this(), at](const boost::system::error_code& failed) {
          auto core = weak.lock();
          if (!core || failed || at >= core->readers.size()) return;
          if (platform::output_reader_gone(core->readers[at].watched())) {
            // A terminal that hung up is the console closed, whether its hang-up's signal
            // came first or not.
            if (auto hang_up = console_closing()) {
              core->end(*hang_up);
              return;
            }
            // What the next write would fail with.
            core->end(ScopeEnd{
                ScopeEnd::Kind::output_failed,
                0,
                files::os_error_text(files::system_error_of(files::SystemCondition::closed_output)),
                {},
                true});
            return;
          }
          core->watch_reader(at);
        });
  }

  void start_readers() {
    for (auto stream : {platform::StandardStream::output, platform::StandardStream::error}) {
      // A standard error whose reader left takes no more log or progress lines, which end
      // nothing; only its terminal's hang-up, the console closed, is watched for there.
      if (stream == platform::StandardStream::error && !platform::is_terminal(stream)) continue;
      files::UniqueFd own = platform::copy_standard_stream(stream);
      if (!own.valid()) continue;
      auto watch = platform::HandleWatch::adopt(executor, std::move(own));
      if (!watch) continue;
      readers.push_back(std::move(*watch));
      watch_reader(readers.size() - 1);
    }
  }
};

NamedPathCalls& CommandScope::named_paths() {
  return *core_->named_paths;
}

CommandScope::CommandScope(asio::any_io_executor runtime)
    : core_(std::make_shared<Core>(std::move(runtime))) {
  if (auto signal = ending_signal()) {
    core_->end(ScopeEnd{ScopeEnd::Kind::signal, *signal, {}});
    return;
  }
  core_->take_signals();
}

CommandScope::CommandScope(const std::shared_ptr<Core>& outer, std::string what)
    : core_(std::make_shared<Core>(outer->executor)) {
  core_->is_command = false;
  core_->what = std::move(what);
  core_->named_paths = outer->named_paths;
  core_->outer_core = outer;
  // Ends this one at once when the outer has ended already.
  core_->outer = outer->ending->on_end(
      [inner = std::weak_ptr<Core>(core_), from = std::weak_ptr<Core>(outer)] {
        auto in = inner.lock();
        auto out = from.lock();
        if (!in || !out) return;
        if (auto why = out->why()) in->end(*why);
      });
}

CommandScope::~CommandScope() {
  core_->deadline_timer.reset();
  core_->outer = Watch();
}

CommandScope CommandScope::inner(std::string what) {
  return CommandScope(core_, std::move(what));
}

void CommandScope::end_within(std::chrono::milliseconds limit) {
  end_within(limit, ScopeEnd{ScopeEnd::Kind::deadline, 0, core_->what, limit});
}

void CommandScope::end_within(std::chrono::milliseconds limit, ScopeEnd why) {
  if (ended()) return;
  const Clock::time_point at = Clock::now() + limit;
  if (auto earlier = core_->effective_deadline(); earlier && *earlier <= at) return;
  core_->deadline = at;
  core_->at_deadline = std::move(why);
  core_->expire_end_timer_at(at);
  core_->deadline_timer.emplace(core_->executor, at);
  core_->deadline_timer->async_wait(
      [weak = std::weak_ptr<Core>(core_)](const boost::system::error_code& failed) {
        auto core = weak.lock();
        if (!core || failed) return;
        core->end(core->at_deadline);
      });
}

files::StopToken CommandScope::stop_token() const {
  return core_->stop_token();
}

void CommandScope::take_in_passed_ends() {
  core_->take_in_passed_ends();
}

std::optional<CommandScope::Clock::time_point> CommandScope::deadline() const {
  return core_->effective_deadline();
}

void CommandScope::end(ScopeEnd why) {
  core_->end(std::move(why));
}

void CommandScope::output_failed(const Error& failure) {
  // A write given up because a signal came (the output did not fail), or failed on a terminal
  // that hung up, ends as the signal does.
  if (auto signal = console_closing()) {
    core_->end(*signal);
    return;
  }
  core_->end(ScopeEnd{ScopeEnd::Kind::output_failed,
                      0,
                      failure.message,
                      {},
                      failure.is(files::SystemCondition::closed_output)});
}

bool CommandScope::ended() const {
  return core_->ended();
}

std::optional<ScopeEnd> CommandScope::end_reason() const {
  return core_->why();
}

Error CommandScope::ended_error() const {
  const std::optional<ScopeEnd> why = core_->why();
  if (why && why->kind == ScopeEnd::Kind::output_failed) {
    Error failed{"writing standard output", why->reason};
    if (why->reader_gone) failed.kind = files::SystemCondition::closed_output;
    return failed;
  }
  if (why && why->kind == ScopeEnd::Kind::deadline) {
    return Error{why->reason + " did not finish within " + node::limit_text(why->limit)};
  }
  return Error{kEndingText};
}

void CommandScope::end_signals_as_end_of_input() {
  core_->signal_is_end_of_input = true;
}

int CommandScope::end_status() const {
  const std::optional<ScopeEnd> why = core_->why();
  if (!why) return 0;
  if (why->kind == ScopeEnd::Kind::signal && core_->signal_is_end_of_input) return 0;
  return why->status();
}

CommandScope::Watch CommandScope::on_end(std::function<void()> on_end) {
  return core_->ending->on_end(std::move(on_end));
}

asio::awaitable<Status<>> CommandScope::pause(std::chrono::milliseconds pause) {
  if (ended()) co_return ended_error();
  asio::steady_timer timer(core_->executor, pause);
  Watch wake = on_end([&timer] { timer.cancel(); });
  boost::system::error_code failed;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, failed));
  if (ended()) co_return ended_error();
  co_return Unit{};
}

CommandScope::ReaderWatch CommandScope::end_when_reader_leaves() {
  if (core_->reader_watchers++ == 0) core_->start_readers();
  return ReaderWatch(core_);
}

CommandScope::ReaderWatch::~ReaderWatch() {
  auto core = core_.lock();
  if (!core || --core->reader_watchers > 0) return;
  // Closing them cancels their waits, whose callbacks then find nothing to watch.
  core->readers.clear();
}

}  // namespace korvel::scope
