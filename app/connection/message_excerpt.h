#pragma once

// What the log may show of a node message that did not read. Node messages carry tokens,
// pairing codes, invitation links and keys, none of which may reach a log: the excerpt is the
// start of the message's text with the value under every key the schema marks secret masked,
// read as far as the text goes when it is cut short or is not JSON at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::app::conn {

struct MessageExcerpt {
  std::string tag;   // its "type", when the text is an object that has one
  std::string text;  // the masked text's first bytes, cut at a character
};

MessageExcerpt message_excerpt(std::string_view text, std::size_t max_bytes);

}  // namespace korvel::app::conn
