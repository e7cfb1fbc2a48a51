/*
 * Shows desktop notifications over the session bus and reports a click on one together with its
 * target. A dedicated thread runs its own GLib main context, where the connection, the calls,
 * their replies and the signals are all handled. Callers only put requests in a queue under a
 * mutex and wake that thread. A reply brings the service's id, which is stored with the target so
 * that a later signal carrying the id can be traced back. Destruction stops the loop, cancels what
 * is pending and joins the thread.
 */
#include "app/shell/dbus/dbus_notifier.h"

#include <gio/gio.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/local_boundary/session_bus.h"

namespace korvel::app {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The targets of notifications still on screen; the oldest are forgotten beyond this.
constexpr std::size_t kMaxRemembered = 256;
// How long the end waits for the calls it cancelled to report back.
constexpr guint kEndWaitMs = 2000;

// Owns its strings, since the views passed to show() need not outlive that call.
struct Request {
  std::string title, body, target;
  bool silent = false;
};

// `mutex_` guards the queue, its two flags and the remembered targets; the bus, the subscription
// and the in-flight count need no lock because only the notifier's thread touches them. The
// activation callback runs on that thread too, so it must not destroy the notifier: the thread
// would then join itself.
class GioNotifier final : public DbusNotifier {
 public:
  explicit GioNotifier(Activated on_activated)
      : on_activated_(std::move(on_activated)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        connecting_(g_cancellable_new()),
        ending_(g_cancellable_new()) {
    // Started in the body, not in the initialiser list: `thread_` is declared before the mutex and
    // the queue, which the new thread uses and which must exist by then.
    thread_ = std::thread([this] { run(); });
  }

  ~GioNotifier() override {
    {
      std::lock_guard lock(mutex_);
      // Set before the loop is told to stop, so that show() adds nothing more and the callbacks
      // still to run find an empty queue.
      refusing_ = true;
      queue_.clear();
    }
    // Through the loop itself: a quit asked before the loop runs would be lost.
    attach(context_, &GioNotifier::on_end, this);
    // The objects released below are used by run() until it returns, so the join has to come
    // first.
    thread_.join();
    g_object_unref(ending_);
    g_object_unref(connecting_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void show(std::string_view title, std::string_view body, std::string_view target,
            bool silent) override {
    std::lock_guard lock(mutex_);
    // A request beyond the limit is dropped silently, which keeps the queue bounded while the bus
    // is slow or still connecting.
    if (refusing_ || queue_.size() >= kMostQueued) return;
    queue_.push_back(Request{std::string(title), std::string(body), std::string(target), silent});
    // One pending wake-up drains the queue for everyone: three calls before the thread runs attach
    // a single source.
    if (handover_scheduled_) return;
    handover_scheduled_ = true;
    attach(context_, &GioNotifier::on_handed_over, this);
  }

 private:
  // One notification the service has not answered yet.
  struct Sent {
    GioNotifier* notifier;
    std::string target;
  };

  static void attach(GMainContext* context, GSourceFunc callback, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context);
    // The context holds its own reference once the source is attached; the source goes away when
    // its callback returns G_SOURCE_REMOVE.
    g_source_unref(source);
  }

  // ---- the notifier's thread ----

  void run() {
    // GIO delivers asynchronous results and signals to the context that is the thread's default
    // when the call is made, so this must come before g_bus_get().
    g_main_context_push_thread_default(context_);
    // The wait for the connection counts as a call under way, so the end waits for on_bus() as
    // well; on_bus() takes it off again.
    ++in_flight_;
    g_bus_get(G_BUS_TYPE_SESSION, connecting_, &GioNotifier::on_bus, this);
    GSource* limit = g_timeout_source_new_seconds(static_cast<guint>(kConnectLimit.count()));
    g_source_set_callback(limit, &GioNotifier::on_connect_limit, this, nullptr);
    g_source_attach(limit, context_);
    g_main_loop_run(loop_);

    // The end: what is under way is cancelled and reports back here, within a bound.
    g_cancellable_cancel(connecting_);
    g_cancellable_cancel(ending_);
    // Valid even if the timer has already fired, because the reference from its creation is still
    // held here.
    g_source_destroy(limit);
    g_source_unref(limit);
    bool waited_out = false;
    // Cancelling only asks; the callbacks still have to run in this context. The timer also wakes
    // the blocking iteration below, which could otherwise sleep for good if a call never reported
    // back.
    GSource* end_wait = g_timeout_source_new(kEndWaitMs);
    g_source_set_callback(
        end_wait,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &waited_out, nullptr);
    g_source_attach(end_wait, context_);
    while (in_flight_ > 0 && !waited_out) g_main_context_iteration(context_, TRUE);
    g_source_destroy(end_wait);
    g_source_unref(end_wait);
    // Has to precede the release of the connection it was made on; 0 means that no subscription
    // was ever made.
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (bus_) g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
  }

  static gboolean on_end(gpointer self) {
    g_main_loop_quit(static_cast<GioNotifier*>(self)->loop_);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_connect_limit(gpointer self) {
    auto* notifier = static_cast<GioNotifier*>(self);
    // Cancelling makes g_bus_get() finish with an error, so on_bus() runs and refuses everything;
    // with a bus already there the timer does nothing.
    if (!notifier->bus_) g_cancellable_cancel(notifier->connecting_);
    return G_SOURCE_REMOVE;
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer self) {
    auto* notifier = static_cast<GioNotifier*>(self);
    --notifier->in_flight_;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
      if (error) g_error_free(error);
      notifier->refuse();
      return;
    }
    // The connection can succeed just as the end begins; it is then given back, not stored, and
    // nothing is subscribed or sent.
    if (g_cancellable_is_cancelled(notifier->ending_)) {
      g_object_unref(bus);
      return;
    }
    notifier->bus_ = bus;
    // Subscribed before the first notification is sent, so that no click on one can come too early
    // to be heard.
    notifier->subscription_ = g_dbus_connection_signal_subscribe(
        bus, kService, kService, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &GioNotifier::on_signal, notifier, nullptr);
    // Requests made while connecting are still queued, as their wake-up found no bus and returned.
    notifier->send_queued();
  }

  // No bus: what was handed over, and whatever comes later, goes nowhere.
  void refuse() {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    queue_.clear();
  }

  static gboolean on_handed_over(gpointer self) {
    auto* notifier = static_cast<GioNotifier*>(self);
    {
      std::lock_guard lock(notifier->mutex_);
      // Cleared before the queue is drained: a request added from here on schedules its own
      // wake-up and cannot be left behind.
      notifier->handover_scheduled_ = false;
    }
    notifier->send_queued();
    return G_SOURCE_REMOVE;
  }

  // Sends until the queue is empty or the limit of unanswered calls is reached. What remains goes
  // out as on_notified() frees places, so no further wake-up is needed for it.
  void send_queued() {
    if (!bus_) return;
    while (in_flight_ < kMostInFlight) {
      Request request;
      {
        // Held only while one request is taken, so show() never waits for the building or sending
        // of a message.
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        request = std::move(queue_.front());
        queue_.pop_front();
      }
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      // The list alternates key and label: "default" is the key that comes back in the signal,
      // "Open" the text for the user.
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", "Open");
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "suppress-sound",
                            g_variant_new_boolean(request.silent));
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("korvel"));
      ++in_flight_;
      // The 0 replaces no earlier notification and the -1 leaves the expiry to the service.
      // g_variant_new() consumes both builders, so they are not cleared here. The Sent belongs to
      // on_notified(), which runs once for each call, whether answered, failed or cancelled.
      g_dbus_connection_call(
          bus_, kService, kPath, kService, "Notify",
          g_variant_new("(susssasa{sv}i)", "Korvel", 0u, "", request.title.c_str(),
                        request.body.c_str(), &actions, &hints, -1),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          static_cast<gint>(std::chrono::milliseconds(kCallLimit).count()), ending_,
          &GioNotifier::on_notified, new Sent{this, std::move(request.target)});
    }
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GioNotifier* notifier = sent->notifier;
    // The place is freed on failure too; otherwise failed calls would use up the limit and stop
    // all sending.
    --notifier->in_flight_;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      if (error) g_error_free(error);
    } else {
      guint32 id = 0;
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
      // The id is known only from the reply, so the target travels with the call until now; that
      // of a failed call is dropped.
      notifier->remember(id, std::move(sent->target));
    }
    if (!g_cancellable_is_cancelled(notifier->ending_)) notifier->send_queued();
  }

