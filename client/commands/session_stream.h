#pragma once

// The read-only output stream that `send` (without --detach), `attach` and `open` run once their
// request went out: every message of the connection is read until a session completes, the node
// closes the connection or the connection fails. Session output goes to standard output in
// sequence order, without repeats; when the node says the stream fell behind, the session's
// history snapshot is fetched, repainted and the subscription renewed from its end.
//
// Nothing of the user's is sent: no keystrokes, no terminal size, and the terminal stays in its
// normal mode. The stream ends with its command's scope: Ctrl+C (SIGINT) ends the command (status
// 130) and nothing is said to the node on the way out, so the session keeps running; a reader of
// the output that went away ends it at once and quietly, with status 141, as the tools of a
// pipeline end.
//
// On a terminal the session's bytes are written as they come, and the terminal is given back as
// it was at the stream's end, however it ends (scope::StreamTerminal): the modes the session's
// output turned on are undone, and the keys typed meanwhile, which nothing reads, are dropped
// rather than left for the shell. Into a pipe or a file each chunk is followed by a line break,
// so that a reader may take the output line by line. A character cut between two chunks is
// joined either way.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/scope/command_scope.h"
#include "client/scope/terminal_mode.h"
#include "core/result/result.h"
#include "node/connection_error.h"
#include "node/incoming.h"
#include "node/node_connection.h"
#include "node/taken_check.h"
#include "protocol/json/buffered.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::commands {

// What one run of the stream remembers per session: which output it has printed, and which
// history snapshot it is waiting for. Created empty with the stream and dropped with it.
class OutputStreamState {
 public:
  // The most history a resync holds: past it the oldest lines gathered give way to newer ones.
  static constexpr std::size_t kMaxPendingHistoryBytes = std::size_t{64} << 20;

  // A state for the stream of one session: output and resyncs of any other session are ignored,
  // so a node naming endless session ids grows nothing here. Without one, every session counts.
  OutputStreamState() = default;
  explicit OutputStreamState(const json::Uuid& watched) : watched_(watched) {}
  bool watches(const json::Uuid& session) const { return !watched_ || *watched_ == session; }
  // Whether a message that ends a session's stream ends this one: one about another session
  // does not.
  bool ended_by(const ServerMessage& message) const;

  // Whether an output chunk is printed. A session whose snapshot is being fetched prints
  // nothing, however new the chunk: the snapshot and the renewed subscription cover it. Otherwise
  // a chunk is printed when its number is above the last one printed (the first chunk of a
  // session always is), and that number is remembered.
  bool accept_output(const json::Uuid& session, std::uint64_t seq);

  // The text of an accepted chunk of a session's output: its bytes after what the chunk before
  // held of a character it cut off, every ill-formed sequence as U+FFFD, except a character cut
  // off at the chunk's end, which is held for the next (at most 3 bytes a session). Whole text
  // is the chunk's own bytes, not copied: the view lasts as long as they do, and until the next
  // call.
  std::string_view output_text(const json::Uuid& session, std::string_view bytes);
  // What the session holds of a cut character, given up as text (one U+FFFD), or nothing.
  std::string take_unfinished_text(const json::Uuid& session);

  // On `resync_required`: the `get_session_history` request to send (with a fresh random request
  // id and no limits), or none when a fetch for the session is already in flight. A cut character
  // held for the session is dropped: the snapshot stands for the output before it. Fails only
  // when the system's random source does.
  Result<std::optional<ClientMessage>> begin_history_resync(const json::Uuid& session);

  // On `session_history`: gathers the lines of the fetch it answers (a reply to no fetch, or to
  // a superseded one, is dropped). A snapshot larger than kMaxPendingHistoryBytes keeps its
  // newest lines within it, however many pages come (take_cut_history then says so, once the
  // snapshot is written, so that the warning shows after the repaint's reset). On the last page
  // it writes the snapshot to `out` in one go: a terminal reset (ESC c) and the mode settings of
  // the terminal modes (terminal_mode_settings) only when `out` is a terminal, the lines exactly
  // as sent in between; `terminal` sees every byte written, and so undoes those modes too. It then
  // gives the `subscribe_output` request that resumes the session after the snapshot's last_seq,
  // which becomes the session's last printed number even when that is lower than before. Fails when
  // writing `out` fails.
  Result<std::optional<ClientMessage>> absorb_session_history(
      const ServerMessage::SessionHistory& history, std::ostream& out, bool out_takes_escapes,
      scope::StreamTerminal* terminal = nullptr);

