/*
 * Bounds a refusal through bounded_text, with kRefusalTextBytes as the limit.
 */
#include "node/refusal_text.h"

#include "core/text/text_cut.h"

namespace korvel::node {

std::string refusal_text(std::string_view message) {
  return bounded_text(message, kRefusalTextBytes);
}

}  // namespace korvel::node
