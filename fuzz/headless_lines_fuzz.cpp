// Any bytes as the headless shell's standard input, line by line through its own reader: the
// operations act on the shell alone, and every command line is checked by the permission
// authority and its arguments read by the command's own generated reader, as the dispatcher
// reads them, without running the command. Every line the shell writes is one JSON object. The
// first line of the input is the monitor list the test environment would give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/all_commands.h"
#include "app/context/app_context.h"
#include "app/shell/headless.h"
#include "app/shell/line_input.h"
#include "core/files/handle_linux.h"
#include "fuzz/fuzz_support.h"
#include "protocol/json/value.h"

namespace {

using namespace korvel;

// What the shell writes, kept for the input at hand.
std::string& written() {
  static std::string* out = new std::string;
  return *out;
}

std::FILE* capture() {
  cookie_io_functions_t functions{};
  functions.write = [](void*, const char* bytes, std::size_t n) -> ssize_t {
    written().append(bytes, n);
    return static_cast<ssize_t>(n);
  };
  return ::fopencookie(nullptr, "w", functions);
}

const app::GeneratedContext& context() {
  static const app::GeneratedContext* built = [] {
    fuzz::use_private_home();
    return new app::GeneratedContext(app::build_app_context(app::frontend_asset_table()));
  }();
  return *built;
}

void check_lines(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    if (end == std::string_view::npos) fuzz::fail("a line without its line feed", output);
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(end + 1);
    auto parsed = json::parse_value(line);
    if (!parsed || parsed->kind() != json::Kind::Object) fuzz::fail("a line is not JSON", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const app::GeneratedContext& generated = context();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  if (first == std::string_view::npos) return 0;
  const std::string_view monitors = input.substr(0, first);
  input.remove_prefix(first + 1);

  // A descriptor like standard input, whatever the size of the lines.
  static fuzz::MemoryFile lines("headless-lines");
  lines.hold(input);
  auto reader = app::LineInput::open(files::handle_of_fd(lines.fd()));
  if (!reader) fuzz::fail("the lines could not be read");
  written().clear();
  std::FILE* out = capture();
  {
    app::HeadlessShell shell(
        std::move(*reader), out, nullptr, generated.main_window,
        monitors.empty() ? std::nullopt : std::optional<std::string>(std::string(monitors)),
        std::nullopt);
    const app::HeadlessShell::CallSink check = [&](app::Call call, app::CallOrigin origin) {
      if (auto admitted = generated.permissions.check(call.name, call.window, origin); !admitted) {
        shell.answer(call.id, app::Answer::error(admitted.error().full_text()));
        return;
      }
      const desktop::CommandRow* row = desktop::find_any_command(call.name);
      if (row == nullptr) return;
      if (row->check_arguments == nullptr) fuzz::fail("a command without its argument check");
      if (auto refused = row->check_arguments(call.payload)) {
        shell.answer(call.id, app::Answer::error(refused->message));
      }
    };
    shell.run(check, generated);
  }
  std::fclose(out);
  check_lines(written());
  return 0;
}
