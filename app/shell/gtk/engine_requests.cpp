/*
 * Turns the rows of the engine table into a settings object, and connects one handler to each
 * request signal of the context and the view. The settings are built by converting each row's text
 * to the type its property declares. Each handler settles the engine's request object where the
 * signal carries one, reports the outcome through `said`, and returns the value that tells the
 * engine whether the request is dealt with. All handlers reach the same EngineAnswers through the
 * signal's data pointer. That pointer is borrowed, so the object has to be there for as long as a
 * signal can arrive.
 */
#include "app/shell/gtk/engine_requests.h"

#include <charconv>
#include <string>

#include "app/shell/gtk/engine_table.h"

namespace korvel::app::gtk_desktop {
namespace {

// A setting's text as the value its property takes; false for a text the property cannot take.
bool setting_value(GParamSpec* spec, std::string_view text, GValue* value) {
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  // Set up before any check, so that the caller can unset the value whether this returns true or
  // false.
  g_value_init(value, type);
  if (type == G_TYPE_BOOLEAN) {
    // Any other spelling, such as "TRUE" or "1", is refused; it is not read as false.
    if (text != "true" && text != "false") return false;
    g_value_set_boolean(value, text == "true");
    return true;
  }
  if (type == G_TYPE_UINT) {
    guint number = 0;
    // Text that does not begin with a digit, "-1" included, and a number too large for a guint
    // both give an error code here. The row "16" for default-font-size comes out as 16.
    if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc{}) {
      return false;
    }
    g_value_set_uint(value, number);
    return true;
  }
  if (type == G_TYPE_STRING) {
    // The GValue keeps its own copy of the text, so the temporary string may go at the end of the
    // line.
    g_value_set_string(value, std::string(text).c_str());
    return true;
  }
  // Each enumeration is a registered type of its own, so this asks for the family where the tests
  // above compare one exact type. For hardware-acceleration-policy, "always" is looked up as the
  // nick of a value.
  if (G_TYPE_IS_ENUM(type)) {
    auto* kinds = static_cast<GEnumClass*>(g_type_class_ref(type));
    const GEnumValue* kind = g_enum_get_value_by_nick(kinds, std::string(text).c_str());
    // `kind` points into the class, so its value is read before the class is released; after that
    // the pointer is only compared with null.
    if (kind) g_value_set_enum(value, kind->value);
    g_type_class_unref(kinds);
    return kind != nullptr;
  }
  return false;
}

// The entries of the engine's context menu that stay: editing, the selection, spelling, input
// methods. None downloads, saves, opens a window, navigates, inspects or plays media.
bool menu_entry_kept(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return true;
    // An action not listed is dropped, so an entry that a newer engine adds stays out until it is
    // named above.
    default:
      return false;
  }
}

// Gives a handler back the object passed at connection. `said` and `shows_application_page` are
// called without a test for being empty, so both must be set before a signal can arrive; `notify`
// alone may be left empty.
EngineAnswers& of(gpointer data) {
  return *static_cast<EngineAnswers*>(data);
}

// The request is denied outright, and TRUE stops the engine from handling it further. The object's
// type name tells which permission was asked, so one handler serves each kind.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  webkit_permission_request_deny(request);
  of(data).said("permission-request", "refused", G_OBJECT_TYPE_NAME(request));
  return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query,
                                   gpointer data) {
  const char* name = webkit_permission_state_query_get_name(query);
  // A null name becomes an empty text, and the cut to 64 bytes bounds what is reported.
  const std::string asked = std::string(name ? name : "").substr(0, 64);
  webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
  of(data).said("query-permission-state", "denied", asked);
  return TRUE;
}

// TRUE claims the print request, so the engine opens no dialog.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  of(data).said("print", "refused", "");
  return TRUE;
}

gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
  of(data).said("enter-fullscreen", "refused", "");
  return TRUE;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  // The request is ended explicitly: returning TRUE alone would claim it and leave the page's file
  // input waiting for an answer.
  webkit_file_chooser_request_cancel(request);
  of(data).said("run-file-chooser", "cancelled", "");
  return TRUE;
}

gboolean on_run_color_chooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer data) {
  webkit_color_chooser_request_cancel(request);
  of(data).said("run-color-chooser", "cancelled", "");
  return TRUE;
}

// The engine's menu keeps only the entries that reach nothing beyond the page and the
// clipboard; the window's close goes on under its grab (close_under_grab.h).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  // Counted before anything is removed, separators included, so the reported total can exceed the
  // number of real entries.
  const guint offered = webkit_context_menu_get_n_items(menu);
  // Taken out from the end, so that each removal leaves the entries still to be looked at.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  unsigned kept = 0;
  for (GList* at = g_list_last(items); at; at = at->prev) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    // Separators are left for the second pass, since which of them still divide anything is known
    // only once the other entries are gone.
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (menu_entry_kept(webkit_context_menu_item_get_stock_action(item))) {
      ++kept;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // Separators with no entry before them, or at the end, go too.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  // True just after an entry that stays, false at the start and after a separator. With separator,
  // Copy, the first separator meets false and is removed.
  bool after_entry = false;
  for (GList* at = items; at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && (!after_entry || !at->next)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    after_entry = !separator;
  }
  g_list_free(items);
  of(data).said("context-menu", kept ? "shown" : "none",
                std::to_string(kept) + " of " + std::to_string(offered) + " entries");
  // FALSE lets the engine show the trimmed menu; TRUE suppresses it, so a menu with nothing left
  // never appears.
  return kept ? FALSE : TRUE;
}

