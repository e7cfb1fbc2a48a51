// The pure parts of the desktop back end: the environment carry-over, log lines and file names,
// shell-open requests and the Windows menu texts, the project UI state merges, storage keys,
// output excerpts, HTML escaping, the pretty re-indenter and the Windows tool texts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/local_node/output_summary.h"
#include "app/log/app_log.h"
#include "app/paths/folders.h"
#include "app/shell/shell_open.h"
#include "app/stores/profiles.h"
#include "app/stores/project_ui_state.h"
#include "app/stores/storage_folders.h"
#include "core/files/run_identity.h"
#include "core/html_escape.h"
#include "core/private_temp.h"
#include "core/product_env.h"
#include "core/secure_random.h"
#include "platform/product_environment.h"
#include "platform/windows_text/windows_text.h"
#include "protocol/json/pretty_text.h"
#include "tests/support/root_needs.h"

namespace korvel::app {
namespace {

// Each row of the environment is set before the one call that carries values across, since that
// call works on what the process holds at that moment. Values move in both directions: a name set
// under only one prefix gains the other, and where both are set the KORVEL_ value overwrites the
// OLMET_ one. The variables used only for an unset side are removed first, so a value inherited
// from the shell can't decide the result.
TEST(Environment, CarryOverMakesBothNamesAgreeTheCurrentOneWinning) {
  ::setenv("OLMET_PROFILES_PATH", "x", 1);
  ::unsetenv("KORVEL_PROFILES_PATH");
  ::setenv("KORVEL_A1", "1", 1);
  ::setenv("OLMET_A1", "2", 1);
  ::setenv("KORVEL_E1", "", 1);
  ::setenv("OLMET_E1", "2", 1);
  ::setenv("korvel_lower", "v", 1);
  ::setenv("OLMET_", "bare", 1);
  ::setenv("KORVEL_BAD", "\xff", 1);
  ::unsetenv("OLMET_BAD");
  platform::carry_over_prefixed_environment();
  EXPECT_STREQ(::getenv("KORVEL_PROFILES_PATH"), "x");
  EXPECT_STREQ(::getenv("OLMET_A1"), "1");
  // Being set is what counts, not having text: the empty KORVEL_E1 wins over "2", so a user can
  // blank a setting that is still filled in under the other prefix.
  EXPECT_STREQ(::getenv("OLMET_E1"), "");
  // The prefix is matched with its case, so korvel_lower is not taken for a product variable.
  EXPECT_EQ(::getenv("OLMET_lower"), nullptr);
  // A name that is the prefix and nothing more is carried like the rest, with an empty remainder.
  EXPECT_STREQ(::getenv("KORVEL_"), "bare");
  // The byte 0xff is not UTF-8, so the value is not copied to the other name. The reader still
  // tells it apart from a missing one: unreadable means something was set that can't be used,
  // unset means nothing was there.
  EXPECT_EQ(::getenv("OLMET_BAD"), nullptr);
  EXPECT_EQ(env::read_prefixed_text("BAD").state, env::PrefixedText::State::unreadable);
  EXPECT_EQ(env::read_prefixed_text("E1").state, env::PrefixedText::State::set);
  EXPECT_EQ(env::read_prefixed_text("NOPE_NONE").state, env::PrefixedText::State::unset);
}

// The product's folders beneath the user's, as each system lays a program's folders out: a
// trailing separator on the base gives the same folder, and the known folders keep config and data
// apart where the XDG folders keep them apart by their bases.
TEST(ProjectFolders, EachLayoutPlacesTheProductsFolderBeneathTheUsers) {
  using platform::ProjectFolderLayout;
  struct Case {
    ProjectFolderLayout layout;
    const char* base;
    ProjectFolderKind kind;
    const char* folder;
  };
  const std::vector<Case> cases{
      {ProjectFolderLayout::xdg, "/home/u/.config", ProjectFolderKind::config,
       "/home/u/.config/korvel"},
      {ProjectFolderLayout::xdg, "/home/u/.config/", ProjectFolderKind::config,
       "/home/u/.config/korvel"},
      {ProjectFolderLayout::xdg, "/home/u/.local/share", ProjectFolderKind::data,
       "/home/u/.local/share/korvel"},
      {ProjectFolderLayout::known_folders, "/r/AppData/Roaming", ProjectFolderKind::config,
       "/r/AppData/Roaming/tessim/Korvel/config"},
      {ProjectFolderLayout::known_folders, "/r/AppData/Roaming/", ProjectFolderKind::data,
       "/r/AppData/Roaming/tessim/Korvel/data"},
  };
  for (const auto& c : cases) {
    // Only the computed side is normalised, so the expected folders in the table must be written
    // in normal form already, without doubled or trailing separators.
    EXPECT_EQ(project_folder_within(c.layout, c.base, c.kind).lexically_normal(),
              std::filesystem::path(c.folder))
        << c.base;
  }
}

// A session's name becomes part of a socket's file name: what could leave the folder or the
// address's room is made plain, a byte at a time, after the cut to 48 bytes.
TEST(DesktopSessionKeys, TheNameIsCutThenMadePlain) {
  const std::string long_name(60, 'w');
  // Each unwanted byte becomes one underscore, so the two bytes of an accented letter give "__"
  // and the length never grows past the cut. Dots stay, which is harmless in "../x" because its
  // slash is gone and ".._x" is a single name. In the row of 47 letters, the slash is byte 48 and
  // survives the cut as "_", while "tail" is dropped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {":0", ":0"},
      {"wayland-0", "wayland-0"},
      {"localhost:10.0", "localhost:10.0"},
      {"/tmp/.X11-unix/X0", "_tmp_.X11-unix_X0"},
      {"../x", ".._x"},
      {"a b\tc", "a_b_c"},
      {"\xc3\xa9", "__"},
      {long_name, std::string(48, 'w')},
      {std::string(47, 'w') + "/" + "tail", std::string(47, 'w') + "_"},
      {"", ""},
  };
  for (const auto& [name, key] : cases) {
    EXPECT_EQ(platform::desktop_session_key_from(name), key) << name;
  }
}

// The time is given in microseconds since the Unix epoch: 1797413278123456 splits into second
// 1797413278 and the fraction .123456, and the same second alone names the day's file. Line breaks
// in the message and in field values are escaped, so the only real newline is the one that ends
// the entry and a text can't forge a second entry.
TEST(AppLogLines, FormatEscapesControlsAndNamesFilesByUtcDay) {
  const std::string line = format_log_line(1797413278123456, LogLevel::info, "korvel_app_lib::x",
                                           "a\nb\x1b[31m", {{"name", "v\r"}});
  // The level is padded to five columns, hence two spaces before INFO. Of a colour sequence only
  // the escape byte is rewritten; the printable "[31m" after it stays.
  EXPECT_EQ(line,
            "2026-12-16T09:27:58.123456Z  INFO korvel_app_lib::x: a\\u{a}b\\u{1b}[31m "
            "name=v\\u{d}\n");
  EXPECT_EQ(log_file_name(1797413278), "korvel-app.log.2026-12-16");
  // A bare level is the default for every target, and a target=level part overrides it for that
  // target. Here profiles passes debug while app_log, left at warn, drops info. A word that is no
  // level makes the whole parse fail instead of falling back to a default.
  auto filter = LogFilter::parse("warn,korvel_app_lib::profiles=debug");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->passes(LogLevel::debug, "korvel_app_lib::profiles"));
  EXPECT_FALSE(filter->passes(LogLevel::info, "korvel_app_lib::app_log"));
  EXPECT_FALSE(LogFilter::parse("loud"));
}

