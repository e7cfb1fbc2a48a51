#include "platform/elevation.h"

#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform {
namespace {

constexpr std::string_view kAsker = "pkexec";
// pkexec's exit status when the prompt was dismissed or the rights refused, and when no
// authentication agent could ask.
constexpr int kPromptDismissed = 126;
constexpr int kPromptNotAnswered = 127;

ElevationPrompt prompt_of(const ChildResult& ended) {
  if (ended.exit_code == kPromptDismissed) return ElevationPrompt::dismissed;
  if (ended.exit_code == kPromptNotAnswered) return ElevationPrompt::not_answered;
  return ElevationPrompt::granted;
}

// Why the program door refused a program: its own words, else the system's.
std::string refusal_words(const local_boundary::ProgramFailure& failure) {
  return failure.refusal.empty() ? files::os_error_text(failure.code) : failure.refusal;
}

}  // namespace

std::string_view elevation_asker() {
  return kAsker;
}

Result<ElevatedEnd> run_elevated(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options,
                                 const std::function<bool()>& may_start) {
  // pkexec runs the program as root by its path: it is checked first as every program this one
  // starts is, so that nobody else can have put it where it is or change it before it starts.
  const std::string name = files::path_utf8(program);
  auto checked = local_boundary::open_program(local_boundary::Program::own(program));
  const std::string checked_name = checked ? checked->path().string() : name;
  if (!checked) return Error{"running " + name, refusal_words(checked.error())};
  std::vector<std::string> asked{checked_name};
  asked.insert(asked.end(), arguments.begin(), arguments.end());
  auto ran =
      run_program(local_boundary::Program::on_path(std::string(kAsker)), asked, options, may_start);
  if (!ran) return std::move(ran).error();
  const ElevationPrompt prompt = prompt_of(*ran);
  return ElevatedEnd{prompt, std::move(*ran), !options.inherit_stdio};
}

}  // namespace korvel::platform
