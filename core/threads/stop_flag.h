#pragma once

// A stop that a call which can only block looks at, and that its owner requests: a call that sees
// it ends as soon as it can, with an error, and starts nothing more. Copies share one flag, so the
// owner keeps one and hands the others out; a stop made by default is never requested, so a call
// made where nothing ever stops it needs nothing of it.

#include <atomic>
#include <memory>

namespace korvel {

class StopFlag {
 public:
  StopFlag() = default;
  // A stop whose `request` reaches every copy.
  static StopFlag shared_flag() {
    StopFlag stop;
    stop.flag_ = std::make_shared<std::atomic<bool>>(false);
    return stop;
  }

  void request() const {
    if (flag_) flag_->store(true);
  }
  bool requested() const { return flag_ && flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace korvel
