#pragma once

// A program to start or to record, checked the same way whatever the form of its name and
// whoever starts it. A `Program` says what it is for, with no default:
// - `on_path`: a bare name, found on PATH as program_lookup.h finds one;
// - `own`: a path of the programs' own (the local node's "bin/korveld", this program);
// - `recorded`: a program the user or a setting recorded (an agent CLI's path, a tool named by a
//   variable): a bare name is found on PATH, a path is taken as it is; checked again whenever it
//   is started.
//
// `open_program` resolves the name one step at a time from "/", following each link by hand
// from an opened folder and never a link it has not looked at, and refuses in words unless:
// - every folder on the way (each link's own folder and every folder above it included), every
//   link and the file itself belong to this account or root;
// - nobody else may write the file, the folder that holds it or the folder that holds any link
//   of the chain; a folder above them others may write has the sticky bit (so nobody else can
//   rename what it holds);
// - the file is a regular file.
// What it gives is the file it checked, held open, and what starts it (child_start.h) takes that
// and no name again, so that no file can be swapped in between the check and the start. How is
// the body's:
// - on Linux a binary is started from the open file itself (execveat), and a script by the
//   link-free path it was checked by once that path still leads to it (start_from_file_linux.h);
// - on Windows, where a program is started by its path alone, the checked file is held open
//   sharing neither write nor delete from the check until the start is done, so that nobody can
//   change, rename or remove it meanwhile, and its identity is checked again at that path just
//   before the start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/handle.h"
#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/result/result.h"

namespace korvel::platform::local_boundary {

enum class ProgramUse {
  on_path,   // a bare name found on PATH
  own,       // a path of the programs' own
  recorded,  // a name or path the user or a setting recorded
};

class Program {
 public:
  static Program on_path(std::string name) { return {ProgramUse::on_path, std::move(name)}; }
  static Program own(const std::filesystem::path& path) {
    return {ProgramUse::own, files::path_utf8(path)};
  }
  static Program recorded(std::string name_or_path) {
    return {ProgramUse::recorded, std::move(name_or_path)};
  }

  ProgramUse use() const { return use_; }
  // The name as given: what messages show and what the child is told it is (its argv[0]).
  const std::string& name() const { return name_; }
  // Whether it is looked for on PATH (a bare name: none of the system's path separators, "/" on
  // Linux, "\\" and "/" on Windows).
  bool found_on_path() const;

 private:
  Program(ProgramUse use, std::string name) : use_(use), name_(std::move(name)) {}
  ProgramUse use_;
  std::string name_;
};

// A program file that passed the checks, held open for as long as this lives (on Linux by a
// path-only descriptor; on Windows without write or delete sharing).
class CheckedProgram {
 public:
  CheckedProgram(files::UniqueFd file, std::filesystem::path path, files::FileIdentity identity)
      : file_(std::move(file)), path_(std::move(path)), identity_(identity) {}

  // The path it was reached by, each link replaced by where it leads.
  const std::filesystem::path& path() const { return path_; }
  // What the file was when checked: what its path must still lead to when it starts.
  const files::FileIdentity& identity() const { return identity_; }

 private:
  // The held file is reached by the body that starts or loads it alone.
  friend struct CheckedProgramBody;
  files::UniqueFd file_;
  std::filesystem::path path_;
  files::FileIdentity identity_;
};

// Why a program was not opened: the system's error, or the refusal of its file.
struct ProgramFailure {
  files::SystemError code;  // when the system refused (not_found: it is not there)
  std::string refusal;      // "not using /x/claude: it belongs to another account (uid 65534)"
};

// The program, found (a bare name) and checked, held open to be started. A batch file (".bat",
// ".cmd", in any case) is refused on every system, by its name and by the name of the file its
// links lead to: Windows starts one through its command interpreter, which reads the words it is
// given by rules of its own, so no quoting of an argument could keep it to its one word there.
Result<CheckedProgram, ProgramFailure> open_program(const Program& program);

// Whether `name` ends as a batch file's does (".bat", ".cmd", in any case).
bool is_batch_file(std::string_view name);
// Why a batch file is not started.
inline constexpr std::string_view kBatchFile =
    "a batch file is run by the command interpreter, which takes its words by rules of its own";

// The file at `path` (absolute, or taken from this program's folder), checked as above: the
// reason it is refused ("its folder /x belongs to another account (uid 65534)") or the system's
// error.
struct FileRefusal {
  files::SystemError code;
  std::string reason;
};
Result<CheckedProgram, FileRefusal> open_program_file(const std::filesystem::path& path);
// The same check for code this program loads into itself, which joins a program that already
// depends on its own file and the folders on the way to it: the account that holds this program's
// file is taken as an owner too, and whoever holds a folder on the way to this program's folder.
// (A user namespace shows the files of an account outside it, root's included, as the overflow id.)
Result<CheckedProgram, FileRefusal> open_code_file(const std::filesystem::path& path);

// Whether a program file is at `path` as that walk finds it: one that passes, or one it refuses
// for who may have written it (there, though not to be run); not when nothing is there.
bool program_file_is_there(const std::filesystem::path& path);

// Why a folder, as the holder of programs (a PATH entry a child is given), may have been filled
// by another account: the folder and every folder on the way checked as the folder that holds a
// program file is; none when it passes.
std::optional<std::string> program_folder_refusal(const std::filesystem::path& folder);

}  // namespace korvel::platform::local_boundary