  bool resyncing(const json::Uuid& session) const { return pending_history_.contains(session); }
  // Whether a snapshot that left out its oldest lines was written since the last call.
  bool take_cut_history() { return std::exchange(cut_history_, false); }
  std::size_t pending_history_bytes() const;
  std::optional<std::uint64_t> last_printed_seq(const json::Uuid& session) const;

 private:
  struct PendingHistory {
    json::Uuid request_id;
    std::deque<std::string> lines;
    std::size_t bytes = 0;  // of the lines and their strings
    bool cut = false;       // oldest lines were left out
  };
  static void keep_newest_lines(PendingHistory& gathered, const std::vector<std::string>& page);
  std::optional<json::Uuid> watched_;
  bool cut_history_ = false;
  std::map<json::Uuid, PendingHistory> pending_history_;
  std::map<json::Uuid, std::uint64_t> last_printed_seq_;
  std::map<json::Uuid, std::string> cut_characters_;
  // The last chunk's text where it is not the chunk's bytes as they came: joined to a cut
  // character, or with sequences replaced. Kept for the next, so a stream allocates it once.
  std::string text_;
};

// Where the stream writes: session output and snapshots to `out`, progress and notices to `err`.
struct StreamOutput {
  std::ostream& out;
  std::ostream& err;
  // Whether `out` is a terminal that shows escapes (the program's standard output, then): a
  // repaint resets it and restores its modes, and the session's bytes go there as they come.
  bool out_takes_escapes = false;
  // The command's scope: the stream ends with it, and it ends when the reader of `out` or `err`
  // goes away.
  scope::CommandScope& scope;
  // Whether the program's standard input is a terminal, whose typed keys the stream drops at
  // its end.
  bool in_is_terminal = false;
  // What the writes to `out` do to the terminal, tracked by the stream while it runs.
  scope::StreamTerminal* terminal = nullptr;
};

// What the stream does after one message.
namespace stream_step {
struct Continue {};
struct Send {
  ClientMessage request;
};
struct Finish {
  Status<> status;
};
}  // namespace stream_step
using StreamStep = std::variant<stream_step::Continue, stream_step::Send, stream_step::Finish>;

// The stream's reaction to one node message: prints what it has to and says what comes next.
// Output, resync and history go through `state`; `session_completed` finishes with success after
// its line on `err`; `session_lost`, `error` and `unsupported_request` finish with the error the
// command ends with; notices are printed; anything else is shown on `err` as "[server] ..." and
// the stream goes on.
StreamStep react_to_message(OutputStreamState& state, const ServerMessage& message,
                            const StreamOutput& output);

// The stream's reaction to one message as it came off the connection: a terminal output (its
// bytes joined across chunks, output_text) or a text read as a node message. A text that is not one
// is printed on `out` as it stands (made safe for a terminal), since the user may still make sense
// of it.
StreamStep react_to_incoming(OutputStreamState& state, node::Incoming incoming,
                             json::BufferedDoc& doc, const StreamOutput& output);

// How the stream ends when its connection does before the session: "the connection to the
// node at {address} ended while streaming session {session}", caused by how it ended
// (node::connection_end_text).
Error stream_cut_error(std::string_view address, const json::Uuid& session,
                       const node::ConnectionError& ended);

// Runs the stream on a connection whose request the caller has already sent; `address` names
// the node to the user. Ends with success on `session_completed` alone: the session ended. Ends
// with an error on `session_lost`, a node `error` or `unsupported_request`, a failed send of the
// stream's own requests, a failed repaint, a connection that ended or broke first
// (stream_cut_error: the session may well run on, but the user no longer sees it), or a node
// silent for 40 seconds (node::SilenceWatch: an idle stream pings the node after 10 s, and a
// node that answers nothing is taken as lost: "the node has sent nothing for 40 seconds, not
// even an answer to a ping: ..."). An idle stream whose node answers its pings has no time limit:
// it streams until one of those happens or its command's scope ends.
// Only `session`'s output and resyncs are acted on. With `taken`, the check of a message the
// caller wrote without a reply to wait for: should its deadline pass before the node took the
// message, the stream ends with the check's error.
boost::asio::awaitable<Status<>> stream_session_output(node::NodeConnection& node,
                                                       std::string_view address,
                                                       const StreamOutput& output,
                                                       const json::Uuid& session,
                                                       const node::TakenCheck* taken = nullptr);

}  // namespace korvel::commands
