// Any bytes as the answer to "GET /identify": the install's pairing notice takes an identity
// only of 64 lower-case hexadecimal digits from a 200 answer, the node doctor a version only as
// a text, and the desktop's discovery, given the body, a non-empty version and an identity only
// in the same form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/connection/identify_answer.h"
#include "client/install/pairing_notice.h"
#include "client/node_doctor/cutover.h"
#include "fuzz/fuzz_support.h"
#include "protocol/json/value.h"

namespace {

bool is_identity_form(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvel::fuzz::fail;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  if (auto identity = korvel::install::identify_answer_identity(answer)) {
    if (!is_identity_form(*identity)) fail("the pairing notice took an identity", *identity);
  }
  (void)korvel::node_doctor::identify_response_version(answer);

  const std::size_t blank = answer.find("\r\n\r\n");
  const std::string_view body = blank == std::string_view::npos ? answer : answer.substr(blank + 4);
  auto parsed = korvel::json::parse_value(body);
  if (!parsed) return 0;
  if (auto found = korvel::app::discovery::parse_identify_answer(*parsed)) {
    if (found->version.empty()) fail("discovery took an empty version");
    if (found->name && found->name->empty()) fail("discovery took an empty name");
    if (found->identity && !is_identity_form(*found->identity)) {
      fail("discovery took an identity", *found->identity);
    }
  }
  return 0;
}
