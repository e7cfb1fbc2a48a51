#pragma once

// The web engine is an outside party: every request it can make of the user or the machine, every
// setting it reads and every variable of the environment it obeys is decided here, by the shell,
// and nothing is left to the engine's defaults.
//
// - kEngineSignals: each signal of the engine's objects the shell holds (the view, the context,
//   the user content manager, a download), with the shell's answer. A signal the shell connects
//   says `connected`; one it leaves unconnected says why nothing of the user's or the machine's
//   is reached by the engine's own handling. `driver` names the test case that drives it from a
//   page (a file of tests/ and a case in it), or why none does ("none: REASON").
// - kEngineSettings: each property of the engine's settings with the value the shell gives it
//   ("-": not set, and why).
// - kEngineVariables: the variables of the environment the engine reads, removed from the
//   program's environment before the toolkit and the engine start; a row that is `kept` says why.
//
// Three checks read these tables as they stand here:
// - `tools/layout/check_sources.py` refuses a `g_signal_connect` on an object of the engine whose
//   signal is not a `connected` row of its owner;
// - `tests/app/engine_table_test.cpp` lists the signals and settings of the engine the program is
//   built with, and fails on one that has no row (or a row that names none);
// - `tests/app/engine_requests_test.py` drives each request from a page under a virtual display
//   and checks the shell's answer and the program's end.
//
// Each row is one line of string literals, so that the checks read it without a compiler.

#include <string_view>

