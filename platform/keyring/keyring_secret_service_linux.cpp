// The keyring through the Secret Service of the session bus, spoken by libsecret. libsecret's
// calls wait on the bus without a limit of their own; each is given a cancellable that a watch
// thread cancels when the deadline passes.

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/keyring/keyring.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct SecretFree {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};

// Cancels a call's cancellable when the deadline passes before the call has returned.
class CallDeadline {
 public:
  CallDeadline(GCancellable* cancellable, std::chrono::milliseconds deadline)
      : watch_([this, cancellable, deadline] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, deadline, [this] { return returned_; })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~CallDeadline() {
    {
      std::lock_guard lock(mutex_);
      returned_ = true;
    }
    ended_.notify_all();
    watch_.join();
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool returned_ = false;
  std::thread watch_;
};

class SecretServiceKeyring final : public Keyring {
 public:
  explicit SecretServiceKeyring(std::chrono::milliseconds deadline) : deadline_(deadline) {
    schema_.name = "dev.tessim.korvel.Secret";
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"store", SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  Result<std::optional<std::string>> find(const KeyringEntry& entry) const override {
    std::unique_ptr<GCancellable, GObjectUnref> cancellable(g_cancellable_new());
    GError* raw_error = nullptr;
    std::unique_ptr<gchar, SecretFree> secret;
    {
      CallDeadline deadline(cancellable.get(), deadline_);
      secret.reset(secret_password_lookup_sync(&schema_, cancellable.get(), &raw_error,
                                               "application", entry.application.c_str(), "store",
                                               entry.store.c_str(), nullptr));
    }
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (error) return failure("reading from", error.get());
    if (!secret) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(secret.get()));
  }

  Status<> store(const KeyringEntry& entry, std::string_view label,
                 std::string_view secret) const override {
    std::unique_ptr<GCancellable, GObjectUnref> cancellable(g_cancellable_new());
    const std::string label_text(label), secret_text(secret);
    GError* raw_error = nullptr;
    {
      CallDeadline deadline(cancellable.get(), deadline_);
      secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                 secret_text.c_str(), cancellable.get(), &raw_error, "application",
                                 entry.application.c_str(), "store", entry.store.c_str(), nullptr);
    }
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (error) return failure("storing in", error.get());
    return Unit{};
  }

 private:
  Error failure(std::string_view doing, const GError* error) const {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return Error{std::string(doing) + " the keyring",
                   "no answer within " + std::to_string(deadline_.count()) + " ms"};
    }
    return Error{std::string(doing) + " the keyring", error->message};
  }

  SecretSchema schema_{};
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<Keyring> session_keyring(std::chrono::milliseconds deadline) {
  // Without a session bus address GLib would try to launch a bus of its own; a session that
  // names none offers no keyring.
  const auto bus = environment_value("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || bus->empty()) return nullptr;
  return std::make_unique<SecretServiceKeyring>(deadline);
}

}  // namespace korvel::platform
