#include "platform/local_boundary/hand_over.h"

// Winsock before <windows.h> (the owner door's listing brings it in).
#include <winsock2.h>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/files/account.h"
#include "core/files/account_windows.h"
#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/local_boundary/socket_diag_windows.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/local_boundary/socket_rule.h"

namespace korvel::platform::local_boundary {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe has no readiness to wait on: it is looked at between waits of this.
constexpr DWORD kLookMs = 20;
// How long a send on an accepted start's channel may wait for the start to take it.
constexpr std::chrono::milliseconds kAcceptedSendLimit{5000};
constexpr DWORD kBufferBytes = 64 * 1024;

struct LocalMemory {
  void* memory = nullptr;
  ~LocalMemory() {
    if (memory) ::LocalFree(memory);
  }
};

std::wstring wide_of(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
  }
  return wide;
}

// This account's SID as text; empty when it cannot be had.
std::wstring this_account_sid_text() {
  const PSID sid = files::AccountBody::sid(files::this_account());
  return sid == nullptr ? std::wstring() : wide_of(files::sid_text(sid));
}

// The pipe of `socket_file`: named for this account's SID, this logon session and the channel's
// file name (which names the display), so that two accounts, or two sessions of one, never meet
// at one name, and a name another account took first is known as taken, never shared.
std::wstring pipe_name_of(const std::filesystem::path& socket_file) {
  const std::wstring sid = this_account_sid_text();
  DWORD session = 0;
  if (sid.empty() || !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return {};
  std::wstring channel = socket_file.filename().wstring();
  // A backslash is the one character a pipe's name may not hold.
  std::replace(channel.begin(), channel.end(), L'\\', L'_');
  return L"\\\\.\\pipe\\korvel." + sid + L"." + std::to_wstring(session) + L"." + channel;
}

// An event for one overlapped step at a time.
files::UniqueFd manual_event() {
  return files::own_win_handle(
      ::CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS));
}

DWORD milliseconds_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// The program file of `process`, and this program's own; empty when it cannot be read.
std::wstring program_of(HANDLE process) {
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  if (!::QueryFullProcessImageNameW(process, 0, path, &size)) return {};
  return std::wstring(path, size);
}

std::wstring this_program() {
  wchar_t path[MAX_PATH * 4];
  const DWORD size = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (size == 0 || size >= std::size(path)) return {};
  return std::wstring(path, size);
}

bool same_program(const std::wstring& one, const std::wstring& other) {
  return !one.empty() &&
         ::CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

std::string narrow_of(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
  }
  return text;
}

// The process at the other end runs as this account, and (for the start's check of the instance)
// is this program: its program file is this one's.
Status<> check_other_end(DWORD process, bool same_program_too) {
  auto account = account_of_process(process);
  if (!account) {
    return Error{"the account of the program at the other end of the pipe cannot be read",
                 account.error().message};
  }
  if (!socket_owner_passes(SocketUse::hand_over, *account)) {
    return Error{"the program holding the pipe runs as another account, " + account_text(*account)};
  }
  if (!same_program_too) return Unit{};
  const files::UniqueFd opened =
      files::own_win_handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  const std::wstring theirs = opened.valid() ? program_of(files::win_handle_of(opened)) : L"";
  if (!same_program(theirs, this_program())) {
    return Error{"the pipe is held by a program that is not this one" +
                 (theirs.empty() ? std::string() : " (" + narrow_of(theirs) + ")")};
  }
  return Unit{};
}

// One overlapped step on `pipe`, waited for until `until`: cancelled, and waited for to its end,
// when the time passes first, so that nothing of it is left running on memory that goes.
struct StepResult {
  bool done = false;
  DWORD moved = 0;
  DWORD error = ERROR_SUCCESS;
};

template <class Start>
StepResult overlapped_step(HANDLE pipe, HANDLE event, Clock::time_point until, Start start) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  (void)::ResetEvent(event);
  StepResult result;
  if (start(&overlapped)) {
    result.done = ::GetOverlappedResult(pipe, &overlapped, &result.moved, FALSE) != 0;
    return result;
  }
  result.error = ::GetLastError();
  if (result.error != ERROR_IO_PENDING) return result;
  if (::WaitForSingleObject(event, milliseconds_until(until)) != WAIT_OBJECT_0) {
    (void)::CancelIoEx(pipe, &overlapped);
  }
  result.done = ::GetOverlappedResult(pipe, &overlapped, &result.moved, TRUE) != 0;
  result.error = result.done ? ERROR_SUCCESS : ::GetLastError();
  return result;
}

