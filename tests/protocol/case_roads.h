#pragma once

// The roads a golden case is read on and what each gives, in the form of the case's expected
// text: the written text, the diagnostic text or the JSON value, or "error: <text>".

#include <string>
#include <string_view>
#include <vector>

#include "tests/protocol/case_file.h"

namespace korvel::testing {

struct RoadOutcome {
  std::string_view road;
  std::string text;
};

// Every road the case applies to. A node message is read by the reader the programs use, by
// the buffered road on its own, by the streaming road where that road takes the text, and what
// was read is written into a JSON value and read back from it.
std::vector<RoadOutcome> run_case(const GoldenCase& c);

// Roads that need the type itself, not only its entry among the declared types: the JSON value
// form, the diagnostic text over several lines and the whole-document road. Null where the
// type is not among those these roads know.
using TextRoad = std::string (*)(std::string_view text);
TextRoad value_form_road(std::string_view type);
TextRoad multi_line_debug_road(std::string_view type);
TextRoad document_road(std::string_view type);

}  // namespace korvel::testing
