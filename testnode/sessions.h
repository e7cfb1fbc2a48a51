#pragma once

// The stand-in node's sessions: kept in memory, in creation order, each with the terminal output
// it has produced so far. Nothing runs behind a session; its output is whatever input it was sent,
// so that a client can be tried end to end without a real terminal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "protocol/sessions.h"

namespace korvel::testnode {

// What a session's terminal runs when the request names no command.
inline constexpr std::string_view kDefaultShell = "cmd.exe";

// The most output a session keeps for clients that attach later and for its transcript; older
// output is dropped, whole characters at a time.
inline constexpr std::size_t kScrollbackLimit = 64 * 1024;

class SessionStore {
 public:
  proto::SessionInfo create(const proto::ClientMessage::NewSession& request, const json::Uuid& id,
                            const json::Timestamp& now);
  // A running agent process taken over as a session; `working_dir` is where it runs.
  proto::SessionInfo adopt(const proto::ClientMessage::AdoptSession& request,
                           std::string working_dir, const json::Uuid& id,
                           const json::Timestamp& now);

  // A plain terminal running `request.command` with its arguments.
  proto::SessionInfo open_terminal(const proto::ClientMessage::OpenTerminal& request,
                                   const json::Uuid& id, const json::Timestamp& now);

  std::vector<proto::SessionInfo> list() const;
  // Null when there is no such session.
  proto::SessionInfo* find(const json::Uuid& id);
  bool remove(const json::Uuid& id);

  // Records output of an existing session; gives its seq (1 for the first output).
  std::uint64_t append_output(const json::Uuid& id, std::string_view bytes,
                              const json::Timestamp& now);

  struct Scrollback {
    std::uint64_t seq = 0;  // of the last output, 0 before any
    std::string bytes;
  };
  Scrollback scrollback(const json::Uuid& id) const;

 private:
  struct Entry {
    proto::SessionInfo info;
    std::uint64_t seq = 0;
    std::string scrollback;
  };
  Entry* entry(const json::Uuid& id);
  const Entry* entry(const json::Uuid& id) const;

  std::vector<Entry> entries_;
};

}  // namespace korvel::testnode
