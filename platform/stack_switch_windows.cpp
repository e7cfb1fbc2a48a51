#include <windows.h>

#include <utility>

#include "platform/stack_switch.h"

namespace korvel::platform {

// The switch is the system's own: a fiber, whose stack the system reserves at the size asked and
// commits as it is used (with a guard page below what is committed), and whose switch saves what
// the Windows x64 calling convention keeps (the non-volatile registers, the floating-point state
// with FIBER_FLAG_FLOAT_SWITCH, the stack bounds of the thread's information block that
// exceptions and stack probes read). A hand-made switch would have to keep those bounds right
// itself. A thread that resumes code is made a fiber first, once, and stays one: a thread's
// first fiber is the thread itself, and nothing else is changed by it. The address sanitizer
// is not told of the switches: it does not run on this system's builds.
struct SwitchedStack::Body {
  Entry entry;
  void* argument;
  LPVOID fiber = nullptr;
  // The fiber of the thread that resumed the code last.
  LPVOID resumer = nullptr;
  bool returned = false;

  ~Body() {
    if (fiber) ::DeleteFiber(fiber);
  }

  static void WINAPI start(void* argument) {
    auto* body = static_cast<Body*>(argument);
    body->entry(body->argument);
    body->returned = true;
    // A fiber's start never returns (that would end its thread): it goes back for good.
    ::SwitchToFiber(body->resumer);
  }
};

namespace {

// Whether `room` bytes of address space are free now: reserved and given back at once.
bool address_space_free(std::size_t room) {
  void* probe = ::VirtualAlloc(nullptr, room, MEM_RESERVE, PAGE_NOACCESS);
  if (probe == nullptr) return false;
  ::VirtualFree(probe, 0, MEM_RELEASE);
  return true;
}

// The calling thread's fiber, the thread made one when it is not yet.
LPVOID this_threads_fiber() {
  if (::IsThreadAFiber()) return ::GetCurrentFiber();
  return ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
}

}  // namespace

std::optional<SwitchedStack> SwitchedStack::make(std::size_t size, std::size_t room_left,
                                                 Entry entry, void* argument) {
  if (!address_space_free(size + room_left)) return std::nullopt;
  auto body = std::unique_ptr<Body>(new Body{entry, argument});
  body->fiber = ::CreateFiberEx(0, size, FIBER_FLAG_FLOAT_SWITCH, &Body::start, body.get());
  if (body->fiber == nullptr) return std::nullopt;
  return SwitchedStack(std::move(body));
}

SwitchedStack::SwitchedStack(std::unique_ptr<Body> body) : body_(std::move(body)) {}
SwitchedStack::SwitchedStack(SwitchedStack&& other) noexcept = default;
SwitchedStack& SwitchedStack::operator=(SwitchedStack&& other) noexcept = default;
SwitchedStack::~SwitchedStack() = default;

bool SwitchedStack::resume() {
  Body& body = *body_;
  body.resumer = this_threads_fiber();
  // A thread the system cannot make a fiber cannot run the code: it is left as it was.
  if (body.resumer == nullptr) return false;
  ::SwitchToFiber(body.fiber);
  return body.returned;
}

void SwitchedStack::leave() {
  ::SwitchToFiber(body_->resumer);
}

}  // namespace korvel::platform
