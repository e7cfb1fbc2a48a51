// The keyring through the Secret Service of the session bus, spoken by libsecret's asynchronous
// calls on a GLib loop of the keyring's own thread. A call is answered by the service, or at its
// deadline by a timer of that loop, which also cancels the service's call; a caller that stops
// waiting cancels it too. The loop itself never blocks (GLib runs the bus's connecting and reading
// on threads of its own), and the keyring's end stops it without waiting on any service: a thread
// that does not stop within a second is left to end with the process.

#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/threads/off_thread.h"
#include "platform/keyring/answer_once.h"
#include "platform/keyring/keyring.h"
#include "platform/local_boundary/session_bus.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

constexpr auto kThreadEndWait = std::chrono::seconds(1);

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct SecretFree {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};

// The loop the keyring's calls run on, shared by its thread and the keyring.
struct KeyringLoop {
  explicit KeyringLoop(std::chrono::milliseconds call_deadline)
      : context(g_main_context_new()),
        loop(g_main_loop_new(context, FALSE)),
        deadline(call_deadline) {
    schema.name = "dev.tessim.korvel.Secret";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"store", SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  ~KeyringLoop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  KeyringLoop(const KeyringLoop&) = delete;
  KeyringLoop& operator=(const KeyringLoop&) = delete;

  GMainContext* context;
  GMainLoop* loop;
  SecretSchema schema{};
  std::chrono::milliseconds deadline;
};

// Runs `work` once on the loop's thread; `work` owns what it is handed.
template <class Work>
void run_on_loop(GMainContext* context, Work work) {
  auto* owned = new Work(std::move(work));
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<Work*>(data); });
}

// One call: answered once, by the service, its deadline or its stop, whichever comes first.
template <class Answer>
class PendingCall final : public Keyring::Call {
 public:
  PendingCall(KeyringEntry entry, std::string doing, std::function<void(Answer)> answered)
      : entry_(std::move(entry)),
        doing_(std::move(doing)),
        cancellable_(g_cancellable_new()),
        answer_(std::move(answered)) {}
  ~PendingCall() override { g_object_unref(cancellable_); }

  void cancel() override { g_cancellable_cancel(cancellable_); }

  void answer(Answer answer) { answer_.give(std::move(answer)); }

  Error failure(std::string why) const { return Error{doing_ + " the keyring", std::move(why)}; }
  // What a failed call of the service answers.
  Error failure(const GError* error) const {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return failure("the call was stopped");
    }
    return failure(error->message);
  }

  const KeyringEntry& entry() const { return entry_; }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  KeyringEntry entry_;
  std::string doing_;
  GCancellable* cancellable_;
  AnswerOnce<Answer> answer_;
};

using FindCall = PendingCall<KeyringFound>;
using StoreCall = PendingCall<Status<>>;

// Answers `call` with the deadline's error once the deadline passes, and stops the service's call.
template <class Call>
void watch_deadline(const std::shared_ptr<KeyringLoop>& loop, const std::shared_ptr<Call>& call) {
  GSource* timer = g_timeout_source_new(static_cast<guint>(loop->deadline.count()));
  auto* held =
      new std::pair<std::shared_ptr<Call>, std::chrono::milliseconds>(call, loop->deadline);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto& [pending, deadline] = *static_cast<decltype(held)>(data);
        pending->answer(
            pending->failure("no answer within " + std::to_string(deadline.count()) + " ms"));
        pending->cancel();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<decltype(held)>(data); });
  g_source_attach(timer, loop->context);
  g_source_unref(timer);
}

// The service's answer to a call started with `data`, a `std::shared_ptr<Call>*` it owns.
template <class Call>
std::shared_ptr<Call> take_call(gpointer data) {
  std::unique_ptr<std::shared_ptr<Call>> owned(static_cast<std::shared_ptr<Call>*>(data));
  return *owned;
}

