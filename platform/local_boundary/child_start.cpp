/*
 * Starts a program as a child with posix_spawn, or puts it in this process's place with execve.
 * Both ways first settle the file to run through program_file, then let ExecWords build the
 * arguments and an environment filtered by child_environment. A child also gets its streams,
 * folder and process group from its declaration, through actions that run in the order they were
 * added. Failures come back as a StartFailure holding either a system error code or the words of a
 * refusal.
 */
#include "platform/local_boundary/child_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/result/result_try.h"
#include "platform/local_boundary/program_lookup.h"

extern char** environ;

namespace korvel::platform::local_boundary {
namespace {

constexpr std::array<std::string_view, 3> kProductPrefixes{"KORVEL_", "OLMET_", "OLMETD_"};
// Matched as bare endings with no underscore required, so KORVEL_APIKEY counts as a secret just as
// KORVEL_API_KEY does.
constexpr std::array<std::string_view, 4> kSecretEndings{"TOKEN", "SECRET", "KEY", "PASSWORD"};

bool is_product_variable(std::string_view name) {
  return std::any_of(kProductPrefixes.begin(), kProductPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool named_in(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Asks from the strongest rule to the weakest: also_withheld beats each later permission, and
// secrets_received matters only when the product's variables are neither all withheld nor all
// handed on.
bool withheld(const ChildEnvironment& declared, std::string_view name) {
  if (named_in(declared.also_withheld, name)) return true;
  if (!is_product_variable(name)) return false;
  if (declared.product == ProductVariables::withheld) return true;
  if (declared.product == ProductVariables::handed_on) return false;
  return is_product_secret(name) && !named_in(declared.secrets_received, name);
}

// posix_spawn's file actions and attributes, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  // A copy would make two destructors release the same spawn state.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

void add_stream(SpawnSetup& setup, int target, const ChildStream& stream) {
  switch (stream.kind) {
    // No action is needed: descriptors 0 to 2 stay open across the spawn, since the closing action
    // starts at 3.
    case ChildStream::Kind::inherited:
      return;
    case ChildStream::Kind::null:
      ::posix_spawn_file_actions_addopen(setup.actions(), target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
      return;
    // The child gets a duplicate at target; stream.fd stays open in this process and remains the
    // caller's to close.
    case ChildStream::Kind::descriptor:
      ::posix_spawn_file_actions_adddup2(setup.actions(), stream.fd, target);
      return;
    // Opened in the child, before its change of folder, so a relative path is taken from this
    // program's folder. O_APPEND sends each write to the end, so output and error streams sharing
    // a file do not overwrite each other; 0600 applies only when the file is created.
    case ChildStream::Kind::appended_file:
      ::posix_spawn_file_actions_addopen(setup.actions(), target, stream.file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
      return;
  }
}

// setflags replaces the flags rather than adding to them, so a case needing two flags must pass
// them in one call. Group 0 means a new group numbered by the child's own pid.
void add_group(SpawnSetup& setup, ChildGroup group) {
  switch (group) {
    case ChildGroup::this_group:
      return;
    case ChildGroup::own_group:
      ::posix_spawnattr_setpgroup(setup.attributes(), 0);
      ::posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETPGROUP);
      return;
    case ChildGroup::own_session:
      ::posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
      return;
  }
}

// The file to run: the program as named, or the candidate found for a bare name.
Result<std::string, StartFailure> program_file(const std::string& program) {
  // A name with a slash is a path and skips the lookup.
  if (program.find('/') != std::string::npos) return program;
  ProgramLookup lookup = find_program(program);
  if (lookup.found) return lookup.found->string();
  // Nothing was found and nothing turned down, so this is the plain "no such file" error. A found
  // candidate wins above, even if others were refused on the way.
  if (lookup.refused.empty()) return StartFailure{ENOENT, {}};
  std::string refusal;
  for (const ProgramRefusal& refused : lookup.refused) {
    if (!refusal.empty()) refusal += "; ";
    refusal += refused.text();
  }
  // Code 0 goes with words only: reason() returns the joined refusals, such as "first; second",
  // and does not look at the code.
  return StartFailure{0, std::move(refusal)};
}

std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace

// Tells the difference between this environment and the child's as edits: no value means remove, a
// value means set. Walking `from` alone is enough, because child_environment drops or rewrites
// entries but never adds a name.
std::vector<EnvironmentChange> environment_changes(const ChildEnvironment& declared) {
  const std::vector<std::string> from = this_environment();
  const std::vector<std::string> given = child_environment(declared, from);
  std::vector<EnvironmentChange> changes;
  for (const std::string& entry : from) {
    const std::string name = entry.substr(0, entry.find('='));
    const auto kept = std::find_if(given.begin(), given.end(), [&](const std::string& g) {
      // The '=' must follow the name directly, or HOME would match HOMEDIR=/x; the size test keeps
      // g[name.size()] within the string.
      return g.size() > name.size() && g.compare(0, name.size(), name) == 0 &&
             g[name.size()] == '=';
    });
    if (kept == given.end()) {
      changes.push_back({name, std::nullopt});
    } else if (*kept != entry) {
      changes.push_back({name, kept->substr(name.size() + 1)});
    }
  }
  return changes;
}

bool is_product_secret(std::string_view name) {
  return is_product_variable(name) &&
         std::any_of(kSecretEndings.begin(), kSecretEndings.end(),
                     [&](std::string_view ending) { return name.ends_with(ending); });
}

std::string StartFailure::reason() const {
  if (!refusal.empty()) return refusal;
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::vector<std::string> child_environment(const ChildEnvironment& declared,
                                           const std::vector<std::string>& from) {
  std::vector<std::string> given;
  for (const std::string& entry : from) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (withheld(declared, name)) continue;
    // A bare "PATH" without '=' has no value to filter and is passed on as it stands.
    if (name == "PATH" && name.size() < entry.size()) {
      given.push_back("PATH=" + search_path_without_relative_entries(
                                    std::string_view(entry).substr(name.size() + 1)));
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
  // The first word is the program as the caller named it, not the file that was found, so the
  // child sees that name as argv[0].
  ExecWords(const std::string& program, const std::vector<std::string>& arguments,
            const ChildEnvironment& environment)
      : words_{program}, environment_(child_environment(environment, this_environment())) {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once words_ is complete, as a later insertion could move the strings
    // and leave them dangling. The object must outlive the exec or spawn call that uses them.
    for (std::string& word : words_) argv_.push_back(word.data());
    // Both lists must end in a null pointer, which is how exec finds their end.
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

// Returns only on failure: a successful execve never comes back, and the new program keeps this
// process's pid.
StartFailure replace_this_program(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const ChildEnvironment& environment) {
  auto file = program_file(program);
  if (!file) return std::move(file.error());
  ExecWords words(program, arguments, environment);
  ::execve(file->c_str(), words.argv(), words.envp());
  return StartFailure{errno, {}};
}

// On success the caller holds the pid and must wait for it, or the ended child stays as a zombie.
Result<pid_t, StartFailure> start_child(const ChildDeclaration& child) {
  KORVEL_ASSIGN_OR_RETURN(const std::string file, program_file(child.program));
  ExecWords words(child.program, child.arguments, child.environment);

  SpawnSetup setup;
  for (int target = 0; target < 3; ++target) {
    add_stream(setup, target, child.streams[static_cast<std::size_t>(target)]);
  }
  // Comes after the streams, whose relative paths would otherwise be opened from the child's
  // folder.
  if (child.folder) ::posix_spawn_file_actions_addchdir_np(setup.actions(), child.folder->c_str());
  // The last action: nothing of this program's own (its log, its sockets, its listeners) goes
  // with the child.
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  add_group(setup, child.group);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, and it does not search PATH, so
  // the file run is the one program_file settled.
  const int code = ::posix_spawn(&pid, file.c_str(), setup.actions(), setup.attributes(),
                                 words.argv(), words.envp());
  if (code != 0) return StartFailure{code, {}};
  return pid;
}

}  // namespace korvel::platform::local_boundary
