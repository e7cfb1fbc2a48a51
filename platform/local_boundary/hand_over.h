#pragma once

// The single-instance hand-over crosses from one start of the desktop program to another through
// a channel of this account's. Both of its ends are checked here, before anything is read or
// sent: a start's arguments (a pairing link among them) go only to an instance of this account,
// and an instance takes arguments only from a start of this account. What the channel is, is the
// body's:
// - Linux: a Unix socket in the runtime folder (the `socket_file` the calls name), which the
//   start finds in a folder only this account may enter, with the listener's peer credentials
//   this account's.
// - Windows: a named pipe, "\\.\pipe\korvel.<this account's SID>.<logon session>.<the
//   file name of `socket_file`>", so that no two accounts or sessions meet at one name. The
//   instance makes its first instance with FILE_FLAG_FIRST_PIPE_INSTANCE and an access list of
//   this account alone (and no remote client): a name another program holds already is never
//   shared, so a pipe another account took first leaves the instance without a listener rather
//   than listening beside it. Where the system makes the instance beside another's all the same
//   (Wine 8 does), a claim refuses it: the listener holds a named event of the session's, of this
//   account alone, made only where none is, for as long as it listens. The start opens the pipe for
//   identification only (the instance may tell who connected, never act as this account), then
//   checks the process holding it (GetNamedPipeServerProcessId) runs as this account (its token's
//   user) and is this program (its program file is this one's), before anything is sent; a pipe
//   held by another account, one this account may not open, or one held by another program is
//   refused in words that say which. The instance checks each start's process
//   (GetNamedPipeClientProcessId) as this account's before it reads a byte. A pipe has no file to
//   leave behind: it goes with its last handle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// One connection between a start and the running instance, owned and closed at its end: what the
// body connected (a Unix socket on Linux, a named pipe on Windows). Every call is one step, so that
// the caller bounds the whole exchange; a Windows body looks at the pipe between waits of at most
// 20 ms, as a pipe has no readiness to wait on.
class InstanceChannel {
 public:
  InstanceChannel();
  InstanceChannel(InstanceChannel&&) noexcept;
  InstanceChannel& operator=(InstanceChannel&&) noexcept;
  ~InstanceChannel();

  bool valid() const { return ends_ != nullptr; }
  // Whether there is something to read, or the other end has closed, within `limit`.
  bool readable_within(std::chrono::milliseconds limit) const;
  // One send of the front of `bytes`, never a signal for an end that is gone: how many were
  // taken. The error is the system's words. What the other end sent before it closed stays to be
  // received after a send failed (an instance that declines a start answers, then closes while
  // the start may still be sending).
  Result<std::size_t> send_some(std::string_view bytes) const;
  // One receive into `into`: how many bytes came, 0 once the other end closed; none when nothing
  // was there after all. The error is the system's words.
  Result<std::optional<std::size_t>> receive_some(std::span<char> into) const;
  // Ends the taking of what the other end sends, so that a start that gives up on its answer
  // tells the instance: a send of the other end after this fails, as to an end that is gone, and
  // what it sent before stays to be received (receive_some gives 0 past it). Linux: the kernel
  // takes the other end's send or refuses it as one step with this, so that no answer the start
  // never reads is taken as read. Windows: a pipe has no half close, and what waits in it is read
  // before the start's end of it is closed: a send of the instance between the two is taken and
  // then lost.
  void stop_receiving();
  // The process at the other end as the system recorded it when the connection was made (Linux:
  // the peer's credentials); none where the system does not tell it, or tells none (a process of
  // another process namespace).
  std::optional<std::int64_t> peer_process() const;

 private:
  friend struct InstanceChannelBody;
  struct Ends;

  std::unique_ptr<Ends> ends_;
};

