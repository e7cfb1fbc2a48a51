#pragma once

// The program door's loads of code into this process. A shared module built beside the program
// is loaded only when its code is needed, so that a run that never needs it never loads it or the
// libraries it brings; so is a library of the system's (libcurl). Code loaded into the process
// runs as the user: it is taken only from a path the program itself names (the folder of the
// running program, the folder the system's C library was loaded from), never from a search path
// or outside input, and only once the program door has checked it as it checks a program to run
// (open_program_file, program.h), on every system alike; what is loaded is the file that was
// checked (how is each body's: below).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// `file_name` in the folder of the running program; the error's cause is the system's text.
Result<std::filesystem::path> beside_running_program(std::string_view file_name);

// The file name of this program's own module `module` ("korvel_tls") as this system names a
// module's file: "libkorvel_tls.so" here.
std::string module_file_name(std::string_view module);

// Windows' rule: "korvel_tls" is "korvel_tls.dll".
std::string windows_module_file_name(std::string_view module);

// The system's libraries the programs load. Their file names differ between systems beyond a
// rule, so each system's body names them (on Linux, Debian's libcurl built on GnuTLS, and
// Debian's SQLite, libsqlite3-0). SQLite is Linux's alone: the Windows build links its own copy
// in, and names no file for it.
enum class KnownSystemLibrary { curl, sqlite };

// The file name of `library` on this system: "libcurl-gnutls.so.4", "libsqlite3.so.0" here; empty
// where this system's build loads no such file.
std::string_view system_library_file_name(KnownSystemLibrary library);

// Loads the module at `path` (it stays loaded for the life of the process) and answers the
// address of its `entry` symbol, null when it has none. The path must be absolute, and the file
// pass the program door's checks: each link on the way followed by hand and checked, every folder
// and link on the way and the file this account's or root's, nobody else may write the file or
// the folder that holds it (or a link), a regular file. The body loads what was checked: on Linux
// through the check's descriptor, never by the name again; on Windows, whose loader takes a path
// alone, by the path the check reached, the file held sharing neither write nor delete since the
// check and still what that path leads to just before the load ("not using {path}: it was
// replaced after its check" when not). An error is the cause alone (the path is not absolute,
// the system's or the loader's text, or the door's refusal, "another account may write it (mode
// 0775)"), for the caller to put under its own message.
Result<void*> load_program_module(const std::filesystem::path& path, const char* entry);

// A library of the system's, loaded for the life of the process.
class SystemLibrary {
 public:
  // The address of the symbol of that name, null when it has none.
  void* symbol(const char* name) const;

 private:
  friend Result<SystemLibrary> load_system_library(std::string_view file_name);
  explicit SystemLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Loads the library `file_name` (a bare file name, "libcurl-gnutls.so.4") from the folder the
// system's C library was loaded from, never through the loader's search path or the
// environment's, checked and loaded as a module is (above). The error is the cause alone: the
// system's folder unknown, the door's refusal, the loader's text. Where a system ships no such
// library (Windows has no libcurl of its own), the build ships it beside the program, and that
// body's folder of the system's libraries is the running program's own (the folder of
// module_file_name's modules), never the loader's search path.
Result<SystemLibrary> load_system_library(std::string_view file_name);

// The table of the module at `path`: its `entry` is a function answering a `Table`, whose `abi`
// and `table_size` must be this build's. Errors carry `failure` as their message, with
// `not_a_module` as the cause when the file has no such entry.
template <class Table>
Result<const Table*> load_module_table(const std::filesystem::path& path, const char* entry,
                                       const std::string& failure,
                                       const std::string& not_a_module) {
  auto loaded = load_program_module(path, entry);
  if (!loaded) return Error(failure, loaded.error().full_text());
  if (*loaded == nullptr) return Error(failure, not_a_module);
  const Table* table = reinterpret_cast<const Table* (*)()>(*loaded)();
  if (table == nullptr || table->abi != Table::kAbi || table->table_size != sizeof(Table)) {
    return Error(failure, "the module belongs to another build of this program");
  }
  return table;
}

}  // namespace korvel::platform::local_boundary
