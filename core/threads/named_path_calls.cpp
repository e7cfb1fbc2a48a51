#include "core/threads/named_path_calls.h"

#include <deque>
#include <system_error>
#include <vector>

#include "core/threads/off_thread.h"

namespace korvel {

namespace {

struct Waiting {
  std::function<void()> call;
  NamedPathCalls::Clock::time_point start_by;
};

}  // namespace

// Shared by the owner and every thread it started, freed by the last of them to let it go.
struct NamedPathCalls::Shared {
  std::mutex mutex;
  std::size_t running = 0;
  std::deque<Waiting> waiting;

  // The calls past their time to start, taken out under the lock, to be dropped outside it (what
  // they hold is their waiters' and may take locks of its own as it goes).
  std::vector<std::function<void()>> take_expired(Clock::time_point now) {
    std::vector<std::function<void()>> expired;
    std::erase_if(waiting, [&](Waiting& entry) {
      if (entry.start_by > now) return false;
      expired.push_back(std::move(entry.call));
      return true;
    });
    return expired;
  }

  // The next call still to be made, or none, in which case this thread's place is given back.
  std::function<void()> next(std::vector<std::function<void()>>& expired) {
    const std::lock_guard lock(mutex);
    const auto now = Clock::now();
    while (!waiting.empty()) {
      Waiting entry = std::move(waiting.front());
      waiting.pop_front();
      if (entry.start_by > now) return std::move(entry.call);
      expired.push_back(std::move(entry.call));
    }
    --running;
    return {};
  }
};

std::string no_answer_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return std::string(kNoAnswerText) + " " + amount;
}

NamedPathCalls::NamedPathCalls(std::size_t most_under_way, std::size_t most_waiting)
    : most_under_way_(most_under_way),
      most_waiting_(most_waiting),
      shared_(std::make_shared<Shared>()) {}

Status<> NamedPathCalls::start(std::function<void()> call, Clock::time_point start_by) {
  std::vector<std::function<void()>> expired;
  {
    const std::lock_guard lock(shared_->mutex);
    // While every place is taken, the calls wait; a thread frees its place only once none wait,
    // so that a call waiting always has a thread still to come back and take it.
    if (shared_->running >= most_under_way_) {
      if (shared_->waiting.size() >= most_waiting_) expired = shared_->take_expired(Clock::now());
      if (shared_->waiting.size() >= most_waiting_) return Error{too_many_text()};
      shared_->waiting.push_back(Waiting{std::move(call), start_by});
      return Unit{};
    }
    ++shared_->running;
  }
  try {
    // Let go at once: nobody waits for the calls but their waiters, each with its own deadline.
    OffThread thread(
        StopFlag{},
        [shared = shared_, call = std::move(call)](const StopFlag&) mutable {
          std::vector<std::function<void()>> expired;
          while (call) {
            call();
            call = shared->next(expired);
            expired.clear();
          }
        },
        std::chrono::milliseconds{0});
  } catch (const std::system_error& failure) {
    const std::lock_guard lock(shared_->mutex);
    --shared_->running;
    return Error{"no thread for the call on the path", failure.what()};
  }
  return Unit{};
}

std::size_t NamedPathCalls::under_way() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->running + shared_->waiting.size();
}

std::string NamedPathCalls::too_many_text() const {
  return std::string(kTooManyText) + " (" + std::to_string(most_under_way_) + ")";
}

}  // namespace korvel
