#include "core/threads/named_path_calls.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "core/result/result_try.h"
#include "core/threads/off_thread.h"

namespace korvel {

namespace {

using Clock = NamedPathCalls::Clock;
using Ticket = NamedPathCalls::Ticket;

struct Waiting {
  std::function<void()> call;
  Clock::duration bound;
};

struct Running {
  Ticket ticket;
  Clock::time_point began;
  Clock::duration bound;
};

// A waiter that finds every place held by a call still in its bound looks again no sooner than
// this, so that calls ahead with short bounds do not make it spin.
constexpr std::chrono::milliseconds kLeastLookGap{10};
// Nor later than this when no call ahead is in its bound (none is running).
constexpr std::chrono::milliseconds kMostLookGap{1000};

std::string with_figure(std::string_view text, std::size_t figure) {
  return std::string(text) + " (" + std::to_string(figure) + ")";
}

}  // namespace

// Shared by the owner and every thread it started, freed by the last of them to let it go.
struct NamedPathCalls::Shared {
  std::mutex mutex;
  Ticket last_ticket = 0;
  std::vector<Running> running;
  // In the order asked: tickets only grow.
  std::map<Ticket, Waiting> waiting;

  // Whether every place is held by a call run past its bound, so that none is sure to come back.
  bool all_stuck(std::size_t places, Clock::time_point now) const {
    return running.size() >= places &&
           std::ranges::all_of(running, [&](const Running& r) { return now - r.began >= r.bound; });
  }

  // The first moment a call now in its bound could be run past it.
  Clock::time_point next_stuck(Clock::time_point now) const {
    auto soonest = Clock::time_point::max();
    for (const Running& r : running) {
      if (now - r.began < r.bound) soonest = std::min(soonest, r.began + r.bound);
    }
    if (soonest == Clock::time_point::max()) return now + kMostLookGap;
    return std::max(soonest, now + kLeastLookGap);
  }

