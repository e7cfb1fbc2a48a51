// A whole document read straight from its text (the desktop application's own files, a release
// manifest; the first byte picks which) either fails with an error that carries its line and
// column, or gives the value that the buffered road of node messages reads from the same text:
// the document road is the stricter of the two, never another reading.
#include "protocol/codec/document.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/app_files.h"
#include "protocol/codec/entry.h"
#include "protocol/release_manifest.h"

namespace {

[[noreturn]] void fail(std::string_view problem, std::string_view text) {
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

template <class T>
void check(std::string_view text) {
  auto document = korvel::codec::read_json_text_document<T>(text);
  if (!document) {
    const auto& e = document.error();
    if (!e.has_position()) fail("document error without a position: " + e.message, text);
    if (e.message.empty()) fail("document road stopped without an error", text);
    return;
  }
  auto buffered = korvel::codec::read_json_text<T>(text);
  if (!buffered) fail("buffered road refuses: " + buffered.error().message, text);
  if (!(*buffered == *document)) fail("buffered road reads another value", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check<korvel::proto::AccountFile>(text);
      break;
    case 1:
      check<korvel::proto::ProjectUiState>(text);
      break;
    case 2:
      check<std::vector<korvel::proto::TornOutEntry>>(text);
      break;
    default:
      check<korvel::proto::RemoteUpdateManifest>(text);
  }
  return 0;
}
