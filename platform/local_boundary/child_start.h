#pragma once

// Starting a child: the one place the programs start another program. Each child is declared:
// its program, its words (never through a shell), its environment, its standard descriptors, its
// folder and its process group. What it checks and gives:
// - its program, whatever the form of its name, is checked as program.h checks one and started
//   from the file it checked; a refused program is not started, and the refusal says why;
// - the environment is this program's, less what the declaration withholds: the product's
//   secrets ("KORVEL_x" and "OLMET_x" whose name ends in TOKEN, SECRET, KEY or PASSWORD) always,
//   unless the declaration names the child as receiving one; every product variable ("KORVEL_",
//   "OLMET_", "OLMETD_") for a child that has settings of its own (a node); and PATH without its
//   empty and relative entries;
// - standard input, output and error are as declared; every other descriptor of this program
//   is closed in the child, whatever flags it was opened with (on Windows: the child inherits
//   copies of its three standard handles alone, named in its start's attribute list);
// - on Windows its words are one command line quoted by the C runtime's rules (command_line.h),
//   its environment a UTF-16 block in which names match in any case, and it is started in a job
//   object of its own, which is what reaches what it starts in turn.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/handle.h"
#include "core/result/result.h"
#include "platform/local_boundary/owned_child.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/system_names.h"

namespace korvel::platform::local_boundary {

// Which of the product's variables ("KORVEL_x", "OLMET_x", "OLMETD_x") a child gets.
enum class ProductVariables {
  // Those that say where and how, never a secret unless named in `secrets_received`.
  settings,
  // None: the child keeps settings of its own (a node), and nothing of the command line's or the
  // desktop's choices or secrets is its.
  withheld,
  // All of them, secrets too: only for a program run in this one's place by a wrapper, which
  // hands on the environment its own caller declared for it.
  handed_on,
};

// Which entries of PATH a child gets.
enum class PathEntries {
  // All but the empty and relative ones.
  without_relative_entries,
  // Only those no other account may fill (program_lookup.h): for a program that starts further
  // programs by name for a library of this one's (the desktop's handler of a link).
  of_checked_folders,
};

struct ChildEnvironment {
  ProductVariables product = ProductVariables::settings;
  PathEntries search_path = PathEntries::without_relative_entries;
  // Secrets the child is declared to receive, by their full names ("KORVEL_TOKEN").
  std::vector<std::string> secrets_received{};
  // Other variables kept from it, by their full names ("INVOCATION_ID").
  std::vector<std::string> also_withheld{};
};

// One of a child's standard descriptors.
struct ChildStream {
  // A log is opened through the file door (core/files/folder.h) and given as its handle.
  enum class Kind { inherited, null, descriptor };
  Kind kind = Kind::null;
  files::NativeHandle handle{};  // for `descriptor`: this program's handle, given as it is

  static ChildStream inherited() { return {Kind::inherited}; }
  static ChildStream null() { return {Kind::null}; }
  static ChildStream descriptor(files::NativeHandle handle) { return {Kind::descriptor, handle}; }
};

enum class ChildGroup {
  this_group,   // it stays in this program's process group (it may read the terminal)
  own_group,    // a process group of its own, so that ending it ends what it started
  own_session,  // a session of its own: it keeps running after this program ends
  // The same for a console program that must have a console yet show none: on Windows a console
  // of its own that is never shown (where `own_session` gives none at all), outside this
  // program's job.
  own_hidden_session,
};

// Whether the child's end is tied to this program's.
enum class ChildEnd {
  // It runs until it ends or is ended; the caller owns its end.
  on_its_own,
  // It is killed (SIGKILL) by the system when the thread that started it ends, however that
  // thread ends: the program killed, or the thread returning. The caller starts it from a thread
  // that lives as long as the child is meant to (and no longer). Windows ties no process to a
  // thread: there its job ends it with what it started once the child's handle is let go, which
  // the program's end, however it comes, does too; so the starting thread holds the handle for
  // as long as the child is meant to run.
  with_the_starting_thread,
};

struct ChildDeclaration {
  Program program;
  std::vector<std::string> arguments;
  ChildEnvironment environment;
  // Standard input, output and error. `descriptor` output may name this program's standard
  // output for error to join the two.
  std::array<ChildStream, 3> streams;
  std::optional<std::filesystem::path> folder;  // where it runs; this program's folder if none
  ChildGroup group;
  ChildEnd end;
};

// Why a child was not started: the system's error, or the refusal of its program.
struct StartFailure {
  files::SystemError code;  // when the system refused
  std::string refusal;      // the lookup's words, when its program was refused
  // "No such file or directory (os error 2)", or the refusal.
  std::string reason() const;
};

// Starts the declared child and gives it, held by its handle; the caller owns its end
// (owned_child.h says what the handle's destruction leaves).
Result<ChildProcess, StartFailure> start_child(const ChildDeclaration& child);

// Runs `program` (checked as above) in this program's stead and ends this program as it ended,
// for a wrapper whose caller waits for what it runs: a child with this program's standard
// streams, folder and process group (so a terminal's interrupt, quit and hang-up reach it as
// they reach this program), the declared environment, its end tied to this thread's (the
// system kills it should this program end first). Meanwhile this program leaves the terminal's
// interrupt and quit to it (Linux: ignores SIGINT and SIGQUIT; Windows: ignores Ctrl+C, while
// Ctrl+Break still reaches both). Once it ends, this program ends with its exit code, without
// running what an orderly end runs (the caller writes out what it holds first); one ended by a
// signal (Linux) ends this program by the same signal, its default action restored, so that
// whoever waits for this program learns what ended the one it ran. Returns only when the program
// could not be started, with why.
StartFailure run_in_this_programs_place(const Program& program,
                                        const std::vector<std::string>& arguments,
                                        const ChildEnvironment& environment);

// The environment a declaration gives, from `from` ("NAME=value" entries), on a system whose
// names are spelt as `names` says (this one's by default): a variable of another spelling of a
// withheld name is withheld too where the system takes it for the same one, and the search path
// keeps the name the entry gave it.
std::vector<std::string> child_environment(const ChildEnvironment& declared,
                                           const std::vector<std::string>& from,
                                           const SystemNames& names = this_systems_names());

// Whether a variable is one of the product's secrets, on a system so spelt.
bool is_product_secret(std::string_view name, const SystemNames& names = this_systems_names());

}  // namespace korvel::platform::local_boundary