TEST(ShellOpenRequests, OnlyAbsoluteFoldersAfterAKnownAction) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> json;
  };
  // A quote at the front is not dropped, so that path does not count as absolute and the request
  // is refused. So are an unknown action, a relative, empty or missing path, and a path that is
  // not UTF-8, which JSON could not carry.
  const Case cases[] = {
      {{"app", "--shell-open", "session", "C:\\Work\\proj"},
       R"({"action":"session","path":"C:\\Work\\proj"})"},
      {{"app", "--shell-open", "project", "D:"}, R"({"action":"project","path":"D:\\"})"},
      {{"app", "--shell-open", "project", "D:\""}, R"({"action":"project","path":"D:\\"})"},
      {{"app", "--shell-open", "project", "C:\\a\"\""}, R"({"action":"project","path":"C:\\a"})"},
      {{"app", "--shell-open", "session", "\\\\srv\\share"},
       R"({"action":"session","path":"\\\\srv\\share"})"},
      {{"app", "--shell-open", "session", "/home/u"}, R"({"action":"session","path":"/home/u"})"},
      {{"app", "--shell-open", "session", "\"C:\\a"}, std::nullopt},
      {{"app", "--shell-open", "open", "C:\\a"}, std::nullopt},
      {{"app", "--shell-open", "session", "proj"}, std::nullopt},
      {{"app", "--shell-open", "session", ""}, std::nullopt},
      {{"app", "--shell-open", "session", "/home/caf\xe9"}, std::nullopt},
      {{"app", "--shell-open", "session"}, std::nullopt},
      {{"app"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto request = parse_shell_open_request(c.args);
    // A refused request compares as nullopt, so one check serves both outcomes. The failure
    // message reads the last argument, so every row needs at least one.
    EXPECT_EQ(request ? std::optional(request->to_json()) : std::nullopt, c.json) << c.args.back();
  }
}

TEST(ShellOpenRequests, TheWindowsMenuIsThreeBasesOfTwoVerbs) {
  const auto values = explorer_menu_registry_values("C:\\K\\korvel_app.exe");
  // The 27 values are nine for each of the three bases, in a fixed order, and the indexes below
  // rely on it: within the first base, 0 is the menu's own key and 5 the first verb's command.
  ASSERT_EQ(values.size(), 27u);
  EXPECT_EQ(values[0].key, "Software\\Classes\\Directory\\shell\\Korvel");
  EXPECT_EQ(values[1].data, "\"C:\\K\\korvel_app.exe\",0");
  EXPECT_EQ(values[5].key,
            "Software\\Classes\\Directory\\shell\\Korvel\\shell\\01session\\command");
  // Both the program and %V stay in quotes, so a path with spaces reaches the parser as one
  // argument.
  EXPECT_EQ(values[5].data, "\"C:\\K\\korvel_app.exe\" --shell-open session \"%V\"");
  EXPECT_EQ(explorer_menu_verb_key("Drive\\shell"), "Software\\Classes\\Drive\\shell\\Korvel");
}

TEST(ProjectUiMerges, CommandUsageAndRunnersAreNormalised) {
  // Commands are trimmed before they are compared, so " npm test " and "npm test" become one entry
  // with 2 + 3 = 5 uses, pinned because one of them was. U+2003 is a space too, so that command is
  // blank and is dropped although it is pinned.
  auto usage = merge_project_command_usage({{" npm test ", 2, false},
                                            {"npm test", 3, true},
                                            {"b", 1, false},
                                            {"a", 1, false},
                                            {"B", 1, false},
                                            {"\u2003", 4, true},
                                            {"x", 18446744073709551615u, false},
                                            {"x", 1, false}});
  std::vector<std::string> commands;
  for (const auto& e : usage) commands.push_back(e.command);
  // The order is by the command's bytes, not by count or pin: "B" sorts before "a", and the pinned
  // entry with five uses comes fourth.
  EXPECT_EQ(commands, (std::vector<std::string>{"B", "a", "b", "npm test", "x"}));
  EXPECT_EQ(usage[3].count, 5u);
  EXPECT_TRUE(usage[3].pinned);
  // The sum stops at the largest 64-bit value; wrapping would turn the most used command into one
  // with no uses.
  EXPECT_EQ(usage[4].count, 18446744073709551615u);

  // Ids are trimmed first, so "r" and " r " are the same runner and the later entry replaces the
  // earlier, with its label and folder trimmed as well. Rows with a blank id, a blank command or
  // both flags false are dropped; an empty label does not drop "p".
  auto runners = merge_project_runners({{"r", "A", "c", "", true, false},
                                        {" r ", " B ", " c ", " /w ", true, false},
                                        {"s", "S", "c", "", false, false},
                                        {"p", "", "c", "", false, true},
                                        {"  ", "T", "c", "", true, true},
                                        {"q", "Q", "", "", true, true}});
  ASSERT_EQ(runners.size(), 2u);
  EXPECT_EQ(runners[0].id, "p");
  EXPECT_EQ(runners[1].label, "B");
  EXPECT_EQ(runners[1].cwd, "/w");
}

// A page's whole list merged against the file's and the one the page read: each row names, by
// runner id and command, what each side holds (and the page's read, none when it never read).
TEST(ProjectUiMerges, APagesListIsMergedByItemAgainstTheFilesAndItsRead) {
  // Only the id and the command vary between rows, so any difference between the sides is one of
  // these two.
  auto r = [](std::string id, std::string command) {
    return ProjectRunnerEntry{std::move(id), "L", std::move(command), "", true, false};
  };
  using Runners = std::vector<ProjectRunnerEntry>;
  // An empty read and no read are different: Runners{} says the page read a list with nothing in
  // it, nullopt that it never read one.
  struct Case {
    const char* what;
    Runners theirs;
    Runners ours;
    std::optional<Runners> read;
    std::vector<std::string> merged;  // "id=command"
  };
  // The read list is the common ancestor of a three-way merge. An item missing from the page
  // counts as removed only if the page had read it; otherwise someone else added it and it stays.
  // Where one side left an item as read, the other side's change or removal holds. With "a" read,
  // "b" in the file and "c" on the page, the page's "c" wins, but a page that merely removed it
  // does not discard the file's "b".
  const std::vector<Case> cases = {
      {"another's addition stays",
       {r("build", "make")},
       {r("test", "t")},
       Runners{},
       {"build=make", "test=t"}},
      {"the page's removal of what it read",
       {r("build", "make")},
       {},
       Runners{r("build", "make")},
       {}},
      {"another's change of what the page left",
       {r("build", "make -j")},
       {r("build", "make")},
       Runners{r("build", "make")},
       {"build=make -j"}},
      {"another's removal of what the page left",
       {},
       {r("build", "make")},
       Runners{r("build", "make")},
       {}},
      {"both changed: the page's",
       {r("build", "b")},
       {r("build", "c")},
       Runners{r("build", "a")},
       {"build=c"}},
      {"removed here, changed there: the other's",
       {r("build", "b")},
       {},
       Runners{r("build", "a")},
       {"build=b"}},
      {"a page that read nothing removes nothing",
       {r("build", "make")},
       {r("test", "t")},
       std::nullopt,
       {"build=make", "test=t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<PageListItems> read;
    // The optional is left empty when nothing was read. Passing the items of an empty list instead
    // would claim a read that never took place.
    if (c.read) read = page_list_items(*c.read);
    std::vector<std::string> merged;
    for (const auto& e : merge_page_list(c.theirs, c.ours, read))
      merged.push_back(e.id + "=" + e.command);
    EXPECT_EQ(merged, c.merged);
  }
  // Counts: the uses the page added since its read come on top of the file's, saturating; the
  // pin is the page's.
  using Usage = std::vector<ProjectCommandUsageEntry>;
  // For "npm test" the page went from 3 to 4, so one use is added to the file's 5 and gives 6;
  // taking the page's own count would lose the uses the file gained meanwhile. For "x" the page
  // added 2 to a count already at its maximum, which stays there instead of wrapping to 1.
  auto counted = merge_page_list(Usage{{"npm test", 5, false}, {"x", 18446744073709551615u, false}},
                                 Usage{{"npm test", 4, true}, {"x", 3, false}},
                                 page_list_items(Usage{{"npm test", 3, false}, {"x", 1, false}}));
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0].count, 6u);
  EXPECT_TRUE(counted[0].pinned);
  EXPECT_EQ(counted[1].count, 18446744073709551615u);
}

TEST(StorageKeys, PrefixesAndThisSystemsPaths) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\x"), "\\\\server\\share\\x");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\unc\\server"), "unc\\server");
  // On this system doubled separators, "." parts and a trailing separator do not change the key.
  EXPECT_EQ(storage_path_key("/home/a//data/./korvel/"), storage_path_key("/home/a/data/korvel"));
  EXPECT_NE(storage_path_key("/home/A/Data"), storage_path_key("/home/a/data"));
  // A backslash is an ordinary character in a name here, so the Windows prefix is not stripped.
  EXPECT_NE(storage_path_key("\\\\?\\/home/a"), storage_path_key("/home/a"));
  // ".." is kept because the parent of a link's target can be a different folder from the one the
  // text suggests.
  EXPECT_NE(storage_path_key("/home/a/b/../b"), storage_path_key("/home/a/b"));
  EXPECT_NE(storage_path_key("home/a"), storage_path_key("/home/a"));
  EXPECT_NE(storage_path_key("/home/\xc3\x84"), storage_path_key("/home/\xc3\xa4"));
  // Bytes that are not UTF-8 stay distinct in this system's keys. Replacing each with the same
  // mark would merge two different folders into one.
  EXPECT_NE(storage_path_key("/home/\xff"), storage_path_key("/home/\xfe"));
}

