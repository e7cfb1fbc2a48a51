#include "app/connection/context_threads.h"

namespace korvel::app::conn {

void run_to_its_stop(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      // A handler that failed (memory that ran out) loses its own work; the others go on.
    }
  }
}

ContextThreads::ContextThreads(unsigned count)
    : io_(static_cast<int>(count)), guard_(io_.get_executor()) {
  threads_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run_to_its_stop(io_); });
  } catch (...) {
    stop();
    join();
    throw;
  }
}

ContextThreads::~ContextThreads() {
  stop();
  join();
}

void ContextThreads::stop() {
  io_.stop();
}

void ContextThreads::join() {
  guard_.reset();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace korvel::app::conn
