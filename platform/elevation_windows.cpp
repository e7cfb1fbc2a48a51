// A program run elevated on Windows: ShellExecuteExW's "runas" verb shows the system's consent
// prompt and starts the program once it is granted. The elevated program has a console of its
// own, so none of its output reaches this one: the run tells its end alone. Its deadline and its
// stop end the wait; an elevated process this program may not end is left to its own end then.
// A program that holds the rights already (started from an Administrator terminal) runs the
// other as any child: the system would start it with the same token without asking, and its
// output stays this program's to read.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "core/files/file_status_windows.h"
#include "core/files/handle_windows.h"
#include "core/files/path_text.h"
#include "platform/detail/child_output.h"
#include "platform/elevation.h"
#include "platform/local_boundary/command_line.h"
#include "platform/local_boundary/owned_child_windows.h"
#include "platform/local_boundary/program.h"
#include "platform/machine_rights.h"

namespace korvel::platform {
namespace {

constexpr std::string_view kAsker = "the consent prompt (runas)";

using Clock = std::chrono::steady_clock;

void fill_status(ChildResult& result, const ChildExit& exit) {
  if (exit.exit_code) result.exit_code = *exit.exit_code;
}

}  // namespace

std::string_view elevation_asker() {
  return kAsker;
}

Result<ElevatedEnd> run_elevated(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options,
                                 const std::function<bool()>& may_start) {
  if (may_change_machine()) {
    auto ran = run_program(local_boundary::Program::own(program), arguments, options, may_start);
    if (!ran) return std::move(ran).error();
    return ElevatedEnd{ElevationPrompt::granted, std::move(*ran), !options.inherit_stdio};
  }
  const auto deadline = Clock::now() + options.deadline;
  const std::string name = files::path_utf8(program);
  auto checked = local_boundary::open_program(local_boundary::Program::own(program));
  if (!checked) {
    return Error{"running " + name, checked.error().refusal.empty()
                                        ? files::os_error_text(checked.error().code)
                                        : checked.error().refusal};
  }
  std::string words;
  for (const std::string& word : arguments) {
    if (word.find('\0') != std::string::npos) {
      return Error{"running " + name, "an argument holds a NUL, which a command line cannot carry"};
    }
    if (!words.empty()) words += ' ';
    words += local_boundary::quoted_argument(word);
  }
  auto wide_words = files::wide_of(words);
  const std::wstring file = checked->path().wstring();
  if (!wide_words) return Error{"running " + name, "its arguments are no UTF-8"};

  ElevatedEnd end;
  end.output_kept = false;
  if (stop_is_ready(options.stop) || (may_start && !may_start())) {
    end.run.stopped = true;
    return end;
  }
  SHELLEXECUTEINFOW asked{};
  asked.cbSize = sizeof asked;
  asked.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  asked.lpVerb = L"runas";
  asked.lpFile = file.c_str();
  asked.lpParameters = wide_words->c_str();
  asked.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&asked)) {
    const DWORD failed = ::GetLastError();
    if (failed == ERROR_CANCELLED) {
      end.prompt = ElevationPrompt::dismissed;
      end.run.exit_code = 1;
      return end;
    }
    return Error{"running " + name, files::os_error_text(files::system_error_of_code(failed))};
  }
  if (asked.hProcess == nullptr) {
    end.prompt = ElevationPrompt::not_answered;
    end.run.exit_code = 1;
    return end;
  }
  ChildProcess child = local_boundary::ChildProcessBody::of_started(
      ::GetProcessId(asked.hProcess), files::own_win_handle(asked.hProcess), files::UniqueFd());
  switch (wait_for_child_end(child, deadline, options.stop)) {
    case ChildWaitEnd::ended:
      fill_status(end.run, child.reap());
      return end;
    case ChildWaitEnd::stopped:
      end.run.stopped = true;
      break;
    case ChildWaitEnd::timed_out:
      end.run.timed_out = true;
      break;
  }
  // It has no console this program shares, so no request to end reaches it: it is ended by force.
  (void)child.end_by_force(ChildProcess::Reach::child);
  if (child.ends_within(kEndGrace)) fill_status(end.run, child.reap());
  return end;
}

}  // namespace korvel::platform
