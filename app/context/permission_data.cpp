#include "app/context/permission_data.h"

namespace korvel::app {
namespace {

using sv = std::string_view;

// clipboard
constexpr sv kClipboardCommands[] = {"available_types",
                                     "clear",
                                     "execute",
                                     "has_files",
                                     "has_html",
                                     "has_image",
                                     "has_rtf",
                                     "has_text",
                                     "is_monitor_running",
                                     "ping",
                                     "read_files",
                                     "read_files_uris",
                                     "read_html",
                                     "read_image_base64",
                                     "read_image_binary",
                                     "read_rtf",
                                     "read_text",
                                     "start_monitor",
                                     "stop_monitor",
                                     "write_files",
                                     "write_files_uris",
                                     "write_html",
                                     "write_html_and_text",
                                     "write_image_base64",
                                     "write_image_binary",
                                     "write_rtf",
                                     "write_text"};
constexpr sv kMonitorAll[] = {"stop_monitor", "start_monitor", "is_monitor_running"};
constexpr sv kReadAll[] = {
    "has_text",          "has_image",         "has_html",   "has_rtf",         "has_files",
    "available_types",   "read_text",         "read_files", "read_files_uris", "read_html",
    "read_image_base64", "read_image_binary", "read_rtf"};
constexpr sv kWriteAll[] = {"write_text",       "write_html",         "write_html_and_text",
                            "write_rtf",        "write_image_binary", "write_image_base64",
                            "write_files_uris", "write_files",        "clear"};
constexpr ExtraPermission kClipboardExtra[] = {
    {"monitor-all", kMonitorAll, {}, {}},
    {"read-all", kReadAll, {}, {}},
    {"write-all", kWriteAll, {}, {}},
};

// core
constexpr sv kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// core:app; "shell_version" answers the version of the shell itself
constexpr sv kAppCommands[] = {"app_hide",
                               "app_show",
                               "bundle_type",
                               "default_window_icon",
                               "fetch_data_store_identifiers",
                               "identifier",
                               "name",
                               "register_listener",
                               "remove_data_store",
                               "remove_listener",
                               "set_app_theme",
                               "set_dock_visibility",
                               "shell_version",
                               "supports_multiple_windows",
                               "version"};
constexpr sv kAppDefault[] = {"allow-version",         "allow-name",
                              "allow-shell-version",   "allow-identifier",
                              "allow-bundle-type",     "allow-register-listener",
                              "allow-remove-listener", "allow-supports-multiple-windows"};

// core:event
constexpr sv kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr sv kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// core:image
constexpr sv kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr sv kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                "allow-size"};

// core:menu
constexpr sv kMenuCommands[] = {"append",
                                "create_default",
                                "get",
                                "insert",
                                "is_checked",
                                "is_enabled",
                                "items",
                                "new",
                                "popup",
                                "prepend",
                                "remove",
                                "remove_at",
                                "set_accelerator",
                                "set_as_app_menu",
                                "set_as_help_menu_for_nsapp",
                                "set_as_window_menu",
                                "set_as_windows_menu_for_nsapp",
                                "set_checked",
                                "set_enabled",
                                "set_icon",
                                "set_text",
                                "text"};
constexpr sv kMenuDefault[] = {"allow-new",
                               "allow-append",
                               "allow-prepend",
                               "allow-insert",
                               "allow-remove",
                               "allow-remove-at",
                               "allow-items",
                               "allow-get",
                               "allow-popup",
                               "allow-create-default",
                               "allow-set-as-app-menu",
                               "allow-set-as-window-menu",
                               "allow-text",
                               "allow-set-text",
                               "allow-is-enabled",
                               "allow-set-enabled",
                               "allow-set-accelerator",
                               "allow-set-as-windows-menu-for-nsapp",
                               "allow-set-as-help-menu-for-nsapp",
                               "allow-is-checked",
                               "allow-set-checked",
                               "allow-set-icon"};

// core:path, core:resources
constexpr sv kPathCommands[] = {"basename", "dirname",   "extname", "is_absolute",
                                "join",     "normalize", "resolve", "resolve_directory"};
constexpr sv kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};
constexpr sv kResourcesCommands[] = {"close"};
constexpr sv kResourcesDefault[] = {"allow-close"};

// core:tray
constexpr sv kTrayCommands[] = {"get_by_id",
                                "new",
                                "remove_by_id",
                                "set_icon",
                                "set_icon_as_template",
                                "set_icon_with_as_template",
                                "set_menu",
                                "set_show_menu_on_left_click",
                                "set_temp_dir_path",
                                "set_title",
                                "set_tooltip",
                                "set_visible"};
