#pragma once

// The quick road into a BufferedDoc: one pass without recursion over a padded copy of the text,
// so that its scans stop at the padding instead of checking the text's end at every byte. It
// takes only text the exact reader accepts and builds the very tape that reader builds; at
// anything else (an error, nesting at the depth limit, a text too large to copy) it gives up
// and the exact reader reads the text again, which alone words errors and their positions.

#include <string_view>

#include "protocol/json/buffered.h"

namespace korvel::json::detail {

// Fills `doc`'s tape from `text` (the doc cleared and holding the text); false, with the tape
// half built, where the text needs the exact reader.
bool read_tape_fast(std::string_view text, BufferedDoc& doc);

// The exact reader alone, giving up nowhere: what buffer_json_text falls back on, and what the
// quick road is checked against.
ReadResult<BufferedRef> read_tape_exact(std::string_view text, BufferedDoc& doc);

// Whether two docs hold the same tape: the same nodes, field by field, and the same strings.
bool same_tape(const BufferedDoc& a, const BufferedDoc& b);

}  // namespace korvel::json::detail
