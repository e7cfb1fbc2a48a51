#include "app/waits/wait_scope.h"

#include <utility>

namespace korvel::app {

struct WaitScope::Core {
  explicit Core(std::string text) : own_text(std::move(text)) {}
  const std::string own_text;
  const std::shared_ptr<scoping::Ending<std::string>> ending = scoping::Ending<std::string>::make();
  // The scope this one is inside, if any.
  std::weak_ptr<Core> outer;
};

WaitScope::WaitScope(std::string end_text) : core_(std::make_shared<Core>(std::move(end_text))) {}

WaitScope::WaitScope(WaitScope& outer, std::string end_text) : WaitScope(std::move(end_text)) {
  core_->outer = outer.core_;
  outer_ = follow(outer);
}

WaitScope::~WaitScope() {
  outer_ = Watch{};
  end();
}

void WaitScope::end_core(const std::shared_ptr<Core>& core, const std::string& text) {
  core->ending->end(text);
}

void WaitScope::end() {
  end_core(core_, core_->own_text);
}

bool WaitScope::ended() const {
  return core_->ending->ended();
}

bool WaitScope::ending() const {
  for (std::shared_ptr<Core> core = core_; core; core = core->outer.lock()) {
    if (core->ending->ended()) return true;
  }
  return false;
}

std::optional<std::string> WaitScope::end_text() const {
  return core_->ending->why();
}

WaitScope::Watch WaitScope::on_end(std::function<void()> on_end) {
  return core_->ending->on_end(std::move(on_end));
}

WaitScope::Watch WaitScope::follow(WaitScope& other) {
  return other.on_end(
      [inner = std::weak_ptr<Core>(core_), outer = std::weak_ptr<Core>(other.core_)] {
        auto ending = inner.lock();
        auto from = outer.lock();
        if (!ending || !from) return;
        if (auto text = from->ending->why()) end_core(ending, *text);
      });
}

}  // namespace korvel::app