// The access list of the pipe: this account alone, protected from what its folder would give.
bool this_account_alone(LocalMemory& descriptor) {
  const std::wstring sid = this_account_sid_text();
  if (sid.empty()) return false;
  const std::wstring text = L"D:P(A;;GA;;;" + sid + L")";
  return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
             text.c_str(), SDDL_REVISION_1,
             reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory), nullptr) != 0;
}

// One more instance of the pipe, for the next start; the first one refuses a name that exists
// (another instance's, or another account's taken first).
files::UniqueFd make_instance(const std::wstring& name, PSECURITY_DESCRIPTOR descriptor,
                              bool first) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  return files::own_win_handle(::CreateNamedPipeW(
      name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &attributes));
}

// The listener's claim on its pipe's name, held as long as it listens: a named event of the
// session's, of this account alone, made only where none is. FILE_FLAG_FIRST_PIPE_INSTANCE refuses
// a pipe's name taken first on Windows, but a system that does not (Wine 8 makes the instance
// beside the other's) would let two listeners share it; the claim refuses the second on every
// system, whoever holds the first. None when it is held already or cannot be made.
files::UniqueFd claim_name(const std::wstring& pipe_name, PSECURITY_DESCRIPTOR descriptor) {
  const std::wstring prefix = L"\\\\.\\pipe\\";
  const std::wstring name = L"Local\\" + pipe_name.substr(prefix.size());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  files::UniqueFd claim = files::own_win_handle(
      ::CreateEventExW(&attributes, name.c_str(), CREATE_EVENT_MANUAL_RESET, SYNCHRONIZE));
  if (claim.valid() && ::GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return claim;
}

}  // namespace

struct InstanceChannel::Ends {
  files::UniqueFd pipe;  // closed once the receiving stopped
  files::UniqueFd event;
  std::chrono::milliseconds send_limit;
  std::string held;  // what was read from the pipe as the receiving stopped, still to be taken
};

// The instance of the pipe a start connects to next, the connect under way on it, and the event
// that ends the listening.
struct InstanceListener::Ends {
  std::wstring name;
  LocalMemory descriptor;
  files::UniqueFd claim;
  files::UniqueFd instance;
  files::UniqueFd connected;
  files::UniqueFd shut;
  OVERLAPPED overlapped{};
  bool pending = false;
  bool start_there = false;

  ~Ends() { drop_pending(); }

  void drop_pending() {
    if (!pending) return;
    DWORD ignored = 0;
    (void)::CancelIoEx(files::win_handle_of(instance), &overlapped);
    (void)::GetOverlappedResult(files::win_handle_of(instance), &overlapped, &ignored, TRUE);
    pending = false;
  }

  // Starts the connect on the instance: a start may already be there.
  void listen() {
    if (pending || start_there) return;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = files::win_handle_of(connected);
    (void)::ResetEvent(overlapped.hEvent);
    if (::ConnectNamedPipe(files::win_handle_of(instance), &overlapped)) {
      start_there = true;
      return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) start_there = true;
    if (error == ERROR_IO_PENDING) pending = true;
  }
};

struct InstanceChannelBody {
  static InstanceListener claimed_elsewhere() {
    InstanceListener listener;
    listener.claimed_elsewhere_ = true;
    return listener;
  }
  static InstanceChannel channel_of(files::UniqueFd pipe, std::chrono::milliseconds send_limit) {
    InstanceChannel channel;
    files::UniqueFd event = manual_event();
    if (pipe.valid() && event.valid()) {
      channel.ends_.reset(
          new InstanceChannel::Ends{std::move(pipe), std::move(event), send_limit, {}});
    }
    return channel;
  }
  // The listener on the first instance of the pipe `name`: a name taken (a running instance's,
  // or another account's that came first) is never shared.
  static InstanceListener listener_at(const std::wstring& name) {
    auto ends = std::make_unique<InstanceListener::Ends>();
    ends->name = name;
    if (ends->name.empty() || !this_account_alone(ends->descriptor)) return {};
    // Another start made the claim first (it is becoming the instance, or is it), or a program
    // holds the pipe's name: this start hands over again rather than running beside it.
    ends->claim = claim_name(ends->name, ends->descriptor.memory);
    if (!ends->claim.valid()) return claimed_elsewhere();
    ends->instance = make_instance(ends->name, ends->descriptor.memory, true);
    if (!ends->instance.valid()) return claimed_elsewhere();
    ends->connected = manual_event();
    ends->shut = manual_event();
    if (!ends->connected.valid() || !ends->shut.valid()) return {};

    InstanceListener listener;
    listener.ends_ = std::move(ends);
    return listener;
  }
};

