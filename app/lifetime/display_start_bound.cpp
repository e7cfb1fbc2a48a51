/*
 * A watcher thread sleeps until over_ is set or the next check is due, and asks the display only
 * when that wait times out.
 */
#include "app/lifetime/display_start_bound.h"

#include <system_error>
#include <utility>

namespace korvel::app {

DisplayStartBound::DisplayStartBound(platform::ReachedDisplay display, std::function<void()> held)
    : display_(std::move(display)), held_(std::move(held)) {
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // No thread for the bound (a start at the edge of its memory): the start goes on unbounded.
  }
}

DisplayStartBound::~DisplayStartBound() {
  over();
  if (watcher_.joinable()) watcher_.join();
}

void DisplayStartBound::over() {
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  changed_.notify_all();
}

void DisplayStartBound::watch() {
  auto next = TaskClock::now() + kDisplayStartBound;
  std::unique_lock lock(mutex_);
  while (!changed_.wait_until(
      lock, next, [&] { return over_; }, nullptr)) {
    // The display is asked unlocked, so over() never waits for its answer.
    lock.unlock();
    const bool answers = platform::display_answers_within(display_, kDisplayStartAnswer);
    lock.lock();
    // over() may have come during the question; a silent display then no longer matters.
    if (over_) return;
    if (!answers) {
      lock.unlock();
      held_();
      return;
    }
    // Counted from the answer: one given at 5100 ms is followed by the next question at about 6100
    // ms.
    next = TaskClock::now() + kDisplayStartAskAgain;
  }
}

}  // namespace korvel::app
