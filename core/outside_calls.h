#pragma once

// Every call of the two programs into something outside them that can block: each library and
// service they call, each stream of theirs that waits on a peer, and each periodic timer. A row
// says how each call is bounded (its deadline) and how the program's end reaches it (the
// program's loop, a cancellable, a stop descriptor, or a thread the exit does not join), and
// which module alone makes it. It is one list for both programs, so it stands in core/, which
// both build on.
//
// What comes back from another program of the session is bounded in session_offers.h beside it.
//
// Two checks read this list as it stands here:
// - `tools/layout/check_sources.py` refuses each of kSynchronousForms outside the modules its row
//   names (the one module that wraps the call);
// - `tests/layout/outside_calls_test.py`, the fault table: for every row and each fault its kind
//   meets, the test case that drives it (a file of tests/ and a case in it), a branch whose work
//   drives it ("branch NAME"), or why nothing can ("none: REASON").
//
// The faults: a service `absent`, `hung` (takes the call, never answers), `slow` (answers after
// 30 s) and `vanishing` mid-call, each with a command in flight and with the program's end then
// (`exit`); a stream or a timer under a `frozen_peer`, a `dead_link` (no FIN, no RST) and a
// `frozen_program` (SIGSTOP and SIGCONT, a laptop's sleep); a call on a path under a
// `hung_file_system` (a mount whose server stopped answering: every call on it waits, none can be
// interrupted), with a command in flight and with the program's end then
// (`hung_file_system_exit`), a path `absent` and a file system that goes mid-call (`vanishing`).
// The property the drivers hold: the
// command answers within its deadline in words, the exit is over within a second, the window's
// thread is never held past 100 ms.
//
// Each row and each form is one line of string literals, so that the checks read it without a
// compiler. Faults are written `fault=driver`, separated by `; `.

#include <string_view>

