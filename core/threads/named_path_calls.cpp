#include "core/threads/named_path_calls.h"

#include <atomic>
#include <system_error>

#include "core/threads/off_thread.h"

namespace korvel {

struct NamedPathCalls::Count {
  std::atomic<std::size_t> under_way{0};
};

std::string no_answer_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return std::string(kNoAnswerText) + " " + amount;
}

NamedPathCalls::NamedPathCalls(std::size_t most_under_way)
    : most_under_way_(most_under_way), count_(std::make_shared<Count>()) {}

Status<> NamedPathCalls::start(std::function<void()> call) {
  // Taken before the thread starts, so that calls started together never pass the bound.
  std::size_t now = count_->under_way.load();
  do {
    if (now >= most_under_way_) {
      return Error{std::string(kTooManyText) + " (" + std::to_string(now) + ")"};
    }
  } while (!count_->under_way.compare_exchange_weak(now, now + 1));
  try {
    // Let go at once: nobody waits for the call but its waiter, with its own deadline.
    OffThread thread(
        StopFlag{},
        [count = count_, call = std::move(call)](const StopFlag&) {
          call();
          count->under_way.fetch_sub(1);
        },
        std::chrono::milliseconds{0});
  } catch (const std::system_error& failure) {
    count_->under_way.fetch_sub(1);
    return Error{"no thread for the call on the path", failure.what()};
  }
  return Unit{};
}

std::size_t NamedPathCalls::under_way() const {
  return count_->under_way.load();
}

}  // namespace korvel