InstanceChannel::InstanceChannel() = default;
InstanceChannel::InstanceChannel(InstanceChannel&&) noexcept = default;
InstanceChannel& InstanceChannel::operator=(InstanceChannel&&) noexcept = default;
InstanceChannel::~InstanceChannel() = default;

// Bytes waiting or the other end gone, looked at between short waits up to `limit`.
bool InstanceChannel::readable_within(std::chrono::milliseconds limit) const {
  if (!ends_) return false;
  if (!ends_->held.empty() || !ends_->pipe.valid()) return true;
  const HANDLE pipe = files::win_handle_of(ends_->pipe);
  const auto until = Clock::now() + limit;
  for (;;) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting != 0) {
      return true;
    }
    const DWORD left = milliseconds_until(until);
    if (left == 0) return false;
    ::Sleep(std::min(left, kLookMs));
  }
}

Result<std::size_t> InstanceChannel::send_some(std::string_view bytes) const {
  if (!ends_ || !ends_->pipe.valid()) return make_error(files::os_error_text(ERROR_INVALID_HANDLE));
  const HANDLE pipe = files::win_handle_of(ends_->pipe);
  const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kBufferBytes));
  const StepResult sent =
      overlapped_step(pipe, files::win_handle_of(ends_->event), Clock::now() + ends_->send_limit,
                      [&](OVERLAPPED* overlapped) {
                        return ::WriteFile(pipe, bytes.data(), size, nullptr, overlapped) != 0;
                      });
  if (!sent.done && sent.moved == 0) return make_error(files::os_error_text(sent.error));
  return static_cast<std::size_t>(sent.moved);
}

std::optional<std::int64_t> InstanceChannel::peer_process() const {
  // A pipe's peers are of this session alone (its name holds the session): no display tells
  // two of them apart.
  return std::nullopt;
}

Result<std::optional<std::size_t>> InstanceChannel::receive_some(std::span<char> into) const {
  if (!ends_) return make_error(files::os_error_text(ERROR_INVALID_HANDLE));
  if (!ends_->held.empty()) {
    const std::size_t size = std::min(into.size(), ends_->held.size());
    std::copy_n(ends_->held.begin(), size, into.begin());
    ends_->held.erase(0, size);
    return std::optional<std::size_t>(size);
  }
  if (!ends_->pipe.valid()) return std::optional<std::size_t>(0);
  const HANDLE pipe = files::win_handle_of(ends_->pipe);
  DWORD waiting = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      return std::optional<std::size_t>(0);
    }
    return make_error(files::os_error_text(error));
  }
  if (waiting == 0) return std::optional<std::size_t>();
  // What waits is read at once: the step never waits.
  const auto size = static_cast<DWORD>(std::min<std::size_t>({into.size(), waiting, MAXDWORD}));
  const StepResult got = overlapped_step(
      pipe, files::win_handle_of(ends_->event), Clock::now(), [&](OVERLAPPED* overlapped) {
        return ::ReadFile(pipe, into.data(), size, nullptr, overlapped) != 0;
      });
  if (!got.done) {
    if (got.error == ERROR_BROKEN_PIPE) return std::optional<std::size_t>(0);
    if (got.error == ERROR_OPERATION_ABORTED) return std::optional<std::size_t>();
    return make_error(files::os_error_text(got.error));
  }
  return std::optional<std::size_t>(static_cast<std::size_t>(got.moved));
}

void InstanceChannel::stop_receiving() {
  if (!ends_ || !ends_->pipe.valid()) return;
  const HANDLE pipe = files::win_handle_of(ends_->pipe);
  // What waits is at most the pipe's buffer: each read takes what the look found, never waiting.
  while (ends_->held.size() < kBufferBytes) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) break;
    char bytes[4096];
    const auto size = static_cast<DWORD>(std::min<std::size_t>(waiting, sizeof bytes));
    const StepResult got = overlapped_step(
        pipe, files::win_handle_of(ends_->event), Clock::now(), [&](OVERLAPPED* overlapped) {
          return ::ReadFile(pipe, bytes, size, nullptr, overlapped) != 0;
        });
    if (!got.done || got.moved == 0) break;
    ends_->held.append(bytes, got.moved);
  }
  // The instance's sends fail from here on, as to a start that is gone.
  ends_->pipe = files::UniqueFd();
}

InstanceListener::InstanceListener() = default;
InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;
InstanceListener& InstanceListener::operator=(InstanceListener&&) noexcept = default;
InstanceListener::~InstanceListener() = default;

