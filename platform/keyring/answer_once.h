#pragma once

// A keyring call's answer, given once whichever of its causes comes first (the store's answer,
// the deadline, the stop): the first reaches the caller's callback, and every later one is
// dropped. Each body of the keyring answers its calls through it.

#include <functional>
#include <mutex>
#include <utility>

namespace korvel::platform {

template <class Answer>
class AnswerOnce {
 public:
  explicit AnswerOnce(std::function<void(Answer)> answered) : answered_(std::move(answered)) {}

  void give(Answer answer) {
    std::function<void(Answer)> answered;
    {
      std::lock_guard lock(mutex_);
      if (!answered_) return;
      answered = std::move(answered_);
      answered_ = nullptr;
    }
    answered(std::move(answer));
  }

 private:
  std::mutex mutex_;
  std::function<void(Answer)> answered_;
};

}  // namespace korvel::platform