  // The next call to be made on the thread that ran `done`, into `done`'s place, with its
  // ticket; or none, in which case that thread's place is given back.
  std::function<void()> next(Ticket& done) {
    const std::lock_guard lock(mutex);
    auto place = std::ranges::find(running, done, &Running::ticket);
    if (!waiting.empty()) {
      auto first = waiting.begin();
      done = first->first;
      *place = Running{done, Clock::now(), first->second.bound};
      std::function<void()> call = std::move(first->second.call);
      waiting.erase(first);
      return call;
    }
    running.erase(place);
    return {};
  }
};

namespace {

// "3 s", "200 ms".
std::string amount_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string no_answer_text(std::chrono::milliseconds limit) {
  return std::string(kNoAnswerText) + " " + amount_text(limit);
}

NamedPathCalls::NamedPathCalls(std::size_t most_under_way, std::size_t most_waiting)
    : most_under_way_(most_under_way),
      most_waiting_(most_waiting),
      shared_(std::make_shared<Shared>()) {
  // Taking a place never allocates: a call is never left between the line and a thread for want
  // of memory for its place.
  shared_->running.reserve(most_under_way_);
}

void NamedPathCalls::give_back_place(Ticket ticket) {
  const std::lock_guard lock(shared_->mutex);
  std::erase_if(shared_->running, [&](const Running& r) { return r.ticket == ticket; });
}

Status<> NamedPathCalls::launch(Ticket ticket, std::function<void()> call) {
  try {
    // Let go at once: nobody waits for the calls but their waiters, each with its own deadline.
    OffThread thread(
        StopFlag{},
        [shared = shared_, call = std::move(call), ticket](const StopFlag&) mutable {
          Ticket current = ticket;
          while (call) {
            call();
            call = {};
            call = shared->next(current);
          }
        },
        std::chrono::milliseconds{0});
  } catch (const std::system_error& failure) {
    give_back_place(ticket);
    return Error{"no thread for the call on the path", failure.what()};
  } catch (const std::bad_alloc&) {
    // No memory for the thread's own state: the place goes back, and the waiter, which has the
    // words for it, is told as its other allocations tell it.
    give_back_place(ticket);
    throw;
  }
  return Unit{};
}

Result<NamedPathCalls::Ticket> NamedPathCalls::start(std::function<void()> call,
                                                     Clock::duration bound) {
  Ticket ticket = 0;
  {
    const std::lock_guard lock(shared_->mutex);
    ticket = ++shared_->last_ticket;
    // While every place is taken, the calls wait; a thread frees its place only once none wait,
    // so that a call waiting always has a thread still to come back and take it.
    if (shared_->running.size() >= most_under_way_) {
      if (shared_->waiting.size() >= most_waiting_) return Error{full_text()};
      shared_->waiting.emplace(ticket, Waiting{std::move(call), bound});
      return ticket;
    }
    shared_->running.push_back(Running{ticket, Clock::now(), bound});
  }
  KORVEL_TRY(launch(ticket, std::move(call)));
  return ticket;
}

NamedPathCalls::Look NamedPathCalls::next_look(Ticket ticket,
                                               std::optional<Clock::time_point> began,
                                               std::chrono::milliseconds limit,
                                               Clock::time_point now) {
  std::function<void()> refused;  // dropped outside the lock: it may take locks of its own
  std::unique_lock lock(shared_->mutex);
  auto entry = shared_->waiting.find(ticket);
  if (entry == shared_->waiting.end()) {
    // Begun, though its waiter may not have seen it yet: its own bound counts from its start.
    if (!began) return Look{now + limit, {}};
    if (now - *began >= limit) return Look{now, no_answer_text(limit)};
    return Look{*began + limit, {}};
  }
  if (shared_->running.size() < most_under_way_) {
    // A place is free that no thread hands on (the thread of a call started in it could not be
    // had): the first call waiting takes it at this look, on a thread of its own. One whose
    // thread cannot be had either is refused in those words when it is this waiter's; another
    // waiter's goes back to its place in line, for that waiter's look, also when memory ran out
    // for its thread: the call is never lost between the line and a thread.
    const auto first = shared_->waiting.begin();
    const Ticket taker = first->first;
    const bool own = taker == ticket;
    // Another waiter's call is handed to its thread as a copy, so that the call itself stays in
    // the line until its thread is had; a copy that finds no memory leaves it there for now.
    std::function<void()> call;
    if (own) {
      call = std::move(first->second.call);
    } else {
      try {
        call = first->second.call;
      } catch (const std::bad_alloc&) {
        return Look{now + kLeastLookGap, {}};
      }
    }
    // Within the room reserved for the places: neither step allocates.
    shared_->running.push_back(Running{taker, now, first->second.bound});
    auto taken = shared_->waiting.extract(first);
    lock.unlock();
    if (own) {
      auto launched = launch(taker, std::move(call));
      if (launched) return Look{now + limit, {}};
      return Look{now, launched.error().full_text()};
    }
    bool launched = false;
    try {
      launched = launch(taker, std::move(call)).ok();
    } catch (const std::bad_alloc&) {
    }
    if (!launched) {
      lock.lock();
      shared_->waiting.insert(std::move(taken));
      lock.unlock();
    }
    return Look{now + kLeastLookGap, {}};
  }
  if (shared_->all_stuck(most_under_way_, now)) {
    refused = std::move(entry->second.call);
    shared_->waiting.erase(entry);
    return Look{now, stuck_text()};
  }
  return Look{shared_->next_stuck(now), {}};
}

void NamedPathCalls::withdraw(Ticket ticket) {
  std::function<void()> withdrawn;
  const std::lock_guard lock(shared_->mutex);
  auto entry = shared_->waiting.find(ticket);
  if (entry == shared_->waiting.end()) return;
  withdrawn = std::move(entry->second.call);
  shared_->waiting.erase(entry);
}

std::size_t NamedPathCalls::under_way() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->running.size() + shared_->waiting.size();
}

std::string NamedPathCalls::stuck_text() const {
  return with_figure(kTooManyText, most_under_way_);
}

std::string NamedPathCalls::full_text() const {
  return with_figure(kLineFullText, most_waiting_);
}

std::string NamedPathCalls::waited_text(std::chrono::milliseconds waited) const {
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->all_stuck(most_under_way_, Clock::now())) return stuck_text();
  }
  return "it waited " + amount_text(waited) +
         " for a place behind calls on paths that are still coming back";
}

}  // namespace korvel
