#pragma once

// An io_context run by threads of its own, in place of asio::thread_pool: when one of its threads
// cannot be started, those already started are stopped before the failure reaches the caller
// (asio::thread_pool joins them while they still wait for work, which they do for ever).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace korvel::app::conn {

// Runs `io` until it is stopped or runs out of work; a handler's exception ends that handler
// alone.
void run_to_its_stop(boost::asio::io_context& io);

class ContextThreads {
 public:
  // Throws std::system_error when a thread cannot be had; then none runs.
  explicit ContextThreads(unsigned count);
  // Stops the threads; what is still queued is dropped.
  ~ContextThreads();
  ContextThreads(const ContextThreads&) = delete;
  ContextThreads& operator=(const ContextThreads&) = delete;

  boost::asio::io_context::executor_type get_executor() { return io_.get_executor(); }
  // What still runs or is queued is dropped once its handler returns.
  void stop();
  // Lets what was posted run to its end (and what that posts), then joins the threads.
  void join();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace korvel::app::conn