constexpr sv kTrayDefault[] = {"allow-new",
                               "allow-get-by-id",
                               "allow-remove-by-id",
                               "allow-set-icon",
                               "allow-set-menu",
                               "allow-set-tooltip",
                               "allow-set-title",
                               "allow-set-visible",
                               "allow-set-temp-dir-path",
                               "allow-set-icon-as-template",
                               "allow-set-icon-with-as-template",
                               "allow-set-show-menu-on-left-click"};

// core:webview
constexpr sv kWebviewCommands[] = {"clear_all_browsing_data",
                                   "create_webview",
                                   "create_webview_window",
                                   "get_all_webviews",
                                   "internal_toggle_devtools",
                                   "print",
                                   "reparent",
                                   "set_webview_auto_resize",
                                   "set_webview_background_color",
                                   "set_webview_focus",
                                   "set_webview_position",
                                   "set_webview_size",
                                   "set_webview_zoom",
                                   "webview_close",
                                   "webview_hide",
                                   "webview_position",
                                   "webview_show",
                                   "webview_size"};
constexpr sv kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                  "allow-webview-size", "allow-internal-toggle-devtools"};

// core:window
constexpr sv kWindowCommands[] = {"activity_name",
                                  "available_monitors",
                                  "center",
                                  "close",
                                  "create",
                                  "current_monitor",
                                  "cursor_position",
                                  "destroy",
                                  "get_all_windows",
                                  "hide",
                                  "inner_position",
                                  "inner_size",
                                  "internal_toggle_maximize",
                                  "is_always_on_top",
                                  "is_closable",
                                  "is_decorated",
                                  "is_enabled",
                                  "is_focused",
                                  "is_fullscreen",
                                  "is_maximizable",
                                  "is_maximized",
                                  "is_minimizable",
                                  "is_minimized",
                                  "is_resizable",
                                  "is_visible",
                                  "maximize",
                                  "minimize",
                                  "monitor_from_point",
                                  "outer_position",
                                  "outer_size",
                                  "primary_monitor",
                                  "request_user_attention",
                                  "scale_factor",
                                  "scene_identifier",
                                  "set_always_on_bottom",
                                  "set_always_on_top",
                                  "set_background_color",
                                  "set_badge_count",
                                  "set_badge_label",
                                  "set_closable",
                                  "set_content_protected",
                                  "set_cursor_grab",
                                  "set_cursor_icon",
                                  "set_cursor_position",
                                  "set_cursor_visible",
                                  "set_decorations",
                                  "set_effects",
                                  "set_enabled",
                                  "set_focus",
                                  "set_focusable",
                                  "set_fullscreen",
                                  "set_icon",
                                  "set_ignore_cursor_events",
                                  "set_max_size",
                                  "set_maximizable",
                                  "set_min_size",
                                  "set_minimizable",
                                  "set_overlay_icon",
                                  "set_position",
                                  "set_progress_bar",
                                  "set_resizable",
                                  "set_shadow",
                                  "set_simple_fullscreen",
                                  "set_size",
                                  "set_size_constraints",
                                  "set_skip_taskbar",
                                  "set_theme",
                                  "set_title",
                                  "set_title_bar_style",
                                  "set_visible_on_all_workspaces",
                                  "show",
                                  "start_dragging",
                                  "start_resize_dragging",
                                  "theme",
                                  "title",
                                  "toggle_maximize",
                                  "unmaximize",
                                  "unminimize"};
constexpr sv kWindowDefault[] = {"allow-get-all-windows",    "allow-scale-factor",
                                 "allow-inner-position",     "allow-outer-position",
                                 "allow-inner-size",         "allow-outer-size",
                                 "allow-is-fullscreen",      "allow-is-minimized",
                                 "allow-is-maximized",       "allow-is-focused",
                                 "allow-is-decorated",       "allow-is-resizable",
                                 "allow-is-maximizable",     "allow-is-minimizable",
                                 "allow-is-closable",        "allow-is-visible",
                                 "allow-is-enabled",         "allow-title",
                                 "allow-current-monitor",    "allow-primary-monitor",
                                 "allow-monitor-from-point", "allow-available-monitors",
                                 "allow-cursor-position",    "allow-theme",
                                 "allow-is-always-on-top",   "allow-activity-name",
                                 "allow-scene-identifier",   "allow-internal-toggle-maximize"};

// deep-link, dialog, global-shortcut, notification, opener
constexpr sv kDeepLinkCommands[] = {"get_current", "is_registered", "register", "unregister"};
constexpr sv kDeepLinkDefault[] = {"allow-get-current"};
constexpr sv kDialogCommands[] = {"message", "open", "save"};
constexpr sv kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};
constexpr sv kMessage[] = {"message"};
constexpr ExtraPermission kDialogExtra[] = {
    {"allow-ask", kMessage, {}, {}},
    {"allow-confirm", kMessage, {}, {}},
    {"deny-ask", {}, kMessage, {}},
    {"deny-confirm", {}, kMessage, {}},
};
constexpr sv kShortcutCommands[] = {"is_registered", "register", "register_all", "unregister",
                                    "unregister_all"};