void found(GObject*, GAsyncResult* result, gpointer data) {
  const auto call = take_call<FindCall>(data);
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, SecretFree> secret(secret_password_lookup_finish(result, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (error) return call->answer(call->failure(error.get()));
  if (!secret) return call->answer(std::optional<std::string>{});
  call->answer(std::optional<std::string>(std::string(secret.get())));
}

void stored(GObject*, GAsyncResult* result, gpointer data) {
  const auto call = take_call<StoreCall>(data);
  GError* raw_error = nullptr;
  secret_password_store_finish(result, &raw_error);
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (error) return call->answer(call->failure(error.get()));
  call->answer(Unit{});
}

class SecretServiceKeyring final : public Keyring {
 public:
  explicit SecretServiceKeyring(std::chrono::milliseconds deadline)
      : loop_(std::make_shared<KeyringLoop>(deadline)) {}

  ~SecretServiceKeyring() override {
    if (!thread_) return;
    // Quit from inside the loop: a quit before the loop has begun to run would be lost.
    run_on_loop(loop_->context, [loop = loop_] { g_main_loop_quit(loop->loop); });
    // Joined once the loop has ended, or let go past kThreadEndWait: it holds the loop it runs,
    // and the process's end ends it.
    thread_.reset();
  }

  std::shared_ptr<Call> start_find(const KeyringEntry& entry,
                                   std::function<void(KeyringFound)> answered) override {
    auto call = std::make_shared<FindCall>(entry, "reading from", std::move(answered));
    start_thread();
    run_on_loop(loop_->context, [loop = loop_, call] {
      if (g_cancellable_is_cancelled(call->cancellable())) {
        return call->answer(call->failure("the call was stopped"));
      }
      watch_deadline(loop, call);
      secret_password_lookup(&loop->schema, call->cancellable(), found,
                             new std::shared_ptr<FindCall>(call), "application",
                             call->entry().application.c_str(), "store",
                             call->entry().store.c_str(), nullptr);
    });
    return call;
  }

  std::shared_ptr<Call> start_store(const KeyringEntry& entry, std::string_view label,
                                    std::string_view secret,
                                    std::function<void(Status<>)> answered) override {
    auto call = std::make_shared<StoreCall>(entry, "storing in", std::move(answered));
    start_thread();
    run_on_loop(loop_->context, [loop = loop_, call, label = std::string(label),
                                 secret = std::string(secret)] {
      if (g_cancellable_is_cancelled(call->cancellable())) {
        return call->answer(call->failure("the call was stopped"));
      }
      if (secret.size() > kMostKeyringSecretBytes) {
        return call->answer(call->failure("the secret is larger than the keyring keeps (" +
                                          std::to_string(kMostKeyringSecretBytes) + " bytes)"));
      }
      watch_deadline(loop, call);
      secret_password_store(&loop->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                            call->cancellable(), stored, new std::shared_ptr<StoreCall>(call),
                            "application", call->entry().application.c_str(), "store",
                            call->entry().store.c_str(), nullptr);
    });
    return call;
  }

  std::chrono::milliseconds deadline() const override { return loop_->deadline; }

 private:
  void start_thread() {
    std::lock_guard lock(thread_lock_);
    if (thread_) return;
    // The loop's quit is its stop, asked for from inside it at the end.
    thread_.emplace(
        StopFlag{},
        [loop = loop_](const StopFlag&) {
          g_main_context_push_thread_default(loop->context);
          g_main_loop_run(loop->loop);
          g_main_context_pop_thread_default(loop->context);
        },
        kThreadEndWait);
  }

  std::shared_ptr<KeyringLoop> loop_;
  std::mutex thread_lock_;
  std::optional<OffThread> thread_;
};

// A session that names no bus: there is no keyring to reach, which says nothing of what one
// holds. Every call is answered at once, on the caller's thread.
class UnreachableKeyring final : public Keyring {
 public:
  explicit UnreachableKeyring(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  std::shared_ptr<Call> start_find(const KeyringEntry&,
                                   std::function<void(KeyringFound)> answered) override {
    answered(Error{"reading from the keyring", kWhy});
    return std::make_shared<NoCall>();
  }
  std::shared_ptr<Call> start_store(const KeyringEntry&, std::string_view, std::string_view,
                                    std::function<void(Status<>)> answered) override {
    answered(Error{"storing in the keyring", kWhy});
    return std::make_shared<NoCall>();
  }
  std::chrono::milliseconds deadline() const override { return deadline_; }

 private:
  static constexpr const char* kWhy =
      "no session bus to reach the keyring on (DBUS_SESSION_BUS_ADDRESS is not set)";
  struct NoCall final : Call {
    void cancel() override {}
  };
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<Keyring> session_keyring(std::chrono::milliseconds deadline) {
  // Without a bus of this account's (local_boundary/session_bus.h) there is no keyring to reach.
  if (!local_boundary::session_bus_named()) return std::make_unique<UnreachableKeyring>(deadline);
  return std::make_unique<SecretServiceKeyring>(deadline);
}

}  // namespace korvel::platform