// The claim that makes its holder the one instance at a channel's name: one atomic step, taken
// before the listener is made and held as long as anyone keeps it, and let go of by the system
// when the process ends, however it ends.
// - Linux: an exclusive lock (flock) on "{the socket's name less .sock}.lock" beside the socket,
//   in the folder checked as the socket's (this account's, not a link), the file itself this
//   account's and opened without following a link. Only the holder removes a socket left behind
//   and binds. A start that locked the file keeps the lock only while its name still leads to
//   the file locked, so that the holder may remove it at its end: one that locked a file removed
//   meanwhile lets go and tries again.
// - Windows: the listener's named event (above), the listener's own: this claim names no file.
class InstanceClaim {
 public:
  InstanceClaim();
  InstanceClaim(InstanceClaim&&) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) noexcept;
  ~InstanceClaim();

  // Removes the lock file while this claim holds it and its name still leads to the file locked;
  // nothing on Windows. From any thread, more than once.
  void remove_its_file() const;

 private:
  friend struct InstanceChannelBody;
  struct Ends;

  std::unique_ptr<Ends> ends_;
};

// The running instance's side: where later starts connect, owner-only, owned and closed at its
// end (on Linux the socket file itself is its owner's to remove).
class InstanceListener {
 public:
  InstanceListener();
  InstanceListener(InstanceListener&&) noexcept;
  InstanceListener& operator=(InstanceListener&&) noexcept;
  ~InstanceListener();

  bool valid() const { return ends_ != nullptr; }
  // Whether a start waits to be taken, or the listener was shut down, within `limit`.
  bool start_waiting_within(std::chrono::milliseconds limit) const;
  // The next start that connected, when it runs as this account. Invalid when the accept fails,
  // or when the start runs as another account: its connection is then closed unread.
  InstanceChannel accept_own_start() const;
  // Ends the listening, from any thread, so that a wait on it comes back at once.
  void shut_down() const;
  // The claim the listener holds (InstanceClaim), shared with whoever removes its file at the
  // end, so that it is held until then: none on Windows, where the claim is the listener's own.
  std::shared_ptr<const InstanceClaim> claim() const;
  // When no listener was made: whether another start holds the name's claim (it is becoming the
  // instance there, or is it), so that this start hands over to it, rather than running beside it.
  bool claimed_elsewhere() const { return claimed_elsewhere_; }

 private:
  friend struct InstanceChannelBody;
  struct Ends;

  std::unique_ptr<Ends> ends_;
  bool claimed_elsewhere_ = false;
};

// A start's connection to the instance listening on the hand-over socket `socket_file`.
struct InstanceConnection {
  enum class Kind {
    connected,  // this account's own instance, in a folder only this account may enter
    nobody,     // no socket there, or one that nothing listens on any more
    no_answer,  // one listens but did not take the connection within `limit`
    refused,    // what is there is not this account's own instance: nothing was sent
  };
  Kind kind = Kind::nobody;
  InstanceChannel channel;  // when connected: sends bounded by `limit`
  std::string refusal;      // when refused: why, naming the account or the mode
};

// Connects and checks both ends before anything is sent: the instance runs as this account, in a
// folder only this account may enter. A connection the kernel refuses (another account's socket
// this account may not write) is refused in the same words, never taken for a wait: the owner of
// the socket, or the folder's mode, is named.
InstanceConnection connect_to_instance(const std::filesystem::path& socket_file,
                                       std::chrono::milliseconds limit);

// The running instance's listener at `socket_file`, owner-only, made only once its claim
// (InstanceClaim) is held. A socket file that still takes connections belongs to a running
// instance and is never taken over; one that refuses them (its instance is gone) is replaced, by
// the claim's holder alone. Invalid when the claim is held elsewhere (claimed_elsewhere: on
// Windows also when any program, of this account or another, holds the pipe's name already), or
// when the claim or the socket cannot be made.
InstanceListener listen_for_starts(const std::filesystem::path& socket_file);

// The channel of `socket_file` as the hand-over's words name it, in UTF-8: the socket file's path
// (Linux), the named pipe's name (Windows, "\\.\pipe\korvel.<SID>.<session>.<file name>").
std::string instance_channel_name(const std::filesystem::path& socket_file);

// Where the instance of the display key `display` (socket_path's) runs, as the hand-over's words
// say it: "on display X" or "with no display" (Linux), "in logon session N" (Windows, whose key is
// the logon session's).
std::string instance_place_words(const std::optional<std::string>& display);

}  // namespace korvel::platform::local_boundary
