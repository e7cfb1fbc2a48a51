#pragma once

// A page posts a message longer than one part in parts, each a message of its own that the shell
// answers once it is taken; the page's bridge posts the next part only as earlier ones are
// answered, so that what a page has in flight stays small however large the message. A part is
// {"id": ID, "part_of": MESSAGE_ID, "index": I, "count": N, "text": SLICE}: the message's text
// is the slices in order, and it is read, once whole, as though it had been posted at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json/value.h"

namespace korvel::app {

// The largest message a page may post, whole or in parts; a larger one is not read.
inline constexpr std::size_t kMaxPageMessage = std::size_t{96} << 20;

// The message a page is putting together, one at a time. Data alone, so that the window shell
// keeps one for each page shown without linking the reader.
struct MessageAssembly {
  std::uint64_t of = 0;  // the page's id of the message; 0 when none is under way
  std::uint64_t count = 0;
  std::uint64_t next = 0;  // the index of the part it waits for
  std::string text;
};

// What one part did: its id (none when it names none the page could be answered under), why it
// was refused (the message under way is then given up), or the message once its last part came.
struct TakenPart {
  std::optional<std::uint64_t> id;
  std::optional<std::string> refused;
  std::optional<std::string> whole;
};

// None when `fields` is no part (it has no "part_of").
std::optional<TakenPart> take_message_part(const json::Object& fields, MessageAssembly& assembly);

}  // namespace korvel::app
