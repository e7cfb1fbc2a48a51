#include "app/lifetime/end_deadline.h"

#include <cstdlib>
#include <memory>
#include <string>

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
  std::unique_lock lock(mutex_);
  if (finished_.wait_until(
          lock, TaskClock::now() + grace_, [&] { return done_; }, nullptr)) {
    return;
  }
  lock.unlock();
  leave();
}

void EndDeadline::leave() {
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
