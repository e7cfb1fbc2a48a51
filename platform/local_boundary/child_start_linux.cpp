/*
 * Starts a declared child on Linux and lets a wrapper end the way its child ended. A start opens
 * and checks the program first, then lays out its words and environment as C arrays, and fills a
 * plan that `start_from_file` carries out. The plan borrows raw pointers from the declaration and
 * from locals of `start_child`, so these must stay alive and unmoved until that call returns.
 * Failures of the check and of the start both come back as a `StartFailure`.
 */
#include "platform/local_boundary/child_start.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/detail/in_place_end.h"
#include "platform/local_boundary/owned_child_linux.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/program_linux.h"
#include "platform/local_boundary/start_from_file_linux.h"

extern char** environ;

namespace korvel::platform::local_boundary {
namespace {

std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  // `environ` itself may be null, as after `clearenv`, which gives an empty list here.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace

namespace {

// The program's words and environment as the system takes them, pointing into storage kept here.
class ExecWords {
 public:
  ExecWords(const std::string& program, const std::vector<std::string>& arguments,
            const ChildEnvironment& environment)
      : words_{program}, environment_(child_environment(environment, this_environment())) {
    // All words must be in place before their addresses are taken: a growing vector moves its
    // strings, and a short string's characters move with it. For the same reason a copy of this
    // object would still point into the one it was copied from.
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) argv_.push_back(word.data());
    // `execve` finds the end of each array by its null pointer, so an empty environment is still
    // an array of one null.
    argv_.push_back(nullptr);
    for (std::string& entry : environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace

namespace {

StartFailure failure_of(ProgramFailure failure) {
  return StartFailure{failure.code, std::move(failure.refusal)};
}

StartFailure failure_of_start(const Program& program, int code) {
  // This code is no error number of the system, so it becomes a refusal in words and the system
  // error stays empty.
  if (code == kReplacedSinceTheCheck) {
    return StartFailure{{}, "not using " + program.name() + ": it was replaced after its check"};
  }
  return StartFailure{files::system_error_of_number(code), {}};
}

}  // namespace

Result<ChildProcess, StartFailure> start_child(const ChildDeclaration& child) {
  auto file = open_program(child.program);
  if (!file) return failure_of(std::move(file.error()));
  ExecWords words(child.program.name(), child.arguments, child.environment);

  // Kept in a named local because `plan.path` points into it; a temporary would be gone before the
  // start.
  const std::string path = file->path().string();
  ChildPlan plan;
  plan.program = CheckedProgramBody::descriptor(*file);
  plan.path = path.c_str();
  // Device and inode come from the file already opened, not from a second look at its path, which
  // might find another file.
  plan.device = files::device_of(file->identity());
  plan.inode = files::inode_of(file->identity());
  plan.argv = words.argv();
  plan.envp = words.envp();
  for (std::size_t target = 0; target < 3; ++target) {
    const ChildStream& stream = child.streams[target];
    ChildPlan::Stream& planned = plan.streams[target];
    switch (stream.kind) {
      case ChildStream::Kind::inherited:
        planned = {ChildPlan::Stream::Kind::inherited};
        break;
      case ChildStream::Kind::null:
        planned = {ChildPlan::Stream::Kind::null};
        break;
      case ChildStream::Kind::descriptor:
        planned = {ChildPlan::Stream::Kind::descriptor, fd_of(stream.handle)};
        break;
    }
  }
  if (child.folder) plan.folder = child.folder->c_str();
  switch (child.group) {
    case ChildGroup::this_group:
      plan.group = ChildPlan::Group::this_group;
      break;
    case ChildGroup::own_group:
      plan.group = ChildPlan::Group::own_group;
      break;
    case ChildGroup::own_session:
    // Linux has no hidden console to give, so both kinds of session are the same here.
    case ChildGroup::own_hidden_session:
      plan.group = ChildPlan::Group::own_session;
      break;
  }
  plan.ends_with_starting_thread = child.end == ChildEnd::with_the_starting_thread;
  auto started = start_from_file(plan);
  if (!started) return failure_of_start(child.program, started.error().code);
  return ChildProcessBody::of_started(*started);
}

namespace detail {

// Ignored signals stay ignored across fork and exec, so a child started after this call begins
// with both ignored unless its start restores them.
void leave_terminal_signals_to_the_child() {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  ::sigemptyset(&ignored.sa_mask);
  ::sigaction(SIGINT, &ignored, nullptr);
  ::sigaction(SIGQUIT, &ignored, nullptr);
}

void end_as_the_child_ended(const ChildExit& exit) {
  if (exit.wait_error) std::_Exit(1);
  // Tests that a code is present, not its value, so an exit with 0 ends here too and only a child
  // ended by a signal goes on.
  if (exit.exit_code) std::_Exit(*exit.exit_code);
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  ::sigemptyset(&by_default.sa_mask);
  ::sigaction(exit.signal, &by_default, nullptr);
  // A blocked signal would only be left pending by `raise`: with SIGTERM (15) blocked, this
  // program would end with code 143 instead of by the signal. Unblocking it for this thread is
  // enough, as `raise` signals the calling thread.
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, exit.signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(exit.signal);
  // A signal whose default action does not end a program: as a shell reports a program it ended.
  std::_Exit(128 + exit.signal);
}

}  // namespace detail

}  // namespace korvel::platform::local_boundary
