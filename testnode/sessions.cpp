#include "testnode/sessions.h"
#include "protocol/sessions.h"

#include <algorithm>

namespace korvel::testnode {

namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

proto::SessionInfo SessionStore::create(const proto::ClientMessage::NewSession& request,
                                        const json::Uuid& id, const json::Timestamp& now) {
  proto::SessionInfo info;
  info.id = id;
  info.name = request.name;
  info.mode = request.mode;
  info.working_dir = request.working_dir;
  info.created_at = now;
  info.last_active = now;
  info.project_id = request.project_id;
  info.run_as_user = request.run_as_user;
  info.command = request.command;
  // The echoing terminal behaves like a shell whatever the provider, so it says so.
  info.kind.value = proto::TerminalKind::Shell{request.command.value_or(std::string(kDefaultShell)),
                                               request.arguments};
  info.provider = request.provider;
  info.hidden = request.hidden;
  info.tags = request.tags;
  info.owner = request.owner;
  info.pty_cols = request.cols;
  info.pty_rows = request.rows;
  info.layout_slot = request.layout_slot;
  entries_.push_back(Entry{std::move(info), 0, {}});
  return entries_.back().info;
}

proto::SessionInfo SessionStore::adopt(const proto::ClientMessage::AdoptSession& request,
                                       std::string working_dir, const json::Uuid& id,
                                       const json::Timestamp& now) {
  proto::SessionInfo info;
  info.id = id;
  info.name = request.name;
  info.mode = proto::SessionMode::Adopted;
  info.working_dir = std::move(working_dir);
  info.created_at = now;
  info.last_active = now;
  info.adopted_pid = request.pid;
  info.kind.value = proto::TerminalKind::Claude{};
  info.provider = proto::AgentProvider::Claude;
  entries_.push_back(Entry{std::move(info), 0, {}});
  return entries_.back().info;
}

proto::SessionInfo SessionStore::open_terminal(const proto::ClientMessage::OpenTerminal& request,
                                               const json::Uuid& id, const json::Timestamp& now) {
  proto::SessionInfo info;
  info.id = id;
  info.name = request.name;
  info.mode = proto::SessionMode::Pty;
  info.working_dir = request.working_dir;
  info.created_at = now;
  info.last_active = now;
  info.command = request.command;
  info.kind.value = proto::TerminalKind::Shell{request.command, request.args};
  entries_.push_back(Entry{std::move(info), 0, {}});
  return entries_.back().info;
}

std::vector<proto::SessionInfo> SessionStore::list() const {
  std::vector<proto::SessionInfo> sessions;
  sessions.reserve(entries_.size());
  for (const auto& e : entries_) sessions.push_back(e.info);
  return sessions;
}

proto::SessionInfo* SessionStore::find(const json::Uuid& id) {
  Entry* e = entry(id);
  return e == nullptr ? nullptr : &e->info;
}

bool SessionStore::remove(const json::Uuid& id) {
  return std::erase_if(entries_, [&](const Entry& e) { return e.info.id == id; }) != 0;
}

std::uint64_t SessionStore::append_output(const json::Uuid& id, std::string_view bytes,
                                          const json::Timestamp& now) {
  Entry* e = entry(id);
  if (e == nullptr) return 0;
  e->scrollback.append(bytes);
  if (e->scrollback.size() > kScrollbackLimit) {
    std::size_t cut = e->scrollback.size() - kScrollbackLimit;
    // Never half a character: the transcript of text output stays text.
    for (int k = 0; k < 3 && cut < e->scrollback.size(); ++k) {
      if (!is_continuation_byte(e->scrollback[cut])) break;
      ++cut;
    }
    e->scrollback.erase(0, cut);
  }
  e->info.last_active = now;
  return ++e->seq;
}

SessionStore::Scrollback SessionStore::scrollback(const json::Uuid& id) const {
  const Entry* e = entry(id);
  if (e == nullptr) return {};
  return {e->seq, e->scrollback};
}

SessionStore::Entry* SessionStore::entry(const json::Uuid& id) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.info.id == id; });
  return found == entries_.end() ? nullptr : &*found;
}

const SessionStore::Entry* SessionStore::entry(const json::Uuid& id) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.info.id == id; });
  return found == entries_.end() ? nullptr : &*found;
}

}  // namespace korvel::testnode
