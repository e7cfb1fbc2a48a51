#include "platform/elevation.h"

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

}  // namespace

std::string_view elevation_asker() {
  return kAsker;
}

Result<ElevatedEnd> run_elevated(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options,
                                 const std::function<bool()>& may_start) {
  std::vector<std::string> asked{program.string()};
  asked.insert(asked.end(), arguments.begin(), arguments.end());
  auto ran =
      run_program(local_boundary::Program::on_path(std::string(kAsker)), asked, options, may_start);
  if (!ran) return std::move(ran).error();
  const ElevationPrompt prompt = prompt_of(*ran);
  return ElevatedEnd{prompt, std::move(*ran), !options.inherit_stdio};
}

}  // namespace korvel::platform
