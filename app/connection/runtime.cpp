#include "app/connection/runtime.h"

#include "app/connection/context_threads.h"
#include "app/connection/tunnel_dialer.h"
#include "app/waits/task_wait.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>

namespace korvel::app::conn {

namespace asio = boost::asio;

struct ConnectionRuntime::Impl {
  explicit Impl(WaitScope& application) : own_work(application, application_closing_error()) {}
  WaitScope own_work;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  ContextThreads blocking{2};
  ContextThreads key_derivation{1};
  ContextThreads diagnostics{1};
  TunnelDialer tunnel{io.get_executor(), nullptr};
  std::mutex ran_out_lock;
  TaskCondition ran_out_signal;
  bool ran_out = false;
  std::thread thread{[this] {
    run_to_its_stop(io);
    std::lock_guard lock(ran_out_lock);
    ran_out = true;
    ran_out_signal.notify_all();
  }};
  bool stopped = false;
};

ConnectionRuntime::ConnectionRuntime(WaitScope& application)
    : impl_(std::make_unique<Impl>(application)) {}

ConnectionRuntime::~ConnectionRuntime() {
  stop();
}

void ConnectionRuntime::drain_and_stop(std::chrono::steady_clock::duration limit) {
  if (impl_->stopped) return;
  asio::post(impl_->io, [impl = impl_.get()] { impl->tunnel.release(); });
  impl_->guard.reset();
  {
    std::unique_lock lock(impl_->ran_out_lock);
    // The application's scope has ended by now: this wait is ended by its limit alone.
    impl_->ran_out_signal.wait_until(
        lock, TaskClock::now() + limit, [this] { return impl_->ran_out; }, nullptr);
  }
  stop();
}

void ConnectionRuntime::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  // The runtime's own waits end before the threads they hold are joined.
  impl_->own_work.end();
  impl_->guard.reset();
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  for (ContextThreads* pool : {&impl_->blocking, &impl_->key_derivation, &impl_->diagnostics}) {
    pool->stop();
    pool->join();
  }
}

asio::any_io_executor ConnectionRuntime::executor() const {
  return impl_->io.get_executor();
}

TunnelDialer& ConnectionRuntime::tunnel_dialer() const {
  return impl_->tunnel;
}

asio::any_io_executor ConnectionRuntime::blocking_executor() const {
  return impl_->blocking.get_executor();
}

asio::any_io_executor ConnectionRuntime::key_derivation_executor() const {
  return impl_->key_derivation.get_executor();
}

void ConnectionRuntime::post_diagnostics(std::function<void(WaitScope& own_work)> work) const {
  asio::post(impl_->diagnostics.get_executor(),
             [impl = impl_.get(), work = std::move(work)] { work(impl->own_work); });
}

}  // namespace korvel::app::conn