// Windows names one folder whatever the case of its ASCII letters and with or without the
// extended-length prefix; nothing else of the path changes its key.
TEST(StorageKeys, WindowsFormsCompareByTheirPrefixAndAsciiCase) {
  using files::PathForms;
  // The path forms are passed in, which lets the Windows rules be checked on a system that is not
  // Windows.
  const auto key = [](std::string_view path) { return storage_path_key(path, PathForms::windows); };
  EXPECT_EQ(key("\\\\?\\C:\\Users\\A\\Data"), "c:\\users\\a\\data");
  EXPECT_EQ(key("\\\\?\\C:\\Users\\A\\Data"), key("C:\\users\\a\\data"));
  // The UNC prefix is resolved before the letters lose their case; the other way round, "UNC"
  // would already be "unc" and no longer count as the prefix.
  EXPECT_EQ(key("\\\\?\\UNC\\Server\\Share\\x"), key("\\\\server\\share\\X"));
  EXPECT_EQ(key("C:\\DATA"), key("C:\\data"));
  struct Apart {
    const char* a;
    const char* b;
  };
  for (const Apart& apart : std::initializer_list<Apart>{
           {"C:\\Data", "C:\\Data\\"},        // a trailing separator stays
           {"C:\\\xc3\x84", "C:\\\xc3\xa4"},  // only ASCII letters lose their case
           {"\\\\?\\unc\\server\\share", "\\\\server\\share"},  // lower-case "unc" is no prefix
           {"C:\\a\\.\\b", "C:\\a\\b"},                         // "." is not resolved
           {"C:/a", "C:\\a"},                                   // nor are separators changed
       }) {
    EXPECT_NE(key(apart.a), key(apart.b)) << apart.a << " and " << apart.b;
  }
  // In the Windows forms a byte that is not UTF-8 becomes U+FFFD, the three bytes ef bf bd, unlike
  // the keys of this system above.
  EXPECT_EQ(key("C:\\\xff"), "c:\\\xef\xbf\xbd");
  // This system's key is its own forms'.
  EXPECT_EQ(storage_path_key("/home/A/x"),
            storage_path_key("/home/A/x", files::this_systems_path_forms()));
}

