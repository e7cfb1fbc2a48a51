// Any request head the GitHub App set-up listener could read (well-formed UTF-8, as the listener
// passes on no other): its outcome is one of the four, a code only of ASCII letters and digits,
// and the page answering a refused request is built from the outcome's text without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/github_app/setup_pages.h"
#include "core/text/utf8.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace korvel::app::github_app;

constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";

bool alnum_only(std::string_view text) {
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  if (!korvel::is_valid_utf8(head)) return 0;
  (void)names_listener_host(head, "127.0.0.1:4242");
  const RequestOutcome outcome = classify_github_app_request(head, kState);
  switch (outcome.kind) {
    case RequestOutcome::Kind::code:
      if (outcome.text.empty() || !alnum_only(outcome.text)) {
        korvel::fuzz::fail("a code that is not letters and digits", outcome.text);
      }
      (void)github_app_response("200 OK", render_message_page(kCreatedMessage));
      break;
    case RequestOutcome::Kind::bad_request:
      (void)github_app_response("400 Bad Request", render_message_page(outcome.text));
      break;
    case RequestOutcome::Kind::start:
    case RequestOutcome::Kind::not_found:
      break;
  }
  (void)query_param(head, "state");
  (void)query_param(head, "code");
  return 0;
}
