#include <ucontext.h>

#include <cstdint>
#include <utility>

#include "platform/address_sanitizer.h"
#include "platform/stack_memory.h"
#include "platform/stack_switch.h"

namespace korvel::platform {
namespace {

// The address sanitizer keeps one stack per thread in mind; told of each switch, it checks the
// stack the code really runs on. `keep` holds the side switched away from for its return; null
// when that side never runs again.
void announce_switch([[maybe_unused]] void** keep, [[maybe_unused]] const void* bottom,
                     [[maybe_unused]] std::size_t size) {
#if KORVEL_ADDRESS_SANITIZER
  __sanitizer_start_switch_fiber(keep, bottom, size);
#endif
}

// On the stack switched to; learns the bounds of the stack it came from when asked.
void switch_done([[maybe_unused]] void* kept, [[maybe_unused]] const void** from_bottom = nullptr,
                 [[maybe_unused]] std::size_t* from_size = nullptr) {
#if KORVEL_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(kept, from_bottom, from_size);
#endif
}

}  // namespace

struct SwitchedStack::Body {
  StackMemory stack;
  Entry entry;
  void* argument;
  ucontext_t code{};
  // The context of the thread that resumed the code last, on that thread's stack, and its bounds.
  ucontext_t* resumer = nullptr;
  const void* resumer_bottom = nullptr;
  std::size_t resumer_size = 0;
  bool returned = false;

  // The code's start: makecontext hands over whole ints alone, so the body comes in two halves.
  static void start(unsigned high, unsigned low) {
    auto* body = reinterpret_cast<Body*>((std::uintptr_t{high} << 32) | low);
    switch_done(nullptr, &body->resumer_bottom, &body->resumer_size);
    body->entry(body->argument);
    body->returned = true;
    announce_switch(nullptr, body->resumer_bottom, body->resumer_size);
    ::setcontext(body->resumer);
  }
};

static_assert(sizeof(std::uintptr_t) <= 2 * sizeof(unsigned));

std::optional<SwitchedStack> SwitchedStack::make(std::size_t size, std::size_t room_left,
                                                 Entry entry, void* argument) {
  auto stack = StackMemory::reserve(size, room_left);
  if (!stack) return std::nullopt;
  auto body = std::unique_ptr<Body>(new Body{std::move(*stack), entry, argument});
  if (::getcontext(&body->code) != 0) return std::nullopt;
  body->code.uc_stack.ss_sp = body->stack.bottom();
  body->code.uc_stack.ss_size = body->stack.size();
  body->code.uc_link = nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(body.get());
  ::makecontext(&body->code, reinterpret_cast<void (*)()>(&Body::start), 2,
                static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
  return SwitchedStack(std::move(body));
}

SwitchedStack::SwitchedStack(std::unique_ptr<Body> body) : body_(std::move(body)) {}
SwitchedStack::SwitchedStack(SwitchedStack&& other) noexcept = default;
SwitchedStack& SwitchedStack::operator=(SwitchedStack&& other) noexcept = default;
SwitchedStack::~SwitchedStack() = default;

bool SwitchedStack::resume() {
  Body& body = *body_;
  ucontext_t here;
  body.resumer = &here;
  void* kept = nullptr;
  announce_switch(&kept, body.stack.bottom(), body.stack.size());
  ::swapcontext(&here, &body.code);
  switch_done(kept);
  return body.returned;
}

void SwitchedStack::leave() {
  Body& body = *body_;
  void* kept = nullptr;
  announce_switch(&kept, body.resumer_bottom, body.resumer_size);
  ::swapcontext(&body.code, body.resumer);
  switch_done(kept, &body.resumer_bottom, &body.resumer_size);
}

}  // namespace korvel::platform