bool InstanceListener::start_waiting_within(std::chrono::milliseconds limit) const {
  if (!ends_) return false;
  Ends& ends = *ends_;
  ends.listen();
  if (ends.start_there) return true;
  if (!ends.pending) return false;
  HANDLE watched[2] = {files::win_handle_of(ends.shut), files::win_handle_of(ends.connected)};
  const DWORD woken = ::WaitForMultipleObjects(
      2, watched, FALSE, static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1)));
  if (woken == WAIT_OBJECT_0) return true;
  if (woken != WAIT_OBJECT_0 + 1) return false;
  DWORD ignored = 0;
  ends.pending = false;
  ends.start_there = ::GetOverlappedResult(files::win_handle_of(ends.instance), &ends.overlapped,
                                           &ignored, FALSE) != 0;
  return true;
}

InstanceChannel InstanceListener::accept_own_start() const {
  if (!ends_) return {};
  Ends& ends = *ends_;
  if (::WaitForSingleObject(files::win_handle_of(ends.shut), 0) == WAIT_OBJECT_0) return {};
  if (!ends.start_there) return {};
  // The next start connects to an instance of its own: this one is the start's channel now.
  files::UniqueFd next = make_instance(ends.name, ends.descriptor.memory, false);
  if (!next.valid()) return {};
  files::UniqueFd start = std::move(ends.instance);
  ends.instance = std::move(next);
  ends.start_there = false;
  ULONG process = 0;
  if (!::GetNamedPipeClientProcessId(files::win_handle_of(start), &process) ||
      !check_other_end(process, /*same_program_too=*/false)) {
    // Another account's start (which the access list lets in only if it could take this
    // account's rights anyway) is closed unread.
    return {};
  }
  return InstanceChannelBody::channel_of(std::move(start), kAcceptedSendLimit);
}

void InstanceListener::shut_down() const {
  if (ends_) (void)::SetEvent(files::win_handle_of(ends_->shut));
}

InstanceConnection connect_to_instance(const std::filesystem::path& socket_file,
                                       std::chrono::milliseconds limit) {
  using Kind = InstanceConnection::Kind;
  const std::wstring name = pipe_name_of(socket_file);
  if (name.empty()) return {Kind::nobody, {}, {}};
  const auto until = Clock::now() + limit;
  files::UniqueFd pipe;
  for (;;) {
    // Identification only: the instance may tell who connected, never act as this account.
    pipe = files::own_win_handle(::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {Kind::nobody, {}, {}};
    if (error == ERROR_ACCESS_DENIED) {
      return {Kind::refused,
              {},
              "a pipe of this account's name is held by another account, which this account may "
              "not connect to"};
    }
    if (error != ERROR_PIPE_BUSY) {
      return {Kind::refused, {}, "the pipe cannot be opened: " + files::os_error_text(error)};
    }
    const DWORD left = milliseconds_until(until);
    if (left == 0 || !::WaitNamedPipeW(name.c_str(), left)) return {Kind::no_answer, {}, {}};
  }
  ULONG process = 0;
  if (!::GetNamedPipeServerProcessId(files::win_handle_of(pipe), &process)) {
    return {
        Kind::refused,
        {},
        "the program holding the pipe cannot be told: " + files::os_error_text(::GetLastError())};
  }
  if (auto own = check_other_end(process, /*same_program_too=*/true); !own) {
    return {Kind::refused, {}, own.error().full_text()};
  }
  return {Kind::connected, InstanceChannelBody::channel_of(std::move(pipe), limit), {}};
}

// The claim is the listener's named event, made only where none is: no file to remove.
struct InstanceClaim::Ends {};
InstanceClaim::InstanceClaim() = default;
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;
void InstanceClaim::remove_its_file() const {}

std::shared_ptr<const InstanceClaim> InstanceListener::claim() const {
  return nullptr;
}

InstanceListener listen_for_starts(const std::filesystem::path& socket_file) {
  return InstanceChannelBody::listener_at(pipe_name_of(socket_file));
}

std::string instance_channel_name(const std::filesystem::path& socket_file) {
  const std::wstring pipe = pipe_name_of(socket_file);
  // No account or session to name it by: the channel is known by its file name alone.
  return pipe.empty() ? narrow_of(socket_file.filename().wstring()) : narrow_of(pipe);
}

std::string instance_place_words(const std::optional<std::string>& display) {
  return display ? "in logon session " + *display : "in this logon session";
}

}  // namespace korvel::platform::local_boundary