TEST(OutputSummary, LastThreeNonBlankLines) {
  // The blank line is skipped and "a" falls outside the last three. Lines are joined with one
  // space and only the ends of the result are trimmed, so "b" keeps its own two trailing spaces
  // and three stand before "c".
  EXPECT_EQ(last_output_lines("a\r\n\r\n  b  \r\nc\r\nd\r\n"), "b   c d");
  EXPECT_EQ(last_output_lines("\n \n"), "");
  EXPECT_EQ(last_output_lines(""), "");
  EXPECT_EQ(last_output_lines("x\xff"), "x\xef\xbf\xbd");
  EXPECT_EQ(last_output_lines("  one long line  "), "one long line");
}

// The words start at the last line that begins with "error:", in either case, and run to the end,
// so advice printed after the error is kept. Each line is trimmed before joining, which is why the
// indented commands follow after a single space.
TEST(OutputSummary, AFailuresWordsAreItsErrorWithItsCausesOnOneBoundedLine) {
  const std::string five_lines =
      "Error: installing the korveld service needs administrator rights.\r\n"
      "Run `korvel install` from an Administrator terminal, install with:\r\n"
      "  irm https://korvel.dev/install.ps1 | iex\r\n"
      "or install it for your account only, without administrator rights:\r\n"
      "  korvel install --user\r\n";
  const struct {
    std::string err;
    std::string words;
  } cases[] = {
      {five_lines,
       "Error: installing the korveld service needs administrator rights. Run `korvel install` "
       "from an Administrator terminal, install with: irm https://korvel.dev/install.ps1 | iex "
       "or install it for your account only, without administrator rights: korvel install "
       "--user"},
      // The last error and what follows it, never the progress before it.
      {"Installing daemon binary to /x...\nerror: first\nerror: writing config to /c: full\n\n",
       "error: writing config to /c: full"},
      // No error line: the last three, as a run's excerpt.
      {"one\ntwo\nthree\nfour\n", "two three four"},
      {"", "no error output"},
      {" \n\t\n", "no error output"},
      // Terminal controls and bytes that are no UTF-8 are shown, never passed on.
      {"error: bad \x1b]0;title\x07 name \xff\tend\n",
       "error: bad \\x1b]0;title\\x07 name \\xff\\x09end"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.err);
    EXPECT_EQ(failure_words(one.err), one.words);
  }
  // However much it wrote, the answer holds a bounded line of it.
  const std::string words = failure_words("error: " + std::string(100000, 'x') + "\n");
  // The check is for a bound well below the 100000 characters given, not for an exact length. The
  // cut is made at the end, so the start, which names the error, survives.
  EXPECT_LT(words.size(), 1200u);
  EXPECT_TRUE(words.starts_with("error: xxx")) << words.substr(0, 40);
  EXPECT_EQ(words.find('\n'), std::string::npos);
}

