#pragma once

// Tells the HTTP transfers it is handed to stop: each one under way ends within about a second
// with an error, and none starts any more. Copies share one flag; a stop made by default is never
// requested, so a program that never stops its transfers needs nothing of it.

#include <atomic>
#include <memory>

namespace korvel::http {

class TransferStop {
 public:
  TransferStop() = default;
  // A stop whose `request` reaches every copy.
  static TransferStop shared_flag() {
    TransferStop stop;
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

}  // namespace korvel::http
