/*
 * Runs a private GLib main loop on one thread, where the bus connection, its calls and its signals
 * are handled. A notification goes from show() into queue_, an idle source wakes the loop, and
 * send_queued() turns queued entries into asynchronous Notify calls once bus_ is set. The reply
 * gives an id, which remember() pairs with the target, so that tell() can turn a later signal with
 * that id into an event. bus_, subscriptions_ and in_flight_ need no lock because the loop's
 * thread alone touches them.
 */
#include "platform/desktop_session/notifier.h"

#include <gio/gio.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/local_boundary/session_bus.h"

namespace korvel::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// How long the end waits for the calls it cancelled to report back.
constexpr guint kEndWaitMs = 2000;

class GioNotifier final : public DesktopNotifier {
 public:
  GioNotifier(NotificationSender sender, Told told)
      : sender_(std::move(sender)),
        told_(std::move(told)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        connecting_(g_cancellable_new()),
        ending_(g_cancellable_new()) {
    // Started in the body, not in the initializer list: run() uses mutex_, queue_ and other
    // members declared after thread_, which must be constructed first.
    thread_ = std::thread([this] { run(); });
  }

  // Must not run on the notifier's own thread, for instance inside told_, since a thread cannot
  // join itself. The GLib objects are released after the join because run() uses them until its
  // end.
  ~GioNotifier() override {
    {
      std::lock_guard lock(mutex_);
      refusing_ = true;
      queue_.clear();
    }
    // Through the loop itself: a quit asked before the loop runs would be lost.
    attach(context_, &GioNotifier::on_end, this);
    thread_.join();
    g_object_unref(ending_);
    g_object_unref(connecting_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void show(Notification notification) override {
    std::lock_guard lock(mutex_);
    if (refusing_ || queue_.size() >= kMostQueued) return;
    queue_.push_back(std::move(notification));
    // One pending wake-up serves whatever is queued before it runs, so a burst of ten calls may
    // attach a single idle source.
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
    g_source_unref(source);
  }

  // ---- the notifier's thread ----

  void run() {
    // GIO delivers results and signals to the context that is thread-default when the call or
    // subscription is made, so this has to come before g_bus_get.
    g_main_context_push_thread_default(context_);
    ++in_flight_;
    g_bus_get(G_BUS_TYPE_SESSION, connecting_, &GioNotifier::on_bus, this);
    GSource* limit = g_timeout_source_new_seconds(static_cast<guint>(kConnectLimit.count()));
    g_source_set_callback(limit, &GioNotifier::on_connect_limit, this, nullptr);
    g_source_attach(limit, context_);
    g_main_loop_run(loop_);

    // The end: what is under way is cancelled and reports back here, within a bound.
    g_cancellable_cancel(connecting_);
    g_cancellable_cancel(ending_);
    g_source_destroy(limit);
    g_source_unref(limit);
    bool waited_out = false;
    // The iteration below blocks, so this timer is also what wakes it when a cancelled call does
    // not report.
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
    // GLib shares the session bus connection within the program, so it can outlive the notifier; a
    // subscription left on it would keep a pointer to a destroyed object.
    for (guint subscription : subscriptions_) {
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription);
    }
    if (bus_) g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
  }

  static gboolean on_end(gpointer self) {
    g_main_loop_quit(static_cast<GioNotifier*>(self)->loop_);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_connect_limit(gpointer self) {
    auto* notifier = static_cast<GioNotifier*>(self);
    // Cancelling makes g_bus_get report an error to on_bus(), which then refuses everything; with
    // bus_ already set the timer does nothing.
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
    // The connection can succeed just as the end begins: its reference is dropped here and bus_
    // stays null, so run() has nothing to unsubscribe.
    if (g_cancellable_is_cancelled(notifier->ending_)) {
      g_object_unref(bus);
      return;
    }
    notifier->bus_ = bus;
    notifier->subscriptions_ = {
        g_dbus_connection_signal_subscribe(bus, kService, kService, "ActionInvoked", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &GioNotifier::on_action,
                                           notifier, nullptr),
        g_dbus_connection_signal_subscribe(bus, kService, kService, "NotificationClosed", kPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &GioNotifier::on_closed, notifier, nullptr)};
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
      // Cleared before the queue is drained, so that a show() arriving meanwhile attaches a new
      // wake-up; cleared afterwards, it could leave that notification waiting with none.
      notifier->handover_scheduled_ = false;
    }
    notifier->send_queued();
    return G_SOURCE_REMOVE;
  }

  void send_queued() {
    if (!bus_) return;
    // With 20 queued and nothing in flight, 16 are sent and 4 stay; each answer then frees a slot
    // and on_notified() comes back here for the next.
    while (in_flight_ < kMostInFlight) {
      Notification request;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        request = std::move(queue_.front());
        queue_.pop_front();
      }
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", sender_.open_label.c_str());
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "suppress-sound",
                            g_variant_new_boolean(request.silent));
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(sender_.desktop_entry.c_str()));
      ++in_flight_;
      // The 0u asks for a new notification instead of replacing one, and -1 leaves the expiry to
      // the service. g_variant_new consumes both builders, so neither is cleared here. A reply of
      // another type than (u) is reported as an error.
      g_dbus_connection_call(
          bus_, kService, kPath, kService, "Notify",
          g_variant_new("(susssasa{sv}i)", sender_.application_name.c_str(), 0u, "",
                        request.title.c_str(), request.body.c_str(), &actions, &hints, -1),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          static_cast<gint>(std::chrono::milliseconds(kCallLimit).count()), ending_,
          &GioNotifier::on_notified, new Sent{this, std::move(request.target)});
    }
  }

  // GIO reports success, timeout and cancellation alike through this callback, so Sent is freed
  // and in_flight_ lowered here in each case. A failed call is lost with its target, but its slot
  // is used again.
  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GioNotifier* notifier = sent->notifier;
    --notifier->in_flight_;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      if (error) g_error_free(error);
    } else {
      guint32 id = 0;
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
      notifier->remember(id, std::move(sent->target));
    }
    if (!g_cancellable_is_cancelled(notifier->ending_)) notifier->send_queued();
  }

  void remember(guint32 id, std::string target) {
    std::lock_guard lock(mutex_);
    targets_[id] = std::move(target);
    order_.push_back(id);
    while (order_.size() > kMostRemembered) {
      targets_.erase(order_.front());
      order_.pop_front();
    }
  }

  // The service's word that one of its notifications was acted on. Whatever the action's key (this
  // notifier offers the notification itself and its one action alone), it opens the notification.
  static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    // g_variant_get needs the exact type, so a signal with other contents is ignored. The action
    // text is borrowed from parameters and must not be freed.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    static_cast<GioNotifier*>(self)->tell(id, NotificationEvent::Kind::opened);
  }

  // The service's word that a notification left the screen; its reason is no matter here.
  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    static_cast<GioNotifier*>(self)->tell(id, NotificationEvent::Kind::closed);
  }

  // A closed notification is forgotten: nothing of it can be acted on any more.
  void tell(guint32 id, NotificationEvent::Kind kind) {
    NotificationEvent event{kind, {}};
    {
      std::lock_guard lock(mutex_);
      auto it = targets_.find(id);
      if (it == targets_.end()) return;  // not one of ours
      if (kind == NotificationEvent::Kind::closed) {
        event.target = std::move(it->second);
        targets_.erase(it);
      } else {
        // Copied, not moved: the entry stays, so that a later close of the same id still finds its
        // target.
        event.target = it->second;
      }
    }
    // Called without the lock, so that told_ may itself call show(), which takes the same
    // non-recursive mutex.
    told_(event);
  }

  NotificationSender sender_;
  Told told_;
  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* connecting_;  // the connection's wait: cancelled at its limit or the end
  GCancellable* ending_;      // every call: cancelled at the end
  // The notifier's thread alone.
  GDBusConnection* bus_ = nullptr;
  std::array<guint, 2> subscriptions_{};
  std::size_t in_flight_ = 0;  // the connection's wait and the notifications sent
  std::thread thread_;

  // Guards the members below it; sender_, told_, context_ and loop_ are set before the thread
  // starts and need no lock.
  std::mutex mutex_;
  std::deque<Notification> queue_;
  bool refusing_ = false;  // no bus, or the end has begun
  bool handover_scheduled_ = false;
  std::map<guint32, std::string> targets_;
  std::deque<guint32> order_;
};

}  // namespace

// A returned notifier may still be connecting; show() only queues until on_bus() has the outcome.
std::unique_ptr<DesktopNotifier> DesktopNotifier::start(NotificationSender sender, Told told) {
  // Without a bus of its own (local_boundary/session_bus.h) there is none to notify through.
  if (!local_boundary::session_bus_named()) return nullptr;
  return std::make_unique<GioNotifier>(std::move(sender), std::move(told));
}

}  // namespace korvel::platform