namespace korvel::app::engine {

struct EngineSignal {
  std::string_view owner;   // "view", "context", "content" or "download"
  std::string_view name;    // the signal, without a detail
  bool connected;           // the shell's own handler answers it
  std::string_view answer;  // what the shell answers, or why the engine's handling reaches nothing
  std::string_view driver;  // the test case that drives it, or "none: REASON"
};

// clang-format off
inline constexpr EngineSignal kEngineSignals[] = {
{"view", "authenticate", true, "cancelled: no page is given a credential, and no dialog asks the user for one", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "close", true, "nothing: a page's window.close() closes no window; the application closes its windows", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "context-menu", true, "the engine's menu with only its editing, selection, spelling and input entries (none that downloads, saves, opens a window, navigates, inspects or plays media); none shown when nothing is left; the window's close goes on under its grab", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "context-menu-dismissed", false, "a notice that the menu closed; it asks nothing", "none: a notice"},
{"view", "create", true, "no view: a page opens no window (its new-window navigations are refused by decide-policy as well)", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "decide-policy", true, "a navigation judged by the address the window last committed and by its target (a redirect's and a reload's included); a response shown when the view can show it, else handed to the download that is refused", "tests/app/engine_requests_test.py:Redirects.test_a_redirect_away_is_refused_whatever_the_navigations_type"},
{"view", "enter-fullscreen", true, "refused: the main window has no full screen, and a page's request for one is refused", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "insecure-content-detected", false, "a notice of content the engine has already loaded or blocked; it asks nothing", "none: a notice"},
{"view", "leave-fullscreen", false, "never raised: the page never enters a full screen (enter-fullscreen)", "none: follows enter-fullscreen's refusal"},
{"view", "load-changed", true, "the committed address kept as the page shown; a new page's calls and listeners begin afresh", "tests/app/engine_requests_test.py:Redirects.test_a_redirect_away_is_refused_whatever_the_navigations_type"},
{"view", "load-failed", true, "no error page: the view keeps what it showed, and the failure is in the trace", "tests/app/engine_requests_test.py:Redirects.test_a_redirect_away_is_refused_whatever_the_navigations_type"},
{"view", "load-failed-with-tls-errors", true, "refused: no exception is made for a certificate the engine does not trust", "none: no test serves TLS to the window yet; the handler makes no exception, whatever the error"},
{"view", "mouse-target-changed", false, "a notice of what the pointer is over; it asks nothing", "none: a notice"},
{"view", "permission-request", true, "refused, each kind: no permission is granted to any page", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "print", true, "refused: no print dialog, so none holds the window's loop, its close or the end", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "query-permission-state", true, "denied, each kind: the page reads what permission-request would answer", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "ready-to-show", false, "raised only for a view that create made, and create makes none", "none: create makes no view"},
{"view", "resource-load-started", false, "a notice of a load the policy let through; it asks nothing", "none: a notice"},
{"view", "run-as-modal", false, "raised only for a view that create made, and create makes none", "none: create makes no view"},
{"view", "run-color-chooser", true, "cancelled: the page's colour input keeps its value and no dialog opens", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "run-file-chooser", true, "cancelled: a page's file input chooses nothing; the front end picks files through the application's own command and dialog", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "script-dialog", true, "answered at once, shown to no one: an alert closed, a confirm false, a prompt cancelled, a leave-page question answered yes", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "show-notification", true, "the application's own page's notification through the shell's notification path; any other closed unshown (and no page is granted the permission to ask)", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"view", "show-option-menu", true, "the engine's menu of the page's own options, a popup of the window's one loop, with no entry but the options; the window's close goes on under its grab", "tests/app/engine_requests_test.py:EngineRequests.test_the_window_closes_with_a_pages_menu_open"},
{"view", "submit-form", true, "submitted: the navigation it makes is judged by decide-policy", "tests/app/engine_requests_test.py:Redirects.test_a_redirect_away_is_refused_whatever_the_navigations_type"},
{"view", "user-message-received", false, "raised only by a web extension, and none is loaded", "none: no web extension is loaded"},
{"view", "web-process-crashed", false, "the older form of web-process-terminated, which answers it", "none: web-process-terminated answers it"},
{"view", "web-process-terminated", true, "the page's calls answered in words and the window's first page loaded again, up to 3 ends within 60 s; past them the shell's own words in its place, logged once", "tests/app/page_messages_test.py:AFloodingPage.test_a_page_whose_process_keeps_ending_is_stopped_and_logged_once"},
{"context", "automation-started", false, "never raised: automation is not allowed", "none: automation is off"},
{"context", "download-started", true, "refused before it has a file, and logged with its address's scheme alone", "tests/app/shell_waits_test.py:APageDownload.test_blob_and_data_downloads_write_nothing"},
{"context", "initialize-notification-permissions", true, "no origin is allowed or denied in advance: each asks, and is refused", "tests/app/engine_requests_test.py:EngineRequests.test_each_request_gets_the_shells_answer"},
{"context", "initialize-web-extensions", false, "no folder of web extensions is given, so none is loaded", "none: nothing to load"},
{"context", "user-message-received", false, "raised only by a web extension, and none is loaded", "none: no web extension is loaded"},
{"content", "script-message-received", true, "the page's calls, through the handler `korvel` alone, read by the program's reader of page messages", "tests/app/window_test.py:Window.test_page_calls_the_back_end_under_the_policy_and_hears_events"},
{"content", "script-message-with-reply-received", false, "raised only for a handler registered with replies, and none is", "none: no handler with replies"},
{"download", "created-destination", false, "never raised: the download is cancelled before it has a destination", "none: follows decide-destination"},
{"download", "decide-destination", true, "cancelled: no destination, and none of the engine's own", "tests/app/shell_waits_test.py:APageDownload.test_blob_and_data_downloads_write_nothing"},
{"download", "failed", false, "the cancelled download's end; it asks nothing", "none: a notice"},
{"download", "finished", false, "the cancelled download's end; it asks nothing", "none: a notice"},
{"download", "received-data", false, "never raised past the cancel; it asks nothing", "none: a notice"},
};
// clang-format on

struct EngineSetting {
  std::string_view name;   // the property of the engine's settings
  std::string_view value;  // "true", "false", a number, a text, an enumeration's nick; "-": unset
  std::string_view why;
};

// clang-format off
inline constexpr EngineSetting kEngineSettings[] = {
{"allow-file-access-from-file-urls", "false", "a page of a file reads no other file"},
{"allow-modal-dialogs", "false", "no page opens a dialog of its own that holds the window"},
{"allow-top-navigation-to-data-urls", "false", "no page goes to a data: address"},
{"allow-universal-access-from-file-urls", "false", "a page of a file reaches no origin"},
{"auto-load-images", "true", "the front end shows its images"},
{"cursive-font-family", "serif", "the engine's family, named"},
{"default-charset", "iso-8859-1", "the engine's, named; the front end says its own"},
{"default-font-family", "sans-serif", "the engine's family, named"},
{"default-font-size", "16", "the engine's size, named"},
{"default-monospace-font-size", "13", "the engine's size, named"},
{"disable-web-security", "false", "every origin's rules hold"},
{"draw-compositing-indicators", "false", "a developer's aid"},
{"enable-2d-canvas-acceleration", "true", "drawing only"},
{"enable-accelerated-2d-canvas", "-", "deprecated: the engine ignores it"},
{"enable-back-forward-navigation-gestures", "false", "no gesture navigates the window"},
{"enable-caret-browsing", "false", "the page's own keys"},
{"enable-developer-extras", "false", "no inspector, by keys, menu or port"},
{"enable-dns-prefetching", "-", "deprecated: the engine ignores it"},
{"enable-encrypted-media", "false", "no content decryption module is loaded"},
{"enable-frame-flattening", "-", "deprecated: the engine ignores it"},
{"enable-fullscreen", "false", "the main window has no full screen"},
{"enable-html5-database", "false", "no Web SQL store"},
{"enable-html5-local-storage", "true", "the front end's session storage; kept in memory by the ephemeral context"},
{"enable-hyperlink-auditing", "false", "a link's ping sends nothing"},
{"enable-java", "-", "deprecated: the engine ignores it"},
{"enable-javascript", "true", "the front end is a script"},
{"enable-javascript-markup", "true", "the front end's scripts are in its files (the content security policy refuses inline ones)"},
{"enable-media", "false", "no media element: the front end plays none, and a page's (even one only preloaded) would open the machine's sound output with no act of the user's"},
{"enable-media-capabilities", "false", "no page asks what the machine decodes"},
{"enable-media-stream", "false", "no camera, microphone or screen capture"},
{"enable-mediasource", "false", "no streamed media"},
{"enable-mock-capture-devices", "false", "no capture devices, mock or real"},
{"enable-offline-web-application-cache", "false", "no application cache"},
{"enable-page-cache", "false", "a page left is ended, not kept"},
{"enable-plugins", "-", "deprecated: the engine ignores it"},
{"enable-private-browsing", "-", "deprecated: the ephemeral context takes its place"},
{"enable-resizable-text-areas", "true", "the front end's text areas"},
{"enable-site-specific-quirks", "false", "no other site is shown"},
{"enable-smooth-scrolling", "true", "scrolling only"},
{"enable-spatial-navigation", "false", "the page's own keys"},
{"enable-tabs-to-links", "true", "the keyboard reaches the front end's links"},
{"enable-webaudio", "false", "the front end makes no sound of its own, and no page opens the machine's sound output with no act of the user's"},
{"enable-webgl", "true", "the terminal's drawing"},
{"enable-webrtc", "false", "no peer connections from a page"},
{"enable-write-console-messages-to-stdout", "false", "a page's console writes nothing to the program's output"},
{"enable-xss-auditor", "-", "deprecated: the engine ignores it"},
{"fantasy-font-family", "serif", "the engine's family, named"},
{"hardware-acceleration-policy", "always", "drawing only"},
{"javascript-can-access-clipboard", "false", "a page's script reads no clipboard; the front end reads it through the application's commands"},
{"javascript-can-open-windows-automatically", "false", "no page opens a window"},
{"load-icons-ignoring-image-load-setting", "-", "deprecated: the engine ignores it"},
{"media-content-types-requiring-hardware-support", "-", "no media type needs hardware decoding"},
{"media-playback-allows-inline", "true", "media plays in its page"},
{"media-playback-requires-user-gesture", "true", "no page plays sound before the user acts"},
{"minimum-font-size", "0", "the engine's size, named"},
{"monospace-font-family", "monospace", "the engine's family, named"},
{"pictograph-font-family", "serif", "the engine's family, named"},
{"print-backgrounds", "true", "printing is refused (print)"},
{"sans-serif-font-family", "sans-serif", "the engine's family, named"},
{"serif-font-family", "serif", "the engine's family, named"},
{"user-agent", "-", "the engine's own, which names the engine and nothing of the user"},
{"webrtc-udp-ports-range", "-", "no peer connections (enable-webrtc)"},
{"zoom-text-only", "false", "the page's own zoom"},
};
// clang-format on

// The engine's features (by their identifiers) the shell decides where the settings above have
// no property for them; a feature the engine lacks is not set. The rest keep the engine's
// defaults, as the properties above decide what of them reaches the user or the machine.
// clang-format off
inline constexpr EngineSetting kEngineFeatures[] = {
{"SpeechSynthesisAPI", "false", "the front end speaks nothing, and no page opens the machine's sound output with no act of the user's"},
{"SpeechRecognition", "false", "no page listens to the microphone"},
};
// clang-format on

// The memory of each page's process (the context's memory pressure settings): past the limit's
// strict share the engine frees what it can, and past the kill share of it the process is ended
// (the window loads its first page again, web-process-terminated). A window's page takes some
// 100 MiB; the limit leaves the terminal's drawing ten times that.
inline constexpr unsigned kPageProcessMemoryLimitMiB = 1024;
inline constexpr double kPageProcessKillShare = 1.0;
// How often each page's process measures itself (the engine's own is every 30 s, in which a page
// takes gigabytes): a measure costs a read of the process's own status.
inline constexpr double kPageProcessMemoryPollSeconds = 0.5;

struct EngineVariable {
  std::string_view name;  // a variable, or with a closing `*` every variable that begins so
  bool kept;              // left in the environment: a row that says why
  std::string_view why;
};

// The first row that matches a variable decides it: the kept rows stand first.
// clang-format off
inline constexpr EngineVariable kEngineVariables[] = {
{"WEBKIT_DISABLE_COMPOSITING_MODE", true, "a drawing knob that a machine's graphics driver may need; it reaches nothing but the drawing"},
{"DBUS_SYSTEM_BUS_ADDRESS", true, "decided before the toolkit starts: the bus named, or the machine's own, when its listener is root's or this account's and it takes a connection within 3 s, else an address that fails at once (the engine asks the bus on the window's thread with no limit)"},
{"AT_SPI_BUS_ADDRESS", true, "decided before the toolkit starts: the accessibility bus named, when its listener is this account's, else removed (the toolkit's bridge and the engine's bus proxy then ask the session bus for its own)"},
{"GST_GL_*", true, "the media pipeline's choice of the graphics driver; it reaches nothing but the drawing"},
{"GST_VAAPI_*", true, "the media pipeline's choice of the video driver; it reaches nothing but the decoding"},
{"WEBKIT_DISABLE_DMABUF_RENDERER", true, "a drawing knob that a machine's graphics driver may need; it reaches nothing but the drawing"},
{"WEBKIT_INSPECTOR_HTTP_SERVER", false, "opens the inspector on a port any account of the machine reaches, with the page's every command"},
{"WEBKIT_INSPECTOR_SERVER", false, "opens the inspector on a port any account of the machine reaches"},
{"WEBKIT_INSPECTOR*", false, "any other way of opening the inspector"},
{"WEBKIT_INJECTED_BUNDLE_PATH", false, "loads a library into the page's process"},
{"WEBKIT_EXEC_PATH", false, "names the folder of the engine's processes, another program in their place"},
{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", false, "takes the page's process out of its sandbox"},
{"WEBKIT_FORCE_SANDBOX", false, "decides the sandbox in the shell's place"},
{"WEBKIT_GST_HARNESS_DUMP_DIR", false, "writes the media pipeline's data to a folder"},
{"WEBKIT_DEBUG", false, "writes the engine's logs, with what pages hold, to the program's output"},
{"WEBKIT_*", false, "every other knob of the engine: the shell decides the engine's behaviour"},
{"JSC_*", false, "the script engine's options (its debugging objects, its profiler's files among them)"},
{"WEB_PROCESS_CMD_PREFIX", false, "runs the page's process under another program"},
{"NETWORK_PROCESS_CMD_PREFIX", false, "runs the network process under another program"},
{"GPU_PROCESS_CMD_PREFIX", false, "runs the drawing process under another program"},
{"GST_DEBUG*", false, "writes the media pipeline's logs, with what pages play, to a file of the variable's naming, from outside the sandbox's folders"},
{"GST_PLUGIN_*", false, "loads libraries, and runs a scanner program, into the page's process"},
{"GST_REGISTRY*", false, "names the file the media pipeline writes its registry to"},
{"GST_*", false, "every other knob of the media pipeline: the shell decides what the page's process does"},
};
// clang-format on

}  // namespace korvel::app::engine
