#pragma once

// The one pending operation of a kind (a set-up waiting for a browser, say): holding a new one,
// or cancelling, drops the one held before, and dropping it stops it.

#include <memory>
#include <mutex>

namespace korvel::app {

// Stops its operation when dropped.
class StopOnDrop {
 public:
  virtual ~StopOnDrop() = default;
};

class PendingSlot {
 public:
  // Stops the operation held before, then holds `handle`.
  void replace(std::unique_ptr<StopOnDrop> handle) {
    std::unique_ptr<StopOnDrop> earlier;
    std::lock_guard lock(mutex_);
    earlier = std::move(handle_);
    handle_ = std::move(handle);
  }
  // Stops the pending operation, if any, and leaves the slot empty.
  void cancel() {
    std::unique_ptr<StopOnDrop> taken;
    std::lock_guard lock(mutex_);
    taken = std::move(handle_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<StopOnDrop> handle_;
};

}  // namespace korvel::app
