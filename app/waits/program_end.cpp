#include "app/waits/program_end.h"

#include <utility>

namespace korvel::app {

ProgramEnd::~ProgramEnd() {
  stop();
}

void ProgramEnd::set_ender(std::function<void()> ender) {
  std::lock_guard hold(lock_);
  ender_ = std::move(ender);
}

bool ProgramEnd::end_after(std::chrono::milliseconds delay) {
  std::lock_guard hold(lock_);
  if (stopped_ || !ender_) return false;
  if (requested_) return true;
  requested_ = true;
  const auto deadline = std::chrono::steady_clock::now() + delay;
  waiter_ = std::thread([this, deadline] {
    std::unique_lock held(lock_);
    if (wake_.wait_until(held, deadline, [this] { return stopped_; })) return;
    // Called under the lock, so that stop() returns only once the shell was asked, and never
    // while it is being asked.
    if (ender_) ender_();
  });
  return true;
}

void ProgramEnd::stop() {
  std::thread waiter;
  {
    std::lock_guard hold(lock_);
    stopped_ = true;
    ender_ = nullptr;
    waiter = std::move(waiter_);
  }
  wake_.notify_all();
  if (waiter.joinable()) waiter.join();
}

}  // namespace korvel::app
