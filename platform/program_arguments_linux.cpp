#include <unistd.h>

#include <string>
#include <utility>

#include "platform/local_boundary/inherited_start.h"
#include "platform/program_arguments.h"

namespace {

// `line` on standard error, written whole with system calls: a formatted write to an unbuffered
// stream takes a buffer of its own on the stack that is short here.
void say(const std::string& line) {
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t put = ::write(2, line.data() + written, line.size() - written);
    if (put <= 0) return;
    written += static_cast<std::size_t>(put);
  }
}

// Before any library's initializer and before any thread: a limit of the account's ends the
// program in words, never by a signal (inherited_start.h). A start refused ends here, before the
// libraries' initializers, which would need more of the stack than is left.
void prepare_before_every_initializer(int argc, char** argv, char**) {
  const auto prepared = korvel::platform::local_boundary::prepare_inherited_start();
  if (!prepared.refused_stack_hard) return;
  std::string name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "korvel";
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  say(name + ": " + korvel::platform::local_boundary::stack_refusal(*prepared.refused_stack_hard) +
      "\n");
  ::_exit(1);
}

}  // namespace

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kPrepareInheritedStart)(int, char**,
                                                   char**) = &prepare_before_every_initializer;

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  if (argc > 0 && argv != nullptr) arguments.assign(argv, argv + argc);
  return korvel::platform::program_main(std::move(arguments));
}
