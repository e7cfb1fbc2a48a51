#include "platform/desktop_session/session_bus_link.h"

#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/local_boundary/session_bus.h"

namespace korvel::platform {
namespace {

// How long a cancelled connection may take to report back, so that GLib has forgotten it (and
// a later request for the bus makes no new one to a bus named only now) before the toolkit
// starts.
constexpr guint kCancelledReportMs = 500;

using Clock = std::chrono::steady_clock;

// Iterates `context` until `done` or `until`, whichever comes first.
void iterate_until(GMainContext* context, const bool& done, Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  if (done || left.count() <= 0) return;
  bool passed = false;
  GSource* limit = g_timeout_source_new(static_cast<guint>(left.count()));
  g_source_set_callback(
      limit,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &passed, nullptr);
  g_source_attach(limit, context);
  while (!done && !passed) g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
}

std::string bus_name(SessionBusLink::Bus which) {
  return which == SessionBusLink::Bus::session ? "session bus" : "system bus";
}

}  // namespace

// The connection's callback comes on `context`, which only settle() iterates: until then, and
// after it, nothing of the attempt runs, so the attempt may go at any time.
struct SessionBusLink::Attempt {
  GMainContext* context = g_main_context_new();
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  Clock::time_point deadline = Clock::now() + kConnectLimit;
  SessionBusLink::Bus which = SessionBusLink::Bus::session;
  bool reported = false;  // the connection's callback has come
  std::optional<Status<>> outcome;

  ~Attempt() {
    g_cancellable_cancel(cancel);
    if (bus) g_object_unref(bus);
    g_object_unref(cancel);
    g_main_context_unref(context);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    attempt->reported = true;
    GError* error = nullptr;
    attempt->bus = g_bus_get_finish(result, &error);
    if (error) g_error_free(error);
  }
};

SessionBusLink::SessionBusLink(std::unique_ptr<Attempt> attempt) : attempt_(std::move(attempt)) {}

SessionBusLink::~SessionBusLink() = default;

std::unique_ptr<SessionBusLink> SessionBusLink::begin(Bus which) {
  const bool named = which == Bus::session ? local_boundary::session_bus_named()
                                           : local_boundary::system_bus_named();
  if (!named) return std::unique_ptr<SessionBusLink>(new SessionBusLink(nullptr));
  auto attempt = std::make_unique<Attempt>();
  attempt->which = which;
  g_main_context_push_thread_default(attempt->context);
  g_bus_get(which == Bus::session ? G_BUS_TYPE_SESSION : G_BUS_TYPE_SYSTEM, attempt->cancel,
            &Attempt::on_bus, attempt.get());
  g_main_context_pop_thread_default(attempt->context);
  return std::unique_ptr<SessionBusLink>(new SessionBusLink(std::move(attempt)));
}

Status<> SessionBusLink::settle() {
  if (!attempt_) return Unit{};
  Attempt& attempt = *attempt_;
  if (attempt.outcome) return *attempt.outcome;
  g_main_context_push_thread_default(attempt.context);
  iterate_until(attempt.context, attempt.reported, attempt.deadline);
  const bool in_time = attempt.reported;
  if (!attempt.bus) {
    // Named before the cancel: a request for the bus that comes after the cancelled connection
    // is forgotten makes its new one to the address that fails at once.
    if (attempt.which == Bus::session) {
      local_boundary::name_no_session_bus();
    } else {
      local_boundary::name_no_system_bus();
    }
    g_cancellable_cancel(attempt.cancel);
    iterate_until(attempt.context, attempt.reported,
                  Clock::now() + std::chrono::milliseconds(kCancelledReportMs));
    // Taken just as it was given up: the run goes on without it all the same.
    if (attempt.bus) {
      g_object_unref(attempt.bus);
      attempt.bus = nullptr;
    }
  }
  g_main_context_pop_thread_default(attempt.context);
  if (attempt.bus) {
    attempt.outcome = Unit{};
  } else if (in_time) {
    attempt.outcome = Error{"the " + bus_name(attempt.which) + " refused the connection"};
  } else {
    attempt.outcome =
        Error{"the " + bus_name(attempt.which) + " did not take the connection within " +
              std::to_string(kConnectLimit.count()) + " s"};
  }
  return *attempt.outcome;
}

}  // namespace korvel::platform