namespace korvel::outside {

enum class Kind {
  service,  // a library or a service called: absent, hung, slow, vanishing; in flight and exit
  stream,   // a wait on a peer that streams: frozen peer, dead link, frozen program
  timer,    // a periodic timer: frozen peer, dead link, frozen program
  path,     // a call on a path: absent, hung file system in flight and at the exit, vanishing
};

struct OutsideCall {
  Kind kind;
  std::string_view name;      // what is called, as a sentence names it
  std::string_view program;   // "korvel", "korvel_app" or "both"
  std::string_view wrapper;   // the module that alone makes the call
  std::string_view deadline;  // how each call is bounded
  std::string_view end;       // how the program's end reaches it
  std::string_view drivers;   // `fault=driver; ...` for each fault of its kind
};

// clang-format off
inline constexpr OutsideCall kOutsideCalls[] = {
{Kind::service, "the system bus", "korvel_app", "app/discovery/", "the scan's 3 s deadline for the browse, whatever the bus does", "the scan leaves the browse's thread, one the exit does not join, at its deadline or its scope's end; the thread ends itself when its call comes back", "absent=tests/app/discovery_mdns_scenarios.py:MulticastDns.test_a_stopped_service_neither_holds_the_scan_nor_the_exit; hung=tests/app/scan_exit_scenarios.py:ABusThatNeverAnswers.test_the_scan_answers_by_its_deadline_and_an_exit_is_over_at_once; slow=none: a slow bus is a hung one until the scan's deadline, driven as hung; vanishing=none: no stand-in bus drops a call mid-way yet; exit=tests/app/scan_exit_scenarios.py:ABusThatNeverAnswers.test_the_scan_answers_by_its_deadline_and_an_exit_is_over_at_once"},
{Kind::service, "avahi", "korvel_app", "app/discovery/", "the scan's 3 s deadline, in 50 ms slices of avahi_simple_poll_iterate; at most 4 browse threads, 256 services, 16 addresses a service", "the scan leaves the browse's thread, one the exit does not join; the thread ends itself when its call comes back", "absent=tests/app/discovery_mdns_scenarios.py:MulticastDns.test_a_stopped_service_neither_holds_the_scan_nor_the_exit; hung=tests/app/discovery_mdns_scenarios.py:MulticastDns.test_a_stopped_service_neither_holds_the_scan_nor_the_exit; slow=none: a slow daemon is a hung one until the scan's deadline, driven as hung; vanishing=none: no stand-in daemon drops a call mid-way yet; exit=tests/app/discovery_mdns_scenarios.py:MulticastDns.test_a_stopped_service_neither_holds_the_scan_nor_the_exit"},
{Kind::service, "the session bus (notifications)", "korvel_app", "app/shell/dbus/", "the connect limit and each call's own time-out, on the bus's own loop", "the application's end stops that loop (the end's wait is bounded)", "absent=none: the session bus's absence is its failed connect, met by every test run without one; hung=tests/app/system_peers_test.py:SilentSessionBus.test_notifications_answer_at_once_while_the_bus_is_silent; slow=none: a slow bus is a hung one until its answer, and the hung case bounds it; vanishing=none: no stand-in bus drops a call mid-way yet; exit=tests/app/system_peers_test.py:SilentSessionBus.test_the_start_does_not_wait_for_the_bus_and_a_signal_ends_it"},
{Kind::service, "libsecret (the Secret Service)", "korvel_app", "platform/keyring/ app/waits/keyring_calls.cpp", "5 s a call, a timer on the keyring's own loop that answers and cancels it; the waiting task gives up after 6 s", "the command's scope ends its wait and cancels the call; at the exit the keyring's loop is quit and its thread waited for at most 1 s, never joined past it", "absent=tests/app/headless_test.py:CloudSealingKey.test_without_a_session_bus_the_keyrings_account_is_kept; hung=tests/app/headless_test.py:CloudSealingKey.test_a_keyring_that_never_answers_holds_up_nothing_else; slow=none: a slow keyring is a hung one until the call's 5 s, driven as hung; vanishing=none: no stand-in keyring drops a call mid-way yet; exit=tests/app/headless_test.py:CloudSealingKey.test_a_keyring_that_never_answers_holds_up_nothing_else"},
{Kind::service, "GTK's dialogs and file picker", "korvel_app", "app/shell/gtk/", "shown without a loop of their own and answered through their response; closed and answered after 15 minutes, the command's wait 5 s past that", "the main window's end closes every open dialog and answers its caller \"the application is closing\"", "absent=none: a dialog needs no service beyond the display; hung=tests/app/shell_waits_test.py:OpenDialogsAtTheEnd.test_each_end_closes_every_open_dialog_and_answers_its_caller; slow=none: a dialog the user leaves open is the hung case; vanishing=none: the display going is the display's loss, which answers each open dialog's caller (the X display's row drives it); exit=tests/app/shell_waits_test.py:OpenDialogsAtTheEnd.test_each_end_closes_every_open_dialog_and_answers_its_caller"},
{Kind::service, "GTK's clipboard", "korvel_app", "app/shell/gtk/", "asked with calls that return at once; the command waits 3 s for the owner's answer; what the owner hands over is held within its bound (session_offers.h), the has_* checks ask for its targets alone", "the command's scope; a read still pending is freed with the shell", "absent=none: no owner answers at once with nothing; hung=tests/app/shell_waits_test.py:AClipboardOwnerThatNeverAnswers.test_each_read_answers_in_words_and_the_window_goes_on; slow=none: a slow owner is a hung one until the 3 s, driven as hung; vanishing=none: an owner that goes answers nothing, as a hung one; exit=tests/app/shell_waits_test.py:AClipboardOwnerThatNeverAnswers.test_the_end_during_a_read_is_orderly"},
{Kind::service, "the X display", "korvel_app", "app/shell/gtk/ app/main.cpp", "none of its own: the toolkit's calls to the display are the window's thread's; a signal's end waits 10 s for the window's loop", "a window loop a signal's end has not let through in 10 s is left, and the program ends with its orderly status; the display's loss saves the window state and ends with status 3", "absent=tests/app/headless_test.py; hung=tests/app/shell_waits_test.py:AFrozenDisplay.test_a_signal_ends_the_program_whose_display_is_frozen; slow=none: a slow display is a hung one until it answers, driven as hung; vanishing=tests/app/hostile_session_test.py:TheDisplaysLoss.test_the_window_state_is_saved_a_line_says_why_and_the_status_says_so; exit=tests/app/shell_waits_test.py:AFrozenDisplay.test_a_signal_ends_the_program_whose_display_is_frozen"},
{Kind::service, "libcurl (the HTTP services)", "both", "release/http/", "each service's bound of calls under way, the turn's 10 s, the transfer's own limits", "the transfer's stop (libcurl's progress callback), on threads the exit tells to stop", "absent=tests/app/outside_waits_test.py:OneSilentServiceHoldsUpOnlyItsOwnCalls.test_the_other_services_answer_at_once; hung=tests/app/outside_waits_test.py:SilentAccountService.test_requests_to_a_service_that_never_answers_hold_no_worker; slow=tests/app/outside_waits_test.py:OneSilentServiceHoldsUpOnlyItsOwnCalls.test_a_call_that_waits_too_long_for_its_turn_fails_in_words; vanishing=none: no stand-in service drops a call mid-way yet; exit=tests/app/outside_waits_test.py:ExitWithCallsToASilentService.test_an_orderly_exit_stops_the_calls_and_answers_each"},
{Kind::service, "the tailnet's peers and the identify probes of a scan", "korvel_app", "app/discovery/", "connects of 0.3 to 1.5 s and identify answers of 3 s and 64 KiB; 256 sockets and 8 peers at once; the whole scan 10 s", "coroutines on the program's loop, cancelled by the scan's deadline or its scope's end", "absent=tests/app/discovery_scenarios.py:ScanWithoutTools.test_nothing_where_nothing_answers; hung=tests/app/discovery_scenarios.py:SilentAddresses.test_the_scan_answers_by_its_deadline_with_bounded_memory; slow=none: a slow peer is a silent one until its connect's deadline, driven as hung; vanishing=none: a peer that goes is a silent one; exit=tests/app/discovery_scenarios.py:SilentAddresses.test_an_exit_during_the_scan_is_over_at_once"},
{Kind::service, "the resolver (getaddrinfo)", "both", "net/", "the dial's deadline covers the lookup: each lookup runs on a detached thread of its own (net/name_lookup), its answer awaited with that deadline; the desktop's identify probe looks its name up so, in 3 s, before libcurl does", "the dial's scope; the program's end never waits for the lookup's thread, and a late answer is dropped with the state it shares with the waiter", "absent=none: no resolver stand-in answers \"no such name\" yet; hung=tests/app/silent_resolver_scenarios.py:CommandLine.test_a_dial_whose_lookup_hangs_ends_by_its_deadline; slow=tests/app/silent_resolver_scenarios.py:CommandLine.test_a_dial_whose_lookup_hangs_ends_by_its_deadline; vanishing=none: no resolver stand-in yet; exit=tests/app/silent_resolver_scenarios.py:Desktop.test_exit_during_a_connect_whose_lookup_hangs"},
{Kind::service, "child programs", "both", "app/waits/child_run.cpp client/scope/", "the run's deadline (the local command line 120 s)", "its process group asked to end at the scope's end, then killed after 0.5 s", "absent=none: a program missing fails its start at once; hung=tests/korvel/blocking_steps_test.py:SignalWhileAnotherProgramRuns.test_each_signal_ends_the_command_and_its_program; slow=none: a slow program is a hung one until it ends; vanishing=none: a program that dies is its end; exit=tests/app/exit_at_once_test.py:ProgramsOfCommandsQueuedBeforeTheEnd.test_start_none_after_the_end"},
{Kind::stream, "the node's socket (the desktop's connections)", "korvel_app", "app/connection/", "each reply's limit, the send limit (60 s) for room in the writer's lanes (256 requests, 32 MiB), staleness after 30 s without a pong", "the connection's scope; the runtime's end closes its socket", "frozen_peer=tests/app/orderly_exit_test.py:OnANodeThatStopsAnswering.test_each_misbehaving_node; dead_link=tests/app/link_liveness_test.py:LinkLiveness.test_windows_for_a_node_that_takes_nothing_wait_for_room_and_fail_in_words; frozen_program=tests/app/link_liveness_test.py:LinkLiveness.test_a_frozen_program_pings_once_when_it_runs_again"},
{Kind::stream, "the node's socket (the command line's streams: attach, send, open)", "korvel", "node/ client/commands/session_stream.cpp", "the silence watch: a ping after 10 s of quiet, the stream ended after 40 s without a sign of life; TCP keep-alive", "the command's scope stops the runtime the stream waits on", "frozen_peer=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; dead_link=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; frozen_program=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes"},
{Kind::stream, "the node's socket (the command line's requests and team inbox --watch)", "korvel", "node/", "the reply limit (KORVEL_REPLY_TIMEOUT_SECS, 60 s by default) on every wait", "the command's scope", "frozen_peer=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; dead_link=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; frozen_program=none: each wait's deadline is on the steady clock and ends at once after a freeze"},
{Kind::timer, "the active connection's keep-alive (a ping every 15 s, stale after 30 s)", "korvel_app", "app/connection/event_loop.cpp", "each tick 15 s from the end of the last, on the steady clock", "the connection's end aborts its timer", "frozen_peer=tests/app/orderly_exit_test.py:OnANodeThatStopsAnswering.test_each_misbehaving_node; dead_link=tests/app/link_liveness_test.py:LinkLiveness.test_windows_for_a_node_that_takes_nothing_wait_for_room_and_fail_in_words; frozen_program=tests/app/link_liveness_test.py:LinkLiveness.test_a_frozen_program_pings_once_when_it_runs_again"},
{Kind::timer, "the background connections' pings (every 15 s)", "korvel_app", "app/connection/background_connection.cpp", "each tick 15 s from the end of the last, on the steady clock (the same tick as the keep-alive's)", "the connection's end aborts its timer", "frozen_peer=tests/app/orderly_exit_test.py:WithABackgroundProfile.test_exit_with_the_active_and_a_background_connection; dead_link=none: no background case against a dead link yet; frozen_program=none: its tick is the keep-alive's, driven there"},
{Kind::timer, "the command line's silence watch (a tick every second)", "korvel", "node/silence_watch.cpp", "each tick a second from the end of the last, on the steady clock", "the stream's end drops the watch and cancels its timer", "frozen_peer=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; dead_link=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; frozen_program=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes"},
{Kind::timer, "team inbox --watch's poll (every second)", "korvel", "client/commands/team.cpp", "the pause's second from the end of the last poll, and each poll's reply limit", "the command's scope ends the pause", "frozen_peer=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; dead_link=tests/korvel/dead_link_test.py:DeadLink.test_each_stream_ends_within_its_silence_when_its_node_vanishes; frozen_program=none: the pause is from the end of the last poll, so a freeze gives one poll"},
{Kind::service, "the session bus as the web engine uses it", "korvel_app", "app/shell/dbus/session_bus_link.cpp app/main.cpp", "the program's own connection, begun before the window's toolkit starts and taken within 3 s (SessionBusLink::kConnectLimit), is held for the run, so the toolkit's and the web engine's requests for the bus on the window's thread are given it at once; a bus that refuses it or does not take it in time is named absent for the run (the address that fails at once), so those requests, the notifier and the keyring find no bus at once", "the start's wait for the connection is the rest of its 3 s, before any window (a signal meanwhile ends the run as the main window opens); a connection under way is cancelled as the link goes, and the hold is dropped after the window shell", "absent=tests/app/window_test.py:Window.test_page_calls_the_back_end_under_the_policy_and_hears_events; hung=tests/app/system_peers_test.py:TheWindowWithASilentSessionBus.test_the_page_answers_and_a_signal_ends_it; slow=none: a bus slower than the connection's 3 s is a hung one, driven as hung, and one within it is a real one (tests/app/system_peers_test.py:TheWindowWithSilentServices); vanishing=none: no stand-in bus drops the connection mid-way yet, and GLib ends the program with SIGTERM, an orderly end, when its session bus closes the connection; exit=tests/app/system_peers_test.py:TheWindowWithASilentSessionBus.test_a_signal_while_the_program_connects_ends_it_in_order"},
{Kind::path, "a path named from outside (the page's, a peer's, the user's)", "both", "core/threads/named_path_calls.cpp app/waits/named_path_waits.h", "each call's own: 2 s for a look (a stat), 20 s for a walk of pasted files or a write of a saved file (the desktop), 3 s for a tool's look at a folder (the command line); at most 16 calls under way at once, refused in words past that", "each call on a thread of its own that the exit does not join, let go at once; its waiter answers at its deadline or its scope's end, and a late answer is dropped with the state it shares with the waiter", "absent=tests/app/hung_file_system_test.py:AHungFileSystem.test_the_commands_answer_in_words_by_their_deadlines_and_others_at_once; hung_file_system=tests/app/hung_file_system_test.py:AHungFileSystem.test_the_commands_answer_in_words_by_their_deadlines_and_others_at_once; hung_file_system_exit=tests/app/hung_file_system_test.py:AHungFileSystem.test_each_end_is_orderly_and_prompt_with_calls_on_the_mount; vanishing=none: no fixture takes the mount away mid-call yet"},
{Kind::path, "the file dialog's look at its default path", "korvel_app", "app/shell/plugins/dialog_plugin.cpp", "2 s (a look), before the dialog is shown; without an answer by then the dialog opens without that default", "the look is a call on a named path (the row above); the window's thread never makes it", "absent=none: a default path that is missing opens the dialog where it would without one, as before; hung_file_system=tests/app/hung_file_system_test.py:ADialogOnAHungFileSystem.test_the_dialog_shows_and_the_window_goes_on_answering; hung_file_system_exit=tests/app/hung_file_system_test.py:ADialogOnAHungFileSystem.test_the_dialog_shows_and_the_window_goes_on_answering; vanishing=none: no fixture takes the mount away mid-call yet"},
};
// clang-format on

// A synchronous form of an outside call, and the only modules (folders or files, separated by
// spaces) that may make it: the ones that wrap it; none, where no module needs it any more. The
// pattern is a regular expression on a line of code.
struct SynchronousForm {
  std::string_view pattern;
  std::string_view what;
  std::string_view wrappers;
};

// clang-format off
inline constexpr SynchronousForm kSynchronousForms[] = {
{R"re((?<![\w.>])(?:::)?getaddrinfo\s*\(|\bresolver\w*\s*\.\s*resolve\s*\()re", "a name looked up with no deadline (getaddrinfo, a resolver's resolve)", "net/name_lookup.cpp"},
{R"re(\bgtk_dialog_run\s*\()re", "a dialog's nested loop (gtk_dialog_run)", ""},
{R"re(\bgtk_native_dialog_run\s*\()re", "a file picker's nested loop (gtk_native_dialog_run)", ""},
{R"re(\bgtk_clipboard_wait_for_\w+\s*\()re", "a clipboard read's nested loop (gtk_clipboard_wait_for_*)", ""},
{R"re(\bgtk_clipboard_store\s*\()re", "the clipboard's store, a nested loop of up to 10 s (gtk_clipboard_store)", ""},
{R"re(\bavahi_simple_poll_loop\s*\()re", "avahi's loop with no end (avahi_simple_poll_loop)", "app/discovery/"},
{R"re(\bsecret_\w+_sync\s*\()re", "a blocking keyring call (libsecret's *_sync)", ""},
{R"re(\bpoll\s*\([^;]*,\s*-1\s*\))re", "a poll with no time-out", "core/files/ app/shell/line_input.cpp app/waits/ client/scope/"},
{R"re(\bDeadline::none\s*\()re", "a wait on the node with no deadline", "node/taken_check.cpp node/silence_watch.h node/pairing_exchange.cpp node/deadline.h"},
};
// clang-format on

}  // namespace korvel::outside
