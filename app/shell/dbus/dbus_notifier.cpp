#include "app/shell/dbus/dbus_notifier.h"

#include <gio/gio.h>

#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace korvel::app {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;
// The targets of notifications still on screen; the oldest are forgotten beyond this.
constexpr std::size_t kMaxRemembered = 256;

class GioNotifier final : public DbusNotifier {
 public:
  GioNotifier(GDBusConnection* bus, Activated on_activated)
      : bus_(bus), on_activated_(std::move(on_activated)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> subscribed;
    auto done = subscribed.get_future();
    thread_ = std::thread([this, &subscribed] {
      g_main_context_push_thread_default(context_);
      subscription_ = g_dbus_connection_signal_subscribe(bus_, kService, kService, "ActionInvoked",
                                                         kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &GioNotifier::on_signal, this, nullptr);
      subscribed.set_value();
      g_main_loop_run(loop_);
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_main_context_pop_thread_default(context_);
    });
    done.wait();
  }

  ~GioNotifier() override {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(bus_);
  }

  void show(std::string_view title, std::string_view body, std::string_view target,
            bool silent) override {
    const std::string t(title), b(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(silent));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("korvel"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", "Korvel", 0u, "", t.c_str(), b.c_str(), &actions, &hints,
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      if (error) g_error_free(error);
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    std::lock_guard lock(mutex_);
    targets_[id] = std::string(target);
    order_.push_back(id);
    while (order_.size() > kMaxRemembered) {
      targets_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto* notifier = static_cast<GioNotifier*>(self);
    std::string target;
    {
      std::lock_guard lock(notifier->mutex_);
      auto it = notifier->targets_.find(id);
      if (it == notifier->targets_.end()) return;  // not one of ours
      target = it->second;
    }
    notifier->on_activated_(target);
  }

  GDBusConnection* bus_;
  Activated on_activated_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint subscription_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<guint32, std::string> targets_;
  std::deque<guint32> order_;
};

}  // namespace

std::unique_ptr<DbusNotifier> DbusNotifier::connect(Activated on_activated) {
  // Without an address GIO would try to start a bus of its own through X11.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return nullptr;
  }
  return std::make_unique<GioNotifier>(bus, std::move(on_activated));
}

}  // namespace korvel::app