constexpr sv kNotificationCommands[] = {"batch",
                                        "cancel",
                                        "check_permissions",
                                        "create_channel",
                                        "delete_channel",
                                        "get_active",
                                        "get_pending",
                                        "is_permission_granted",
                                        "list_channels",
                                        "notify",
                                        "permission_state",
                                        "register_action_types",
                                        "register_listener",
                                        "remove_active",
                                        "request_permission",
                                        "show"};
constexpr sv kNotificationDefault[] = {"allow-is-permission-granted",
                                       "allow-request-permission",
                                       "allow-notify",
                                       "allow-register-action-types",
                                       "allow-register-listener",
                                       "allow-cancel",
                                       "allow-get-pending",
                                       "allow-remove-active",
                                       "allow-get-active",
                                       "allow-check-permissions",
                                       "allow-show",
                                       "allow-batch",
                                       "allow-list-channels",
                                       "allow-delete-channel",
                                       "allow-create-channel",
                                       "allow-permission-state"};
constexpr sv kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
constexpr sv kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                 "allow-default-urls"};
constexpr sv kDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
constexpr ExtraPermission kOpenerExtra[] = {{"allow-default-urls", {}, {}, kDefaultUrls}};

constexpr ManifestDecl kManifests[] = {
    {"clipboard", kClipboardCommands, false, {}, kClipboardExtra},
    {"core", {}, true, kCoreDefault, {}},
    {"core:app", kAppCommands, true, kAppDefault, {}},
    {"core:event", kEventCommands, true, kEventDefault, {}},
    {"core:image", kImageCommands, true, kImageDefault, {}},
    {"core:menu", kMenuCommands, true, kMenuDefault, {}},
    {"core:path", kPathCommands, true, kPathDefault, {}},
    {"core:resources", kResourcesCommands, true, kResourcesDefault, {}},
    {"core:tray", kTrayCommands, true, kTrayDefault, {}},
    {"core:webview", kWebviewCommands, true, kWebviewDefault, {}},
    {"core:window", kWindowCommands, true, kWindowDefault, {}},
    {"deep-link", kDeepLinkCommands, true, kDeepLinkDefault, {}},
    {"dialog", kDialogCommands, true, kDialogDefault, kDialogExtra},
    {"global-shortcut", kShortcutCommands, true, {}, {}},
    {"notification", kNotificationCommands, true, kNotificationDefault, {}},
    {"opener", kOpenerCommands, true, kOpenerDefault, kOpenerExtra},
};

// The application's windows: the main window and the torn-out ones, and the push-to-talk overlay.
constexpr sv kMainWindows[] = {"detached-*", "main"};
constexpr sv kOverlayWindows[] = {"push-to-talk"};

constexpr sv kMainGrants[] = {"core:default",
                              "clipboard:allow-has-files",
                              "clipboard:allow-has-image",
                              "clipboard:allow-has-text",
                              "clipboard:allow-read-files",
                              "clipboard:allow-read-image-binary",
                              "clipboard:allow-read-text",
                              "clipboard:allow-write-files",
                              "clipboard:allow-write-text",
                              "deep-link:default",
                              "dialog:default",
                              "global-shortcut:allow-is-registered",
                              "global-shortcut:allow-register",
                              "global-shortcut:allow-unregister",
                              "notification:default",
                              "opener:allow-open-url",
                              "core:window:allow-close",
                              "core:window:allow-minimize",
                              "core:window:allow-start-dragging",
                              "core:window:allow-toggle-maximize",
                              "core:window:allow-internal-toggle-maximize",
                              "core:event:allow-emit",
                              "core:event:allow-listen",
                              "core:event:allow-emit-to",
                              "core:event:allow-unlisten"};
constexpr sv kMainEventGrants[] = {"core:event:allow-emit", "core:event:allow-listen"};
constexpr sv kOverlayGrants[] = {"core:event:default", "core:event:allow-emit",
                                 "core:event:allow-listen"};

constexpr CapabilityDecl kCapabilities[] = {
    {"main-capability", kMainWindows, kMainGrants},
    {"main-events", kMainWindows, kMainEventGrants},
    {"push-to-talk", kOverlayWindows, kOverlayGrants},
};

}  // namespace

std::span<const ManifestDecl> manifest_declarations() {
  return kManifests;
}

std::span<const CapabilityDecl> capability_declarations() {
  return kCapabilities;
}

}  // namespace korvel::app
