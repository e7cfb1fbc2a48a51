#pragma once

// A stand-in for a file system or a peer that answers only when the test lets it: calls pass the
// gate once it is released. Bounded, so that a fault fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvel::test_support {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }
};

}  // namespace korvel::test_support
