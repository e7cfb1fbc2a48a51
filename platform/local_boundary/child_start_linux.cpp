#include "platform/local_boundary/child_start.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/owned_child_linux.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/program_linux.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/local_boundary/start_from_file_linux.h"

extern char** environ;

namespace korvel::platform::local_boundary {
namespace {

constexpr std::array<std::string_view, 3> kProductPrefixes{"KORVEL_", "OLMET_", "OLMETD_"};
constexpr std::array<std::string_view, 4> kSecretEndings{"TOKEN", "SECRET", "KEY", "PASSWORD"};

bool is_product_variable(std::string_view name) {
  return std::any_of(kProductPrefixes.begin(), kProductPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool named_in(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool withheld(const ChildEnvironment& declared, std::string_view name) {
  if (named_in(declared.also_withheld, name)) return true;
  if (!is_product_variable(name)) return false;
  if (declared.product == ProductVariables::withheld) return true;
  if (declared.product == ProductVariables::handed_on) return false;
  return is_product_secret(name) && !named_in(declared.secrets_received, name);
}

std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace

bool is_product_secret(std::string_view name) {
  return is_product_variable(name) &&
         std::any_of(kSecretEndings.begin(), kSecretEndings.end(),
                     [&](std::string_view ending) { return name.ends_with(ending); });
}

std::string StartFailure::reason() const {
  if (!refusal.empty()) return refusal;
  return files::os_error_text(code);
}

std::vector<std::string> child_environment(const ChildEnvironment& declared,
                                           const std::vector<std::string>& from) {
  std::vector<std::string> given;
  for (const std::string& entry : from) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (withheld(declared, name)) continue;
    if (name == "PATH" && name.size() < entry.size()) {
      const std::string_view value = std::string_view(entry).substr(name.size() + 1);
      given.push_back("PATH=" + (declared.search_path == PathEntries::of_checked_folders
                                     ? search_path_of_checked_folders(value)
                                     : search_path_without_relative_entries(value)));
      continue;
    }
    given.push_back(entry);
  }
  return given;
}

namespace {

// The program's words and environment as the system takes them, pointing into storage kept here.
class ExecWords {
 public:
  ExecWords(const std::string& program, const std::vector<std::string>& arguments,
            const ChildEnvironment& environment)
      : words_{program}, environment_(child_environment(environment, this_environment())) {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) argv_.push_back(word.data());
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
  if (code == kReplacedSinceTheCheck) {
    return StartFailure{{}, "not using " + program.name() + ": it was replaced after its check"};
  }
  return StartFailure{files::system_error_of_number(code), {}};
}

}  // namespace

StartFailure replace_this_program(const Program& program, const std::vector<std::string>& arguments,
                                  const ChildEnvironment& environment) {
  auto file = open_program(program);
  if (!file) return failure_of(std::move(file.error()));
  ExecWords words(program.name(), arguments, environment);
  const std::string path = file->path().string();
  ChildPlan plan;
  plan.program = CheckedProgramBody::descriptor(*file);
  plan.path = path.c_str();
  plan.device = files::device_of(file->identity());
  plan.inode = files::inode_of(file->identity());
  plan.argv = words.argv();
  plan.envp = words.envp();
  return failure_of_start(program, replace_with_file(plan));
}

Result<ChildProcess, StartFailure> start_child(const ChildDeclaration& child) {
  auto file = open_program(child.program);
  if (!file) return failure_of(std::move(file.error()));
  ExecWords words(child.program.name(), child.arguments, child.environment);

  const std::string path = file->path().string();
  ChildPlan plan;
  plan.program = CheckedProgramBody::descriptor(*file);
  plan.path = path.c_str();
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
      plan.group = ChildPlan::Group::own_session;
      break;
  }
  plan.ends_with_starting_thread = child.end == ChildEnd::with_the_starting_thread;
  auto started = start_from_file(plan);
  if (!started) return failure_of_start(child.program, started.error().code);
  return ChildProcessBody::of_started(*started);
}

}  // namespace korvel::platform::local_boundary
