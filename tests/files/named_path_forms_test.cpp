// The forms of a named path that reach past this machine's files, refused in words before any
// open on the system that has them; a file's path, however spelt, passes. The door's header
// alone: no system header here.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/files/named_path_forms.h"

namespace korvel::files {
namespace {

// Runs tables of spellings through two functions: one that words a refusal or gives none, and one
// that rewrites a drive path in its plain backslash form. Both take the system's path forms as an
// argument, so one run checks the rules of Windows and of POSIX alike. The constants hold the
// words after the path; the first test puts the path and a space before them and compares the
// whole sentence.
constexpr const char* kShare =
    "names a share on another machine, which is not opened: its open would send this account's "
    "credentials there";
constexpr const char* kDevice = "names a device or a pipe, not a file";
// A std::string, unlike its neighbours, because rows join it to a literal with `+`, which two
// character pointers would not allow.
const std::string kDropped =
    "whose last dot or space Windows drops from a name, so it would reach another file than the "
    "one it spells: it is not opened";
constexpr const char* kStream =
    "names a stream of a file or a drive in the middle of a path, not a file";
constexpr const char* kDriveRelative =
    "names a place relative to the current folder of drive C:, which changes with the process, "
    "not a fixed one";

TEST(NamedPathForms, WindowsRefusesWhatIsNoFileOfThisMachineAndPassesEveryFilesPath) {
  struct Case {
    const char* path;
    // Empty means the path passes.
    std::optional<std::string> refused;  // the words after the path
  };
  // Near misses mark the edges: COM9 and COM¹ are devices, COM10 and COM⁴ plain names;
  // `CONOUT$.txt` is a device, `CONIN$x` is not. A device's name counts as a folder too, as in
  // `COM9\x.txt`. CON and CONIN$ are said in capitals however typed, while lpt2 keeps the path's
  // letters. The parts `.` and `..` end in a dot yet pass.
  const Case cases[] = {
      {"\\\\host\\share\\notes.txt", kShare},
      {"//host/share/notes.txt", kShare},
      {"\\\\?\\UNC\\host\\share\\x", kShare},
      {"\\\\.\\pipe\\korvel-app", kDevice},
      {"\\\\.\\COM1", kDevice},
      {"\\\\?\\GLOBALROOT\\Device\\Null", kDevice},
      {"C:\\Users\\me\\NUL", "names the device NUL, not a file"},
      {"C:\\Users\\me\\con.txt", "names the device CON, not a file"},
      {"reports\\lpt2 .log", "names the device lpt2, not a file"},
      {"C:\\Users\\me\\COM9\\x.txt", "names the device COM9, not a file"},
      {"C:\\Users\\me\\COM\u00b9.txt", "names the device COM\u00b9, not a file"},
      {"C:\\Users\\me\\lpt\u00b3\\x", "names the device lpt\u00b3, not a file"},
      {"C:\\Users\\me\\COM\u2074.txt", std::nullopt},
      {"C:\\Users\\me\\conin$", "names the device CONIN$, not a file"},
      {"C:\\Users\\me\\CONOUT$.txt", "names the device CONOUT$, not a file"},
      {"C:\\Users\\me\\CONIN$x", std::nullopt},
      {"C:\\Users\\me\\notes.txt:hidden", kStream},
      {"C:notes.txt", kDriveRelative},
      {"d:",
       "names a place relative to the current folder of drive D:, which changes with the "
       "process, not a fixed one"},
      {"C:\\Users\\C:x", kStream},
      {"C:\\Users\\me\\notes.", "names \"notes.\", " + kDropped},
      {"C:\\Users\\Ελληνικά \\AppData", "names \"Ελληνικά \", " + kDropped},
      {"\\\\?\\C:\\Users\\me\\名前...\\x", "names \"名前...\", " + kDropped},
      {"C:\\Users\\me\\.\\..\\x.txt", std::nullopt},
      {"C:\\Users\\me\\notes.txt", std::nullopt},
      {"\\\\?\\C:\\Users\\me\\Документы\\заметки.txt", std::nullopt},
      {"C:/Program Files/Korvel/korvel.toml", std::nullopt},
      {"relative\\console.log", std::nullopt},
      {"C:\\COM10\\nulls\\auxiliary.txt", std::nullopt},
      {"C:\\Users\\me\\", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto refusal = named_path_form_refusal(c.path, PathForms::windows);
    if (!c.refused) {
      EXPECT_EQ(refusal, std::nullopt) << c.path;
    } else {
      EXPECT_EQ(refusal, std::string(c.path) + " " + *c.refused) << c.path;
    }
  }
}

TEST(NamedPathForms, APosixPathIsAFileSystemsWhateverItsSpelling) {
  // Backslashes and colons are ordinary characters of a POSIX name, so `notes.txt:hidden` is
  // simply a file's name.
  for (const char* path : {"//host/share/notes.txt", "/dev/null/NUL", "notes.txt:hidden",
                           "\\\\.\\pipe\\x", "con.txt"}) {
    EXPECT_EQ(named_path_form_refusal(path, PathForms::posix), std::nullopt) << path;
  }
}

TEST(NamedPathForms, EachSpellingOfADrivePathIsThatPlainPath) {
  struct Case {
    const char* spelt;
    const char* plain;  // in the forms of Windows
  };
  // The `\\?\` prefix goes only where a drive and a separator follow: `\\?\d:/x` becomes `d:\x`,
  // its letter's case kept. `\\?\C:` stays whole, since a bare `C:` would mean the drive's current
  // folder.
  const Case cases[] = {
      {"C:/ascii/config.toml", "C:\\ascii\\config.toml"},
      {"\\\\?\\C:\\ascii\\config.toml", "C:\\ascii\\config.toml"},
      {"\\\\?\\d:/x", "d:\\x"},
      {"C:\\ascii/sub\\x", "C:\\ascii\\sub\\x"},
      {"relative/x.toml", "relative\\x.toml"},
      {"C:\\ascii\\config.toml", "C:\\ascii\\config.toml"},
      {"\\\\?\\UNC\\host\\share", "\\\\?\\UNC\\host\\share"},
      {"\\\\?\\C:", "\\\\?\\C:"},
      {"//host/share/x", "\\\\host\\share\\x"},
  };
  for (const Case& c : cases) {
    // Spelt out unit by unit: a path's own comparison takes "/" for "\\" on Windows.
    EXPECT_EQ(plain_drive_path(std::filesystem::path(c.spelt), PathForms::windows).native(),
              std::filesystem::path(c.plain).native())
        << c.spelt;
    // In POSIX forms the path comes back unit for unit, as a backslash there may be part of a
    // name.
    EXPECT_EQ(plain_drive_path(std::filesystem::path(c.spelt), PathForms::posix).native(),
              std::filesystem::path(c.spelt).native())
        << c.spelt;
  }
}

}  // namespace
}  // namespace korvel::files
