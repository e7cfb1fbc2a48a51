// The copies' rules on each system's body of a read, a wait for input and a move that keeps a
// held name.

#include "core/files/durable_copy.h"

#include <array>
#include <string_view>

#include "core/files/input_reads.h"
#include "core/files/output_file.h"

namespace korvel::files {

namespace {

// A copy's chunk.
constexpr std::size_t kChunk = std::size_t{1} << 16;

}  // namespace

Status<> copy_contents(NativeHandle source, NativeHandle target, StopToken stop) {
  std::array<char, kChunk> buffer;
  for (;;) {
    if (!wait_for_input(source, stop)) return make_error(kStoppedText);
    auto count = detail::read_copy_source(source, buffer.data(), buffer.size());
    if (!count) return make_error(os_error_text(count.error()));
    if (*count == 0) return Unit{};
    if (auto written = write_all(target, std::string_view(buffer.data(), *count)); !written) {
      return make_error(os_error_text(written.error()));
    }
  }
}

Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const SystemError error = move_if_name_free(from, to))
    return make_error(os_error_text(error));
  return Unit{};
}

}  // namespace korvel::files
