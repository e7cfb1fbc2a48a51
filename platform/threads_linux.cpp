/*
 * Starts a named pthread with a chosen stack size and joins it once. The launching side packs name
 * and body into one heap block, which the new thread takes over, names itself from and then runs.
 * The handle sits behind a pointer, so a moved-from object holds none.
 */
#include <pthread.h>
#include <time.h>

#include <exception>
#include <utility>

#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "platform/threads.h"

namespace korvel::platform {
namespace {

// The longest name the system keeps for a thread, without its terminating zero.
constexpr std::size_t kNameBytes = 15;

struct Start {
  std::string name;
  std::function<void()> body;
};

// Takes ownership of the block first, so name and body live until the body has returned.
void* run_started(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  (void)::pthread_setname_np(::pthread_self(), start->name.c_str());
  try {
    start->body();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

}  // namespace

struct NamedThread::Body {
  pthread_t thread{};
  bool joined = false;
};

Result<NamedThread> NamedThread::start(std::string name, std::size_t stack_bytes,
                                       std::function<void()> body) {
  // The system refuses a longer name instead of cutting it: a 20-byte name keeps its first 15
  // bytes here.
  if (name.size() > kNameBytes) name.resize(kNameBytes);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_attr_t attributes;
  if (const int failed = ::pthread_attr_init(&attributes); failed != 0) {
    return make_error(files::os_error_text(failed));
  }
  int failed = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  auto made = std::make_unique<Body>();
  // Only lent by get(): when no thread is made, the block is still freed here.
  if (failed == 0) failed = ::pthread_create(&made->thread, &attributes, run_started, start.get());
  ::pthread_attr_destroy(&attributes);
  if (failed != 0) return make_error(files::os_error_text(failed));
  // The thread owns its start from here on.
  (void)start.release();
  return NamedThread(std::move(made));
}

NamedThread::NamedThread(std::unique_ptr<Body> body) : body_(std::move(body)) {}
NamedThread::NamedThread(NamedThread&& other) noexcept = default;

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far is waited for before its handle is dropped.
    join();
    body_ = std::move(other.body_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  join();
}

void NamedThread::join() {
  // Null after a move; joining a pthread twice is undefined, hence the flag.
  if (!body_ || body_->joined) return;
  ::pthread_join(body_->thread, nullptr);
  body_->joined = true;
}

std::chrono::nanoseconds this_thread_work_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace korvel::platform