TEST(HtmlEscape, FiveCharactersOnly) {
  EXPECT_EQ(escape_html_text(""), "");
  EXPECT_EQ(escape_html_text("\"&'<>"), "&quot;&amp;&#39;&lt;&gt;");
  // An entity already in the text is not recognised: its ampersand is escaped again, so the reader
  // sees "&lt;" just as it was typed.
  EXPECT_EQ(escape_html_text("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_html_text("a\tb\n\xf0\x9f\x98\x80=/`"), "a\tb\n\xf0\x9f\x98\x80=/`");
}

TEST(PrettyText, KeepsOrderAndIndentsTwoSpaces) {
  // Keys keep the order b, a, c, and empty lists and objects stay on one line. The string "y,:{"
  // shows that punctuation inside quotes must not start a new line or level.
  EXPECT_EQ(
      json::reindent_pretty(R"({"b":[],"a":{"x":"y,:{"},"c":[1,{}]})"),
      "{\n  \"b\": [],\n  \"a\": {\n    \"x\": \"y,:{\"\n  },\n  \"c\": [\n    1,\n    {}\n  ]\n}");
  EXPECT_EQ(json::reindent_pretty("[]"), "[]");
}

// A list made an element at a time is the whole list's indented form, byte for byte: a file
// written from elements kept since an earlier save reads as one written whole.
TEST(PrettyText, AListMadeByElementsIsTheWholeListsForm) {
  // The strings holding brackets, commas and an escaped quote would upset the nesting if they were
  // read as structure. The empty list matters because its form is "[]", with no line break between
  // the brackets.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"{}"},
      {R"({"a":[1,{"b":"],[{"}],"c":{}})", "[]", R"("x,y")", "7"},
      {R"([[],[{}],{"k":[true,null]}])", R"({"s":"\"{"})"},
  };
  for (const auto& elements : lists) {
    std::string compact = "[";
    // The room of an earlier list is emptied first.
    std::string room = "[\n  9,";
    // The list writes into the caller's string, which must outlive it. The text is complete only
    // after finish() has closed the bracket.
    json::PrettyListText list(room);
    for (const std::string& element : elements) {
      if (compact.size() > 1) compact += ',';
      compact += element;
      // An element is indented on its own, as it will stand inside the list, so its text does not
      // depend on its neighbours and can be kept and added again later.
      list.add(json::list_element_pretty(element));
    }
    compact += ']';
    list.finish();
    EXPECT_EQ(room, json::reindent_pretty(compact)) << compact;
  }
}

TEST(AppProfilesText, WrittenKeysAndOmissions) {
  ConnectionProfile p;
  p.name = "a";
  p.token = "t";
  p.updated_at = 18446744073709551615u;
  NodeEntry n;
  n.address = "h:1";
  p.nodes.push_back(n);
  // Unset fields are treated in two ways: an empty node id, a null display name and an empty
  // address list are still written, while the cluster token and the poll hosts are left out
  // entirely when empty. The largest 64-bit time is written digit for digit, which a double could
  // not hold.
  EXPECT_EQ(profiles_text({p}, false),
            R"([{"name":"a","nodes":[{"node_id":"","display_name":null,"address":"h:1",)"
            R"("addresses":[]}],"token":"t","is_default":false,"use_tls":false,)"
            R"("updated_at":18446744073709551615}])");
  p.plaintext_poll_hosts = {"x"};
  p.cluster_token = "c";
  // The closing brace in the searched text pins these two as the last keys of the profile, in this
  // order.
  EXPECT_NE(profiles_text({p}, false).find(R"("cluster_token":"c","plaintext_poll_hosts":["x"]})"),
            std::string::npos);
  EXPECT_EQ(profiles_text({}, true), "[]");
}

TEST(WindowsTexts, SystemRootWhoamiAndEncodedCommands) {
  namespace w = korvel::windows_text;
  std::string warning;
  // Only an absolute path on a drive is accepted. An unset value, a relative one and a network
  // share each give C:\Windows, so the paths of system tools built from it always start at a local
  // drive letter. The warning may be null when the caller has no use for it.
  EXPECT_EQ(w::system_root_dir(std::nullopt, &warning), "C:\\Windows");
  EXPECT_EQ(warning, "SystemRoot is not set, using the default Windows directory");
  EXPECT_EQ(w::system_root_dir("D:\\WINNT", nullptr), "D:\\WINNT");
  EXPECT_EQ(w::system_root_dir("Windows", &warning), "C:\\Windows");
  EXPECT_EQ(w::system_root_dir("\\\\srv\\win", nullptr), "C:\\Windows");
  EXPECT_EQ(w::system32_tool_path("C:\\Windows", "icacls.exe"),
            "C:\\Windows\\System32\\icacls.exe");
  // The SID is the second quoted field of the line, after the account name. It needs digits in
  // every part after "S-1-", so a bare "S-1-" or a letter among the parts gives no result.
  EXPECT_EQ(*w::sid_from_whoami("\"pc\\user\",\"S-1-5-21-1-2-3-1001\"\r\n"), "S-1-5-21-1-2-3-1001");
  EXPECT_FALSE(w::sid_from_whoami("\"u\",\"S-1-\""));
  EXPECT_FALSE(w::sid_from_whoami("\"u\",\"S-1-5-x\""));
  // PowerShell expects Base64 over UTF-16LE: "abc" is the six bytes 61 00 62 00 63 00, which make
  // eight characters without padding.
  EXPECT_EQ(w::powershell_encoded_command("abc"), "YQBiAGMA");
}

TEST(SealedSecrets, OpenOnlyWithTheirKey) {
  std::array<std::uint8_t, 32> key{}, other{};
  other[0] = 1;
  const auto box = crypto::seal(key, "token");
  EXPECT_EQ(*crypto::unseal(key, box), "token");
  // The other key differs in a single byte. Opening with it yields no value at all, not scrambled
  // text, so callers can tell a wrong key from a secret.
  EXPECT_FALSE(crypto::unseal(other, box));
  EXPECT_EQ(crypto::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string id = crypto::random_uuid_text();
  EXPECT_EQ(id.size(), 36u);
  // Position 14 follows 8 digits, a hyphen, 4 digits and another hyphen. It holds the UUID's
  // version, and 4 is the random kind.
  EXPECT_EQ(id[14], '4');
}

}  // namespace
}  // namespace korvel::app

namespace korvel::files {
namespace {

TEST(PrivateTempDir, FreshOwnerOnlyFolders) {
  const auto base = std::filesystem::temp_directory_path();
  auto a = create_private_temp_dir(base, "korvel-test");
  auto b = create_private_temp_dir(base, "korvel-test");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  // After the prefix and its hyphen comes a UUID of 36 characters, which is why two folders with
  // the same prefix don't collide.
  EXPECT_EQ(a->filename().string().size(), std::string("korvel-test-").size() + 36);
  EXPECT_EQ(std::filesystem::status(*a).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::remove(*a);
  std::filesystem::remove(*b);
  // The base must exist already: a missing parent is reported as an error, not created along the
  // way.
  auto missing = create_private_temp_dir(base / "no-such-folder-korvel", "p");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("create "));
}

// A folder named by its run is known for that run's: once the run has ended (killed before it
// removed the folder), the next one removes it with what it holds; never one of a run still
// going, nor a folder of another name.
TEST(PrivateTempDir, ARunsFoldersGoOnlyOnceTheRunHasEnded) {
  // The runs' folders are laid out inside a private base of their own, so the sweep below can't
  // touch folders of other programs in the shared temporary folder.
  auto base = create_private_temp_dir(std::filesystem::temp_directory_path(), "korvel-runs-test");
  ASSERT_TRUE(base);
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // The child leaves through _exit, which skips the exit handlers and buffered output it inherited
  // from the test program.
  if (ended == 0) ::_exit(0);
  int status = 0;
  // An ended child keeps its process id until it has been waited for, and would still look like a
  // running process to the sweep.
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string hex(32, 'a');
  // Each folder holds a file, so a removal has to take the contents as well; removing just an
  // empty folder would fail.
  const auto folder_of = [&](const std::string& name) {
    const auto path = *base / name;
    std::filesystem::create_directory(path);
    std::ofstream(path / "pairing-code") << "ABCDE-FGHJK-MNPQR-STVWX";
    return path;
  };
  // A run's folder is named by the prefix, the process id, a dot and 32 hex digits. Of these four
  // only the first qualifies for removal: the second names this very process, the third has a UUID
  // and so no run to look up, and the fourth belongs to another prefix although its run has ended.
  const auto killed_runs = folder_of("korvel-setup-" + std::to_string(ended) + "." + hex);
  const auto going = folder_of("korvel-setup-" + std::to_string(::getpid()) + "." + hex);
  const auto unnamed = folder_of("korvel-setup-" + crypto::random_uuid_text());
  const auto other = folder_of("korvel-other-" + std::to_string(ended) + "." + hex);

  auto made = create_run_private_temp_dir(*base, "korvel-setup");
  ASSERT_TRUE(made);
  const std::string name = made->filename().string();
  const std::string run = "korvel-setup-" + files::run_text(files::this_run()) + ".";
  EXPECT_EQ(name.rfind(run, 0), 0u) << name;
  EXPECT_EQ(name.size(), run.size() + 32) << name;
  EXPECT_EQ(std::filesystem::status(*made).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The sweep must also spare the folder this run has just made for itself, so it can be called
  // before or after making one.
  remove_private_temp_dirs_of_ended_runs(*base, "korvel-setup");
  EXPECT_FALSE(std::filesystem::exists(killed_runs));
  for (const auto& kept : {going, unnamed, other, *made}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  std::filesystem::remove_all(*base);
}

// A folder named by a UUID alone (what an earlier release left, never swept) goes once it has not
// changed for longer than a code stays good, and only when it is this account's private folder
// holding nothing but the code: a recent one, one holding more, a link, a loose one, another
// prefix's or another account's is kept.
TEST(PrivateTempDir, AFolderOfTheUuidFormGoesOnlyOnceItsCodeIsNoLongerGood) {
  namespace fs = std::filesystem;
  auto base = create_private_temp_dir(fs::temp_directory_path(), "korvel-aged-test");
  ASSERT_TRUE(base);
  const auto age = std::chrono::hours(24);
  // This lies 25 hours back, an hour past the limit, so the result does not hang on the time the
  // test takes or on the file system's rounding.
  const auto long_ago = fs::file_time_type::clock::now() - age - std::chrono::hours(1);
  // lay_out gets the new folder and returns the path to check, which differs from it when the row
  // renames the folder. Rows with other set need root.
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> lay_out;  // from the folder with its code
    bool removed;
    bool other = false;
  };
  const std::vector<Case> cases{
      {"old, holding only the code", [](const fs::path& at) { return at; }, true},
      {"recent", [](const fs::path& at) { return at; }, false},
      {"old, holding more",
       [](const fs::path& at) {
         std::ofstream(at / "notes") << "the user's";
         return at;
       },
       false},
      {"old, with another prefix",
       [](const fs::path& at) {
         const fs::path renamed = at.parent_path() / ("korvel-other-" + crypto::random_uuid_text());
         fs::rename(at, renamed);
         return renamed;
       },
       false},
      {"old, others may write it",
       [](const fs::path& at) {
         fs::permissions(at, fs::perms::all);
         return at;
       },
       false},
      {"a link to an old one",
       [](const fs::path& at) {
         // The real folder moves aside and a link takes over its name, so the name alone matches
         // while the entry is no folder.
         const fs::path target = at.parent_path() / "kept-target";
         fs::rename(at, target);
         fs::create_directory_symlink(target, at);
         return at;
       },
       false},
      {"old, another account's",
       [](const fs::path& at) {
         EXPECT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         return at;
       },
       false, true},
  };
  korvel::testing::RowsNeedingRoot needing_root(korvel::testing::RootNeed::another_account);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changing a folder's owner needs root, so without it this row is left out and noted for the
    // end. leave_out is asked only for rows that need it.
    if (c.other && needing_root.leave_out(c.what)) continue;
    const fs::path made = *base / ("korvel-setup-" + crypto::random_uuid_text());
    fs::create_directory(made);
    fs::permissions(made, fs::perms::owner_all);
    std::ofstream(made / "pairing-code") << "ABCDE-FGHJK-MNPQR-STVWX";
    const fs::path at = c.lay_out(made);
    // The time is set after lay_out because adding a file to the folder renews it. The call
    // follows links, so in the link's row it is the target that becomes old. The recent row is
    // recognised by its label, so renaming that row would age it too.
    if (std::string_view(c.what) != "recent") fs::last_write_time(at, long_ago);
    remove_aged_private_temp_dirs(*base, "korvel-setup", "pairing-code", age);
    // symlink_status looks at the entry itself. Following the link would answer for the target and
    // miss a link that had been removed.
    EXPECT_EQ(!fs::exists(fs::symlink_status(at)), c.removed) << at;
    if (!c.removed) {
      EXPECT_TRUE(fs::exists(at / "pairing-code"));
    }
    std::error_code ignored;
    // For a link this removes the link alone, so the target is removed separately; left behind, it
    // would stay in the base for the following rows.
    fs::remove_all(at, ignored);
    fs::remove_all(*base / "kept-target", ignored);
  }
  fs::remove_all(*base);
  // The rows left out are reported only after the base has been removed, so a skip leaves nothing
  // behind.
  KORVEL_TEST_SKIP_ROWS_LEFT_OUT(needing_root);
}

}  // namespace
}  // namespace korvel::files
