#include "app/lifetime/end_deadline.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "app/log/app_log.h"
#include "platform/standard_error_now.h"

namespace korvel::app {

namespace {

// The line goes out only if standard error takes it at once: a reader that does not read (a full
// pipe) holds nothing here. A line below the pipe's atomic size is taken whole or not at all.
void tell_standard_error(std::string line) {
  if (line.size() > 512) line.resize(512);
  platform::write_standard_error_now(line);
}

}  // namespace

EndDeadline::EndDeadline(std::chrono::milliseconds grace) : grace_(grace) {}

EndDeadline::~EndDeadline() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void EndDeadline::begin(std::string_view cause, int status) {
  std::lock_guard lock(mutex_);
  if (begun_ || done_) return;
  begun_ = true;
  cause_ = cause;
  status_ = status;
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // No thread for the watch (a start at the edge of its memory): the end runs unwatched.
  }
}

bool EndDeadline::begun() {
  std::lock_guard lock(mutex_);
  return begun_;
}

void EndDeadline::step(std::string_view name) {
  std::lock_guard lock(mutex_);
  step_ = name;
}

void EndDeadline::leave_with(std::function<void()> last_words) {
  // Waits for last words under way: the program ends within their bound anyway.
  std::lock_guard lock(last_words_mutex_);
  last_words_ = std::move(last_words);
}

void EndDeadline::clean_up_with(std::function<LeftOver()> clean_up) {
  std::lock_guard lock(last_words_mutex_);
  clean_up_ = std::move(clean_up);
}

void EndDeadline::remove_at_end(std::function<void()> removal) {
  std::lock_guard lock(last_words_mutex_);
  removals_.push_back(std::move(removal));
}

void EndDeadline::remove_what_the_run_made() {
  for (auto removal = removals_.rbegin(); removal != removals_.rend(); ++removal) (*removal)();
}

bool EndDeadline::first_to_leave() {
  return !leaving_.exchange(true);
}

void EndDeadline::wait_for_the_first_to_leave(int status) {
  // The first ends the process within its bounds; this one's own end is the backstop.
  std::mutex mutex;
  TaskCondition never;
  std::unique_lock lock(mutex);
  never.wait_until(
      lock, TaskClock::now() + kLastWordsLimit * 2, [] { return false; }, nullptr);
  std::_Exit(status);
}

void EndDeadline::end_at_once(std::string words, int status, std::string words_if_left) {
  if (!first_to_leave()) wait_for_the_first_to_leave(status);
  if (words_if_left.empty()) words_if_left = words;
  struct Done {
    std::mutex mutex;
    TaskCondition done;
    bool removed = false;
  };
  const auto deadline = TaskClock::now() + kLastWordsLimit;
  try {
    auto done = std::make_shared<Done>();
    // Let go past the bound, as the last words are: a removal held in the kernel holds no end.
    std::thread([this, done, words, words_if_left] {
      {
        std::lock_guard lock(last_words_mutex_);
        bool removed = true;
        try {
          remove_what_the_run_made();
        } catch (const std::bad_alloc&) {
          // No memory for a removal: the rest is left for the next start, and said so.
          removed = false;
        }
        const std::string& said = removed ? words : words_if_left;
        tell_standard_error("korvel_app: " + said + "\n");
        std::lock_guard logged(mutex_);
        if (log_) {
          log_->log(LogLevel::warn, "korvel_app_lib::lifetime", said);
          (void)log_->written_within(kLastWordsLimit, nullptr);
        }
      }
      {
        std::lock_guard lock(done->mutex);
        done->removed = true;
      }
      done->done.notify_all();
    }).detach();
    std::unique_lock lock(done->mutex);
    done->done.wait_until(
        lock, deadline, [&] { return done->removed; }, nullptr);
  } catch (const std::system_error&) {
    // No thread for the removal: the program ends without it, in words still.
    tell_standard_error("korvel_app: " + words_if_left + "\n");
  } catch (const std::bad_alloc&) {
    tell_standard_error("korvel_app: " + words_if_left + "\n");
  }
  std::_Exit(status);
}

EndDeadline::LogAttached EndDeadline::attach_log(AppLog& log) {
  std::lock_guard lock(mutex_);
  log_ = &log;
  return LogAttached(*this);
}

EndDeadline::LogAttached::~LogAttached() {
  std::lock_guard lock(owner_.mutex_);
  owner_.log_ = nullptr;
}

void EndDeadline::watch() {
  const auto deadline = TaskClock::now() + grace_;
  std::unique_lock lock(mutex_);
  for (;;) {
    try {
      if (finished_.wait_until(
              lock, deadline, [&] { return done_; }, nullptr))
        return;
      break;
    } catch (const std::bad_alloc&) {
      // No memory left for the wait's own record (an end under a spent address space, which the
      // end itself gives back): asked again until the end is done or its deadline has passed.
      if (done_) return;
      if (TaskClock::now() >= deadline) break;
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
  }
  lock.unlock();
  leave();
}

void EndDeadline::leave() {
  if (!first_to_leave()) {
    std::unique_lock lock(mutex_);
    const int status = status_;
    lock.unlock();
    wait_for_the_first_to_leave(status);
  }
  std::string line;
  int status = 0;
  {
    std::lock_guard lock(mutex_);
    line = "the end (" + std::string(cause_) + ") did not finish within " +
           std::to_string(grace_.count()) + " ms: " + std::string(step_) +
           " held it; the program ends without it";
    if (log_) log_->log(LogLevel::warn, "korvel_app_lib::lifetime", line);
    status = status_;
  }
  tell_standard_error("korvel_app: " + line + "\n");
  // The last words and the log's writing of the line, each let go past its bound; what they
  // touch lives until the process ends, as this object's end waits for this thread.
  struct Said {
    std::mutex mutex;
    TaskCondition done;
    bool said = false;
    std::optional<int> status;
  };
  auto said = std::make_shared<Said>();
  const auto deadline = TaskClock::now() + kLastWordsLimit;
  try {
    std::thread([this, said] {
      std::optional<int> other_status;
      {
        std::lock_guard lock(last_words_mutex_);
        if (last_words_) last_words_();
        remove_what_the_run_made();
        if (clean_up_) {
          LeftOver left = clean_up_();
          if (left.status) {
            other_status = left.status;
            tell_standard_error("korvel_app: " + left.words + "\n");
            std::lock_guard logged(mutex_);
            if (log_) log_->log(LogLevel::warn, "korvel_app_lib::lifetime", left.words);
          }
        }
        std::lock_guard logged(mutex_);
        if (log_) (void)log_->written_within(kLastWordsLimit, nullptr);
      }
      {
        std::lock_guard lock(said->mutex);
        said->said = true;
        said->status = other_status;
      }
      said->done.notify_all();
    }).detach();
    std::unique_lock lock(said->mutex);
    said->done.wait_until(
        lock, deadline, [&] { return said->said; }, nullptr);
    if (said->status) status = *said->status;
  } catch (const std::system_error&) {
    // No thread for them: the program ends without its last words.
  }
  std::_Exit(status);
}

}  // namespace korvel::app
