#pragma once

// The bytes of a character a session's terminal frame ended inside, kept for that session's next
// frame to complete. An entry goes when the next frame takes it, when the session ends, and, past
// the cap, the oldest goes first: a node that names sessions without end holds at most `cap`.

#include <cstddef>
#include <list>
#include <map>
#include <string>

#include "protocol/json/uuid.h"

namespace korvel::app::conn {

class Utf8Tails {
 public:
  explicit Utf8Tails(std::size_t cap) : cap_(cap) {}

  // The session's tail, no longer held; empty when there is none.
  std::string take(const json::Uuid& session);
  // Holds a non-empty tail for the session, letting the oldest go when `cap` are held.
  void keep(const json::Uuid& session, std::string tail);
  void forget(const json::Uuid& session);
  std::size_t size() const { return tails_.size(); }

 private:
  struct Held {
    std::string bytes;
    std::list<json::Uuid>::iterator age;
  };
  std::size_t cap_;
  std::map<json::Uuid, Held> tails_;
  // The sessions held, oldest first.
  std::list<json::Uuid> oldest_first_;
};

}  // namespace korvel::app::conn