// No reference to the dialog is taken, so it is over when the handler returns and the page's
// script goes on with the answer set here.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const char* kind = "alert";
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      kind = "confirm";
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      kind = "prompt";  // left without a text: the prompt is cancelled
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      kind = "before-unload";
      // TRUE means leaving the page, so a page cannot hold back a navigation with this question.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
  }
  of(data).said("script-dialog", "answered unshown", kind);
  return TRUE;
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                              gpointer data) {
  EngineAnswers& answers = of(data);
  const bool own = answers.shows_application_page(view);
  if (own && answers.notify) {
    // Both texts belong to the notification, so they are read and handed on before it is closed.
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    answers.notify(title ? title : "", body ? body : "");
  }
  webkit_notification_close(notification);
  answers.said("show-notification", own ? "the shell's notification" : "closed unshown", "");
  return TRUE;
}

// The page's own options, in the toolkit's menu; the window's close goes on under its grab.
gboolean on_show_option_menu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*,
                             gpointer data) {
  of(data).said("show-option-menu", "shown",
                std::to_string(webkit_option_menu_get_n_items(menu)) + " options");
  // FALSE leaves the menu to the engine's own handler, which shows it.
  return FALSE;
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  webkit_authentication_request_cancel(request);
  of(data).said("authenticate", "cancelled", "");
  return TRUE;
}

// A null view tells the engine that no window was made for the page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
  of(data).said("create", "no view", "");
  return nullptr;
}

void on_close(WebKitWebView*, gpointer data) {
  of(data).said("close", "nothing", "");
}

void on_submit_form(WebKitWebView*, WebKitFormSubmissionRequest* request, gpointer data) {
  // The form is held until this call, so leaving it out would stall the submission.
  webkit_form_submission_request_submit(request);
  of(data).said("submit-form", "submitted", "");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  // Only the error's domain and code are reported, not its message. A null error gives an empty
  // text.
  of(data).said(
      "load-failed", "no error page",
      error ? std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code)
            : std::string());
  // TRUE keeps the engine from loading its own error page over what the view shows.
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*,
                                        GTlsCertificateFlags, gpointer data) {
  // No certificate is allowed for the host here, so the load stays failed.
  of(data).said("load-failed-with-tls-errors", "refused", "");
  return TRUE;
}

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  // The two null lists are the allowed and the denied origins: none is decided ahead, and a page
  // that asks comes to on_permission_request.
  webkit_web_context_initialize_notification_permissions(context, nullptr, nullptr);
  of(data).said("initialize-notification-permissions", "none allowed", "");
}

}  // namespace

// The caller owns the reference returned. A row whose text does not convert leaves its property as
// the engine made it.
WebKitSettings* new_engine_settings() {
  WebKitSettings* settings = webkit_settings_new();
  GObjectClass* kinds = G_OBJECT_GET_CLASS(settings);
  for (const engine::EngineSetting& row : engine::kEngineSettings) {
    // The dash marks a row that is in the table only for its reason; it is not a value to convert.
    if (row.value == "-") continue;
    const std::string name(row.name);
    GParamSpec* spec = g_object_class_find_property(kinds, name.c_str());
    if (!spec) continue;  // an engine without it: it has nothing to set
    GValue value = G_VALUE_INIT;
    if (setting_value(spec, row.value, &value)) {
      g_object_set_property(G_OBJECT(settings), name.c_str(), &value);
    }
    g_value_unset(&value);
  }
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (const engine::EngineSetting& row : engine::kEngineFeatures) {
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      // Features are found by identifier through the whole list, so a row the engine does not know
      // matches nothing and is passed over.
      if (row.name == webkit_feature_get_identifier(feature)) {
        webkit_settings_set_feature_enabled(settings, feature, row.value == "true");
      }
    }
  }
  // The features belong to the list, so it is released only after the last of them has been used.
  webkit_feature_list_unref(features);
  return settings;
}

void answer_context_requests(WebKitWebContext* context, EngineAnswers* answers) {
  webkit_web_context_set_automation_allowed(context, FALSE);
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(&on_initialize_notification_permissions), answers);
}

// Call this once for each view: a second call would connect every handler again, and each request
// would be answered by whichever runs first or reported twice.
void answer_view_requests(WebKitWebView* view, EngineAnswers* answers) {
  g_signal_connect(view, "authenticate", G_CALLBACK(&on_authenticate), answers);
  g_signal_connect(view, "close", G_CALLBACK(&on_close), answers);
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), answers);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), answers);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(&on_enter_fullscreen), answers);
  g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), answers);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&on_load_failed_with_tls_errors),
                   answers);
  g_signal_connect(view, "permission-request", G_CALLBACK(&on_permission_request), answers);
  g_signal_connect(view, "print", G_CALLBACK(&on_print), answers);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(&on_query_permission_state), answers);
  g_signal_connect(view, "run-color-chooser", G_CALLBACK(&on_run_color_chooser), answers);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(&on_run_file_chooser), answers);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&on_script_dialog), answers);
  g_signal_connect(view, "show-notification", G_CALLBACK(&on_show_notification), answers);
  g_signal_connect(view, "show-option-menu", G_CALLBACK(&on_show_option_menu), answers);
  g_signal_connect(view, "submit-form", G_CALLBACK(&on_submit_form), answers);
}

}  // namespace korvel::app::gtk_desktop