  void remember(guint32 id, std::string target) {
    std::lock_guard lock(mutex_);
    targets_[id] = std::move(target);
    order_.push_back(id);
    // With 257 different ids the first is forgotten, and a click on that notification then finds
    // no target and is ignored.
    while (order_.size() > kMaxRemembered) {
      targets_.erase(order_.front());
      order_.pop_front();
    }
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    // g_variant_get() requires a matching type, so a signal of another shape is dropped before it
    // is read.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    // "&s" lends a pointer into `parameters`, so `action` must not be freed.
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto* notifier = static_cast<GioNotifier*>(self);
    std::string target;
    {
      std::lock_guard lock(notifier->mutex_);
      auto it = notifier->targets_.find(id);
      if (it == notifier->targets_.end()) return;  // not one of ours
      // Copied so that the lock is released before the callback runs; the callback may then call
      // show(), which takes the same mutex.
      target = it->second;
    }
    notifier->on_activated_(target);
  }

  Activated on_activated_;
  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* connecting_;  // the connection's wait: cancelled at its limit or the end
  GCancellable* ending_;      // every call: cancelled at the end
  // The notifier's thread alone.
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::size_t in_flight_ = 0;  // the connection's wait and the notifications sent
  std::thread thread_;

  std::mutex mutex_;
  std::deque<Request> queue_;
  bool refusing_ = false;  // no bus, or the end has begun
  // True while a wake-up is attached that has not run yet.
  bool handover_scheduled_ = false;
  std::map<guint32, std::string> targets_;
  std::deque<guint32> order_;
};

}  // namespace

// Null means that there is no session bus to use, so the caller has to manage without a notifier.
// A notifier returned may still fail to connect later; it then drops its requests quietly.
std::unique_ptr<DbusNotifier> DbusNotifier::start(Activated on_activated) {
  // Without a bus of its own (local_boundary/session_bus.h) there is none to notify through.
  if (!platform::local_boundary::session_bus_named()) return nullptr;
  return std::make_unique<GioNotifier>(std::move(on_activated));
}

}  // namespace korvel::app
