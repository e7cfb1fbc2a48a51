// Compiled by a test that expects it to fail: a type its schema does not mark `document` has no
// reader of the document road, so reading it as a whole document is refused when it compiles,
// with a message that names the mark.
#include <string_view>

#include "protocol/codec/document.h"
#include "protocol/sessions.h"

auto read_session_as_document(std::string_view text) {
  return korvel::codec::read_json_text_document<korvel::proto::SessionInfo>(text);
}
