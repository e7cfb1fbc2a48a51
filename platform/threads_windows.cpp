#include <process.h>
#include <windows.h>

#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "core/files/os_error.h"
#include "core/files/os_error_windows.h"
#include "platform/threads.h"

namespace korvel::platform {
namespace {

// The name's first bytes, as the Linux body keeps; Windows keeps a longer one, but the contract
// names one length for both.
constexpr std::size_t kNameBytes = 15;

struct Start {
  std::wstring name;
  std::function<void()> body;
};

std::wstring wide_of(const std::string& name) {
  // Thread names are the program's own ASCII words; any other byte is shown as '?'.
  std::wstring wide;
  for (unsigned char c : name) wide.push_back(c < 0x80 ? static_cast<wchar_t>(c) : L'?');
  return wide;
}

// SetThreadDescription came with Windows 10 1607 and is looked up when the thread starts: a
// system without it runs the thread unnamed.
void name_this_thread(const std::wstring& name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (describe) (void)describe(::GetCurrentThread(), name.c_str());
}

unsigned __stdcall run_started(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  name_this_thread(start->name);
  try {
    start->body();
  } catch (...) {
    std::terminate();
  }
  return 0;
}

}  // namespace

struct NamedThread::Body {
  HANDLE thread = nullptr;
  bool joined = false;
  ~Body() {
    if (thread) ::CloseHandle(thread);
  }
};

// _beginthreadex, so that the C runtime's per-thread state is set up and freed; the stack size is
// what the thread reserves (STACK_SIZE_PARAM_IS_A_RESERVATION), committed as it is used, as a
// Linux thread's stack is.
Result<NamedThread> NamedThread::start(std::string name, std::size_t stack_bytes,
                                       std::function<void()> body) {
  // _beginthreadex takes the size as 32 bits: a larger one would be cut to a smaller stack than
  // asked (or the default one), which the body could overflow. No such stack can be had anyway.
  if (stack_bytes > std::numeric_limits<unsigned>::max()) {
    return make_error(
        files::os_error_text(files::SystemError(ERROR_NOT_ENOUGH_MEMORY, std::system_category())));
  }
  if (name.size() > kNameBytes) name.resize(kNameBytes);
  auto start = std::make_unique<Start>(Start{wide_of(name), std::move(body)});
  auto made = std::make_unique<Body>();
  const std::uintptr_t thread =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_started, start.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return make_error(files::os_error_text(files::last_system_error()));
  made->thread = reinterpret_cast<HANDLE>(thread);
  // The thread owns its start from here on.
  (void)start.release();
  return NamedThread(std::move(made));
}

NamedThread::NamedThread(std::unique_ptr<Body> body) : body_(std::move(body)) {}
NamedThread::NamedThread(NamedThread&& other) noexcept = default;

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    join();
    body_ = std::move(other.body_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  join();
}

void NamedThread::join() {
  if (!body_ || body_->joined) return;
  (void)::WaitForSingleObject(body_->thread, INFINITE);
  body_->joined = true;
}

// The kernel's and the user's time of the thread, in 100 ns; the cycle counts would be finer
// but are no time.
std::chrono::nanoseconds this_thread_work_time() {
  FILETIME created{};
  FILETIME ended{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &ended, &kernel, &user)) {
    return std::chrono::nanoseconds(0);
  }
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

}  // namespace korvel::platform
