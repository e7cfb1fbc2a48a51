// The keyring on Windows: the account's credential store (CredWriteW, CredReadW), each secret a
// generic credential named "korvel/<application>/<store>", kept for this account on this machine
// alone (the system seals it with the account's own key). The store's calls are made on the
// keyring's own thread, one after another, and answered there; a call cancelled before its turn
// is answered "the call was stopped" without being made. The keyring's end stops the thread after
// the call under way, and lets it go past a second.
#include <windows.h>
// The credential store; it needs windows.h's types first.
#include <wincred.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/threads/off_thread.h"
#include "platform/keyring/answer_once.h"
#include "platform/keyring/keyring.h"

namespace korvel::platform {
namespace {

constexpr auto kThreadEndWait = std::chrono::seconds(1);
// How often the idle thread looks at its stop.
constexpr auto kIdleLook = std::chrono::milliseconds(100);
// The largest secret the credential store keeps (CRED_MAX_CREDENTIAL_BLOB_SIZE of the current
// system headers; mingw-w64's still names the older 512).
constexpr std::size_t kMostSecretBytes = kMostKeyringSecretBytes;

std::wstring target_name(const KeyringEntry& entry) {
  return files::path_of_utf8("korvel/" + entry.application + "/" + entry.store).native();
}

std::string system_words(DWORD code) {
  return files::SystemError(static_cast<int>(code), std::system_category()).message();
}

KeyringFound read_secret(const KeyringEntry& entry) {
  PCREDENTIALW found = nullptr;
  if (!::CredReadW(target_name(entry).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
    return Error{"reading from the keyring", system_words(code)};
  }
  const std::unique_ptr<CREDENTIALW, decltype(&::CredFree)> held(found, &::CredFree);
  return std::optional<std::string>(
      std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize));
}

Status<> write_secret(const KeyringEntry& entry, const std::string& label,
                      const std::string& secret) {
  if (secret.size() > kMostSecretBytes) {
    return Error{"storing in the keyring",
                 "the secret is larger than the credential store keeps (" +
                     std::to_string(kMostSecretBytes) + " bytes)"};
  }
  std::wstring target = target_name(entry);
  std::wstring comment = files::path_of_utf8(label).native();
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Comment = comment.data();
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // This account on this machine: never carried to another machine with a roaming profile.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  std::wstring user = L"korvel";
  credential.UserName = user.data();
  if (!::CredWriteW(&credential, 0)) {
    return Error{"storing in the keyring", system_words(::GetLastError())};
  }
  return Unit{};
}

// One call, answered once: by its turn on the thread, or as stopped.
template <class Answer>
class QueuedCall final : public Keyring::Call {
 public:
  QueuedCall(std::string doing, std::function<void(Answer)> answered)
      : doing_(std::move(doing)), answer_(std::move(answered)) {}

  void cancel() override { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

  void answer(Answer answer) { answer_.give(std::move(answer)); }
  void answer_stopped() { answer(Error{doing_ + " the keyring", "the call was stopped"}); }

 private:
  std::string doing_;
  std::atomic<bool> cancelled_{false};
  AnswerOnce<Answer> answer_;
};

// What the keyring and its thread share.
struct CallQueue {
  std::mutex lock;
  std::condition_variable added;
  std::deque<std::function<void()>> calls;
};

class CredentialKeyring final : public Keyring {
 public:
  explicit CredentialKeyring(std::chrono::milliseconds deadline)
      : deadline_(deadline), queue_(std::make_shared<CallQueue>()) {}

  ~CredentialKeyring() override {
    if (thread_) thread_->request_stop();
    // Joined once the call under way has returned, or let go past kThreadEndWait.
    thread_.reset();
  }

  std::shared_ptr<Call> start_find(const KeyringEntry& entry,
                                   std::function<void(KeyringFound)> answered) override {
    auto call = std::make_shared<QueuedCall<KeyringFound>>("reading from", std::move(answered));
    queue([call, entry] {
      if (call->cancelled()) return call->answer_stopped();
      call->answer(read_secret(entry));
    });
    return call;
  }

  std::shared_ptr<Call> start_store(const KeyringEntry& entry, std::string_view label,
                                    std::string_view secret,
                                    std::function<void(Status<>)> answered) override {
    auto call = std::make_shared<QueuedCall<Status<>>>("storing in", std::move(answered));
    queue([call, entry, label = std::string(label), secret = std::string(secret)] {
      if (call->cancelled()) return call->answer_stopped();
      call->answer(write_secret(entry, label, secret));
    });
    return call;
  }

  std::chrono::milliseconds deadline() const override { return deadline_; }

 private:
  void queue(std::function<void()> call) {
    {
      std::lock_guard lock(queue_->lock);
      queue_->calls.push_back(std::move(call));
    }
    queue_->added.notify_one();
    start_thread();
  }

  void start_thread() {
    std::lock_guard lock(thread_lock_);
    if (thread_) return;
    thread_.emplace(
        StopFlag::shared_flag(),
        [queue = queue_](const StopFlag& stop) {
          while (!stop.requested()) {
            std::function<void()> call;
            {
              std::unique_lock lock(queue->lock);
              if (queue->calls.empty()) {
                queue->added.wait_for(lock, kIdleLook);
                continue;
              }
              call = std::move(queue->calls.front());
              queue->calls.pop_front();
            }
            call();
          }
        },
        kThreadEndWait);
  }

  std::chrono::milliseconds deadline_;
  std::shared_ptr<CallQueue> queue_;
  std::mutex thread_lock_;
  std::optional<OffThread> thread_;
};

}  // namespace

std::unique_ptr<Keyring> session_keyring(std::chrono::milliseconds deadline) {
  return std::make_unique<CredentialKeyring>(deadline);
}

}  // namespace korvel::platform
