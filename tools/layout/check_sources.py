#!/usr/bin/env python3
"""Checks the sources of both programs against one table of rules: what may block a thread, wait
past its scope, run another program, handle a signal, or meet another account, and where alone.

Usage: check_sources.py [CHECKOUT]
  CHECKOUT   the tree (default: the folder above this script's folder's parent)

Each program has its tree, its room and its command bodies (PROGRAMS):
- `korvel`, the command line: `client/`; its room `client/scope/`, where a command's scope ends
  every wait, pause and terminal change at a signal or a failed output; its bodies the commands
  (`client/commands/`) and the tools with the frame they run in (`client/mcp/`,
  `client/tool_framework/`).
- `korvel_app`, the desktop: `app/`; its room of waits `app/waits/`, the one room of the program
  that may block a thread; its bodies `app/commands/handlers/` and `app/shell/plugins/`.
The folders both programs build on (`core/`, `platform/`, `net/`, `node/` ...) are the programs'
shared sources.

A row of RULES refuses one form in one of these reaches of the sources:
- `program`: each program's tree outside its room;
- `program and room`: each program's whole tree;
- `bodies`: each program's command bodies;
- `sources`: every source of both programs (every top folder but the tests', benchmarks',
  fuzzers', front end's, docs and scripts, and the stand-in node, which plays the other account),
  outside the places the row names;
- `window`: the window's thread's code (WINDOW_THREAD), where a look at a path is refused;
- `command work`: the desktop's command work (COMMAND_WORK), outside the places the row names;
- `discovery`: the desktop's discovery code (DISCOVERY), outside the places the row names;
- `node messages`: the desktop's code that turns a node's messages into their effects
  (NODE_MESSAGES: the reader, the router's effects, every `*_arms` and `*_bodies` source of the
  connection), whose every log line a node's push causes;
- `portable`: what a Windows build compiles as it is: the public headers of the ground (every
  header of `core/` and `platform/` but a Linux body's, `*_linux.h`, and those under a `detail/`
  folder) and every source above `platform/` (every source but those of `core/`, `platform/` and
  the build's tools), outside the places the row names;
- `above platform`: every source above `platform/` alone, outside the places the row names.
A row holds for both programs unless it says otherwise, with its reason: `not_for` leaves a
program out, `also` lets the form through in a place of a program beyond its room. A fault names
what was found and, where the program has one, the form that program makes it with.

The synchronous forms of outside calls are rows too, read from their declaration
(`kSynchronousForms` of `core/outside_calls.h`), each refused in the sources outside the modules
its row names, the ones that wrap it; so are the toolkit's calls that take what another program
of the session hands over whole (`kWholeDataForms` of `core/session_offers.h`), each refused
outside the reader that bounds it.

A door's folder or file handle (`.handle()`, `NativeAccess`) is a row too, refused above the
door (outside `core/files/` and `platform/`): what a caller needs of it is a door call.

HOME and the XDG variables (a string literal that is the whole of such a name) are a row too,
refused outside the resolver of the user's folders (`platform/user_folders*`), which checks the
folders it answers.

The raw file calls are a row too, refused outside the file and folder door's bodies (DOOR_BODIES:
the files of `core/files/` named one by one, not the folder as a whole, which is an interface) and
the sources let through by name with their reasons (`kRawFileExceptions` of
`core/files/file_uses.h`, read from that header). So are the door's helpers that take a path and
no use (DOOR_HELPERS), refused outside its bodies: above the door a file or a folder is opened
through `Folder`, `OpenFile` and the named-path calls, each with its use row.

Code loaded into the process (`dlopen`) is refused outside the program door's load
(`platform/local_boundary/program_module_linux.cpp`), a child's end (`waitpid`, `::kill`) outside
`platform/`, and the program's own path ("/proc/self/exe") outside the one call that asks for it
(`platform/local_boundary/own_program_linux.cpp`).

The file door's calls on a path named from outside (open_named_file, write_named_output) are a
row too, refused outside the door and the sources `kNamedPathSources` of
`core/threads/named_path_calls.h` names, each with its reason; so is a look at a path (a stat,
std::filesystem's exists ...) in the desktop's command work outside those sources.

A use of the file door (a `FileUse` or `FolderUse` row) is made only in the table of
`core/files/file_uses.h`, by its id, never beside it nor at run time; and this account is asked
for (`getuid`, `geteuid`) only in the account's body (`core/files/account*`), whose `owner_passes`
is the one rule of whose a thing may be.

So is a write of a store whose writers take turns (the entries of `core/files/store_list.h` with
`.writers = StoreWriters::in_turn`, read from that header): `write_store_text` or
`write_store_text_through_link` naming such an entry is refused outside the turn's module
(`core/files/store_turn.*`), the one place that locks, reads again, changes and writes whole. It
has no exceptions.

So is a `g_signal_connect` on an object of the web engine (the view, the context, the user content
manager, a download, known by the name that holds it) whose signal is not a `connected` row of its
owner in the engine's table (`kEngineSignals` of `app/shell/gtk/engine_table.h`, read from that
header): every request of the engine has the shell's declared answer, and none is left to the
engine's default by a handler the table does not know.

In the discovery code, a plain `gather` (every piece of work at once, over a list of any length)
is refused outside its body (`app/discovery/gather.h`): what a peer or the network lists is
probed through `gather_at_most` and the scan's scheduler, and `gather_fixed` takes only a list
whose length the code fixed.

What a Windows build compiles as it is holds nothing of POSIX: a POSIX header (<sys/...>,
<unistd.h>, <fcntl.h>, <signal.h>, <netinet/...>, <net/...>, <pthread.h>, <ucontext.h> ...) or
type (mode_t, uid_t, pid_t, struct stat, an `int` descriptor named fd, descriptor, stop_fd or
socket ...) is refused in the `portable` reach, and so is the include of a Linux body's header
(`*_linux.h`) there, and of a library only a Linux desktop has (Avahi, GIO and GLib, GTK, the web
engine, libsecret, systemd, X11) outside the toolkit's host (TOOLKIT_HOST, the windowed shell,
which a Windows build replaces whole); a Linux body (`*_linux.cpp`) is refused outside
`platform/` and the file door (`core/files/`), the bodies a Windows build replaces; and /proc is
read only beneath `platform/`, and so is the environment (`getenv`, `secure_getenv`, `environ`:
outside it, the ground's `core/` included, through `platform/environment_variables.h`, outside
the toolkit's host).

The Windows system's raw forms are held as the POSIX ones are: a header of the Windows SDK or of
its C runtime's system parts (<windows.h>, <winsock2.h>, <shlobj.h>, <io.h> ...) is refused in
the `portable` reach, and so is the include of a Windows body's header (`*_windows.h` beneath
`platform/` or `core/files/`); a Windows call that reaches the machine (`CreateFileW`,
`CreateProcessW`, `ShellExecuteExW`, `LoadLibraryExW`, `_wgetenv`, `NtCreateFile`, a named
pipe's, a known folder's, the credential store's ...) is refused in every source but a Windows
body (`*_windows.cpp`, `*_windows.h`) beneath `platform/` or the file door.

A name <windows.h> defines as a macro of its A and W functions (`CreateDirectory` for
`CreateDirectoryW`: the list of tools/schemagen/windows_macros.py, whose generated code undefines
those it names) is refused in every source: a Windows build would rename it wherever that header
came first.

A caller tells failures apart by their kind (core/result/error_kind.h: `error.is(Kind::value)`),
never by their words: a comparison with an error's message, its full or cause text or one of its
causes, a system error's `message()` or an exception's `what()` (`==`, `!=`, or a `find`, `rfind`, `starts_with`, `ends_with`, `contains` or `compare` on
it, on a view of it too), the same of a name that holds them (`std::string& text =
error.message;` and, later in its block, `text.starts_with(...)`), or of any text with one of the
program's constant texts (`k...Text`), is refused in every source, since a failure reworded would
then take another branch without a word.

So is a search or a cut of an error's words (`.substr(` on them or on a name that holds them), a
search of a wait's words (`ReplyError::words`) or of a result's `error()` text, a comparison with a
wait's words, and a comparison of any text with a declared reply's texts of how its wait ended
(`timed_out_text`, `closed_text`, `lost_text`): the wait's error kind says how it ended, and a text
made of parts is composed from them: a refusal that begins with a path carries the words after it
apart (`Error::subject`), and none is cut, not even by the door that made it.

Comments and the text of string and character literals are not read, but for the name an include
names and the variable an environment read names, on the line of its call. Only `.cpp` and `.h`
files are read.

Prints each fault as `path:line: what` and exits 1 when there is any.
"""
import os
import re
import sys
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "schemagen"))
import windows_macros  # noqa: E402


@dataclass(frozen=True)
class Program:
    tree: str
    room: str
    bodies: tuple


PROGRAMS = {
    "korvel": Program(tree="client", room="client/scope",
                      bodies=("client/commands", "client/mcp", "client/tool_framework")),
    "korvel_app": Program(tree="app", room="app/waits",
                          bodies=("app/commands/handlers", "app/shell/plugins")),
}
NOT_READ = {"tests", "bench", "fuzz", "frontend", "docs", "scripts", "testnode"}
LOCAL_BOUNDARY = "platform/local_boundary"
# The resolver of the user's folders: HOME and the XDG folders are read there alone.
USER_FOLDERS = ("platform/user_folders.h", "platform/user_folders_linux.cpp")
OUTSIDE_CALLS = "core/outside_calls.h"
SESSION_OFFERS = "core/session_offers.h"
# The door's bodies, by name: the files of core/files/ that make the raw calls (and the named-path
# calls) its interface is built on, and those that declare or build on its helpers without a use.
# A file added to the door's folder is held to the rows as any other source is until it is named
# here.
DOOR_BODIES = tuple("core/files/" + name for name in (
    "bounded_read.cpp", "bounded_read_linux.cpp", "bounded_read.h", "durable_copy.cpp", "durable_copy_linux.cpp",
    "folder_writers_linux.cpp",
    "folder.h",
    "folder.cpp", "folder_linux.cpp", "open_file.cpp", "folder_removal_linux.cpp",
    "named_output.h", "named_output.cpp", "named_output_linux.cpp", "open_file.h",
    "open_file_linux.cpp", "output_file_linux.cpp", "output_writes_linux.cpp",
    "own_folders_linux.cpp", "owner_only_file_linux.cpp", "private_group_linux.cpp",
    "owner_only_file.h", "owner_only_file.cpp", "removal_at_signal_linux.cpp",
    "settings_lock_linux.cpp",
    "standard_descriptors_linux.cpp", "store.cpp", "store_linux.cpp", "store.h", "text_file.cpp",
    "text_file.h", "whole_read.cpp",
    # Their Windows bodies.
    "bounded_read_windows.cpp", "durable_copy_windows.cpp", "folder_windows.cpp",
    "folder_removal_windows.cpp", "named_output_windows.cpp", "open_file_windows.cpp",
    "output_file_windows.cpp",
    "own_folders_windows.cpp", "owner_only_file_windows.cpp", "removal_at_signal_windows.cpp",
    "settings_lock_windows.cpp", "standard_descriptors_windows.cpp", "store_windows.cpp"))
# The door's helpers that take a path and no use.
DOOR_HELPERS = ("create_parent_folders", "write_owner_only_file", "replace_owner_only_file",
                "make_store_folders", "read_utf8_file", "read_file_bytes", "read_utf8_text_file",
                "read_bounded_file", "path_exists", "keep_aside", "remove_stale_temporaries")
PROGRAM_DOOR_LOAD = "platform/local_boundary/program_module_linux.cpp"
OWN_PROGRAM = "platform/local_boundary/own_program_linux.cpp"
FILE_USES = "core/files/file_uses.h"
# Where the fields of a use are declared: the one source beside the table that names the type
# with a brace after it.
FILE_USE = "core/files/file_use.h"
# The one rule of whose a thing is, and the one place that asks the system for this account.
ACCOUNT_BODY = ("core/files/account.h", "core/files/account_linux.cpp",
                "platform/machine_rights_linux.cpp")
NAMED_PATH_CALLS = "core/threads/named_path_calls.h"
# The window's thread's code: the toolkit's shell, whose every call runs on that thread.
WINDOW_THREAD = ("app/shell/gtk",)
# The desktop's command work, which runs on the task pool's workers (its window's thread's part
# has the row of its own above).
COMMAND_WORK = ("app/commands", "app/shell")
# The desktop's code that handles a node's messages; so is every connection source whose name
# ends in "_arms" or "_bodies" (NODE_MESSAGE_ARMS).
NODE_MESSAGES = ("app/connection/event_loop.", "app/connection/message_events.cpp",
                 "app/connection/handed_messages.cpp")
NODE_MESSAGE_ARMS = re.compile(r"^app/connection/[^/]*_(?:arms|bodies)\.(?:cpp|h)$")
ENGINE_TABLE = "app/shell/gtk/engine_table.h"
# The desktop's discovery code, whose lists a peer or the network chooses.
DISCOVERY = ("app/discovery",)
DISCOVERY_GATHER = "app/discovery/gather.h"
STORE_LIST = "core/files/store_list.h"
STORE_TURN = "core/files/store_turn."
# The developers' tools and the build's generators, which run on the build machine over the
# build's own tree and are no part of either program.
BUILD_TOOLS = ("devtools", "tools")
# The ground both programs stand on; a Windows build replaces its Linux bodies (`*_linux.cpp`)
# alone, so its public headers and everything above it compile for Windows as they are.
GROUND = ("core", "platform")
LINUX_BODY_PLACES = ("platform", "core/files")
# The host of the web engine and the toolkit (the windowed shell, a module of its own with its
# loader): a Windows build gives the window a host of its own on that system's web view, so it
# neither compiles these nor is held to the rule of the toolkit's libraries (docs/layout.md).
TOOLKIT_HOST = ("app/shell/gtk",)


def public_header(path):
    """Whether `path` is a public header of the ground: a header of core/ or platform/ that is no
    Linux body's (`*_linux.h`) and stands under no `detail/` folder, which only bodies include."""
    parts = path.split("/")
    return (parts[0] in GROUND and path.endswith(".h") and not system_body(path)
            and "detail" not in parts[1:-1])


def above_platform(path):
    """Whether `path` is a source of the programs above platform/ (a top folder added later is
    one too): neither the ground's nor the build's tools'."""
    return not any(under(path, place) for place in GROUND + BUILD_TOOLS)


def public_headers(root):
    """The paths, from the checkout, of the public headers of the ground, in order."""
    return [path for path in sources(root) if public_header(path)]


def kept_source(path):
    """Whether `path` is a source a Windows build compiles as it is: a `.cpp` above platform/
    but the toolkit's host, or one of the ground's that is no Linux body (`*_linux.cpp`)."""
    if not path.endswith(".cpp") or any(under(path, place) for place in TOOLKIT_HOST):
        return False
    if above_platform(path):
        return True
    return path.split("/")[0] in GROUND and not system_body(path)


def kept_sources(root):
    """The paths, from the checkout, of the sources a Windows build compiles as they are, in
    order."""
    return [path for path in sources(root) if kept_source(path)]


# ---- How a row finds its form in a source ----

def code_of(text):
    """The text with comments removed and string and character literals emptied, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif text.startswith('R"', i):
            open_end = text.find("(", i)
            delimiter = text[i + 2:open_end]
            end = text.find(")" + delimiter + '"', open_end)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


@dataclass
class Source:
    text: str
    code: str = field(init=False)

    def __post_init__(self):
        self.code = code_of(self.text)

    def line_of(self, offset):
        return self.code.count("\n", 0, offset) + 1


def on_lines(pattern):
    """Each line of code that holds the pattern, once."""
    rule = re.compile(pattern)
    return lambda source: [number for number, line in enumerate(source.code.split("\n"), 1)
                           if rule.search(line)]


def in_code(pattern):
    """Each place the pattern holds in the code, which may run over lines."""
    rule = re.compile(pattern)
    return lambda source: [source.line_of(m.start()) for m in rule.finditer(source.code)]


def on_text_lines(pattern):
    """Each line of the text, literals and all, that holds the pattern."""
    rule = re.compile(pattern)
    return lambda source: [number for number, line in enumerate(source.text.split("\n"), 1)
                           if rule.search(line)]


def call_text(code, start):
    """The text of the call whose name ends just before the parenthesis at or after `start`."""
    open_at = code.index("(", start)
    depth = 0
    for j in range(open_at, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return code[open_at:j + 1]
    return code[open_at:]


def waitpid_that_blocks(source):
    return [source.line_of(m.start()) for m in re.finditer(r"\bwaitpid\s*\(", source.code)
            if "WNOHANG" not in call_text(source.code, m.start())]


ENVIRONMENT_READS = r"\b(?:secure_getenv|getenv|environment_value|environment)\s*\(\s*"


def path_read(source):
    # The variable's name is a string literal, emptied in the code: the call is found there
    # (outside comments) and its name read on the same line of the text.
    call = re.compile(ENVIRONMENT_READS + r'""\s*\)')
    named = re.compile(ENVIRONMENT_READS + r'"PATH"\s*\)')
    text_lines = source.text.split("\n")
    return [number for number, line in enumerate(source.code.split("\n"), 1)
            if call.search(line) and named.search(text_lines[number - 1])]


def literals_of(text):
    """(line, content) of each plain string literal of the code, outside comments."""
    found = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif text[i] in "\"'":
            quote, j = text[i], i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if quote == '"':
                found.append((text.count("\n", 0, i) + 1, text[i + 1:j]))
            i = j + 1
        else:
            i += 1
    return found


USER_FOLDER_NAME = re.compile(r"^(?:HOME|XDG_[A-Z_]+)$")


def user_folder_named(source):
    # The variable's name is the whole of a literal: a read of it, or a wrapper handed it.
    return sorted({number for number, content in literals_of(source.text)
                   if USER_FOLDER_NAME.match(content)})


# The C library's and the kernel's calls that open, make, move, copy, remove or change a file or a
# folder by its name, called plainly, with `::` or with `std::`. Those whose names are also common
# members' (open, link, remove, truncate) are the C library's when called with `::`, and `open`
# also when it is given O_ flags.
POSIX_FILE_CALLS = ("openat|openat2|open64|creat|creat64|fopen|fopen64|freopen|renameat|renameat2|"
                    "unlink|unlinkat|mkdir|mkdirat|rmdir|chmod|fchmod|fchmodat|lchmod|symlink|"
                    "symlinkat|linkat|mkstemp|mkostemp|mkstemps|mkdtemp|mkfifo|mkfifoat|mknod|"
                    "mknodat|opendir|copy_file|rename")
FILESYSTEM_WRITES = ("rename|remove|remove_all|create_directory|create_directories|copy_file|copy|"
                     "permissions|create_symlink|create_directory_symlink|create_hard_link|"
                     "resize_file")
RAW_FILE_FORMS = re.compile(
    r"(?<![\w.>:])(?:std::|::)?(?:%s)\s*\(|" % POSIX_FILE_CALLS
    + r"(?<![\w.>:])::(?:open|link|remove|truncate)\s*\(|"
    + r"\bstd::(?:basic_)?(?:i|o)?fstream\b|"
    + r"\b(?:std::filesystem|std::experimental::filesystem|fs)::(?:%s)\s*\(" % FILESYSTEM_WRITES)
POSIX_OPEN = re.compile(r"(?<![\w.>:])open\s*\(")
OPEN_FLAG = re.compile(r"\bO_[A-Z]+\b")


def raw_file_call(source):
    found = [source.line_of(m.start()) for m in RAW_FILE_FORMS.finditer(source.code)]
    found += [source.line_of(m.start()) for m in POSIX_OPEN.finditer(source.code)
              if OPEN_FLAG.search(call_text(source.code, m.start()))]
    return sorted(set(found))


EXCEPTION_SOURCE = re.compile(r'\.source\s*=\s*"([^"]+)"')


def raw_file_exceptions(root):
    """The sources let through with raw file calls, as the door's header names them."""
    path = os.path.join(root, FILE_USES)
    if not os.path.exists(path):
        return ()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find("kRawFileExceptions")
    if start < 0:
        return ()
    end = text.find("};", start)
    return tuple(EXCEPTION_SOURCE.findall(text[start:end]))


def raw_file_rule(root):
    return Rule(raw_file_call,
                "a raw file call outside the file and folder door (open, make, move, copy or remove it "
                "through core/files/: Folder, open_named_file, write_named_output, "
                "copy_file_durably)",
                "sources", places=DOOR_BODIES + BUILD_TOOLS + raw_file_exceptions(root))


def door_helper_rule():
    return Rule(on_lines(r"(?<![\w.>])(?:(?:files|platform)::)?(?:%s)\s*\(" % "|".join(DOOR_HELPERS)),
                "a path helper of the file door that takes no use (open the folder or the file "
                "through core/files/: Folder, open_named_file, read_whole_file, status_at, "
                "set_aside_unreadable, each with its row of file_uses.h)",
                "sources", places=DOOR_BODIES + BUILD_TOOLS)


NAMED_PATH_SOURCE = re.compile(r'^\{"([^"]+)",\s*"[^"]+"\},\s*$', re.M)


def named_path_sources(root):
    """The sources let through with the file door's named-path calls, as the calls' header names
    them."""
    path = os.path.join(root, NAMED_PATH_CALLS)
    if not os.path.exists(path):
        return ()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find("kNamedPathSources[]")
    if start < 0:
        return ()
    return tuple(NAMED_PATH_SOURCE.findall(text[start:text.find("};", start)]))


def named_path_rules(root):
    places = named_path_sources(root)
    return [Rule(on_lines(PATH_LOOKS),
                 "a look at a path in a command's work, on a worker its pool's end waits for "
                 "(look through NamedPathCalls, core/threads/named_path_calls.h, and name the "
                 "source in its kNamedPathSources)",
                 "command work", places=WINDOW_THREAD + places),
            named_path_rule(places)]


def named_path_rule(places):
    return Rule(on_lines(r"\b(?:files::)?(?:open_named_file|write_named_output)\s*\("),
                "a call on a path named from outside on a thread its owner waits for (make it "
                "through NamedPathCalls, core/threads/named_path_calls.h, and name the source "
                "in its kNamedPathSources)",
                "sources", places=DOOR_BODIES + places)


# A look at a path that waits on its file system: the C library's, GLib's and std::filesystem's.
PATH_LOOKS = (r"(?<![\w.>])(?:::)?(?:stat|stat64|lstat|lstat64|access|faccessat|fstatat|"
              r"statx|realpath)\s*\(|"
              r"\bg_file_test\s*\(|\bg_file_query_(?:\w+_)?info\s*\(|"
              r"\b(?:std::filesystem|fs)::(?:exists|is_directory|is_regular_file|is_symlink|"
              r"status|symlink_status|canonical|weakly_canonical|file_size|"
              r"last_write_time)\s*\(")


IN_TURN_ENTRY = re.compile(r"StoreEntry\s+(k\w+)\s*\{([^}]*)\};", re.S)
STORE_WRITE = re.compile(r"\bwrite_store_text(?:_through_link)?\s*\(")


def stores_in_turn(root):
    """The names of the store list's entries whose writers take turns (StoreWriters::in_turn)."""
    path = os.path.join(root, STORE_LIST)
    if not os.path.exists(path):
        return ()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return tuple(name for name, body in IN_TURN_ENTRY.findall(text)
                 if re.search(r"\.writers\s*=\s*StoreWriters::in_turn\b", body))


def store_turn_rule(root):
    """A write of a store whose writers take turns, anywhere but the turn's module: a change made
    there from a text read before another writer's change would drop it."""
    names = stores_in_turn(root)
    named = re.compile(r"\b(?:%s)\b" % "|".join(names)) if names else None

    def find(source):
        if named is None:
            return []
        return [source.line_of(m.start()) for m in STORE_WRITE.finditer(source.code)
                if named.search(call_text(source.code, m.start()))]

    return Rule(find,
                "a write of a store whose writers take turns outside its turn (change it through "
                "core/files/store_turn.h: StoreTurn or change_store_text)",
                "sources", places=(STORE_TURN,))


ENGINE_ROW = re.compile(r'^\{"(\w+)", "([\w-]+)", (true|false), ', re.M)
SIGNAL_CONNECT = re.compile(r'\bg_signal_connect\w*\s*\(\s*([^,]+?)\s*,\s*"([^"]*)"', re.S)
# The engine's objects, by the name of what holds them: the view, the context, the user content
# manager and a download, each the owner of its rows.
ENGINE_OWNERS = ("view", "context", "content", "download")


def engine_signals(root):
    """The signals of the engine's table the shell connects, by owner; None without a table."""
    path = os.path.join(root, ENGINE_TABLE)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        rows = ENGINE_ROW.findall(f.read())
    return {(owner, name) for owner, name, connected in rows if connected == "true"}


def engine_owner(target):
    """The owner of the engine's table an object of a connect is, by its last name; None for
    another object (a window, a widget)."""
    names = re.findall(r"\w+", target)
    last = names[-1].lower() if names else ""
    return next((owner for owner in ENGINE_OWNERS if owner in last), None)


def engine_signal_rule(root):
    """A connect of a signal of the engine that its table does not name as the shell's: the
    engine's own default would answer it where the table says the shell does, or the table would
    not say what the shell answers."""
    connected = engine_signals(root)

    def find(source):
        if connected is None:
            return []
        found = []
        for m in SIGNAL_CONNECT.finditer(source.text):
            owner = engine_owner(m.group(1))
            if owner and (owner, m.group(2).split("::")[0]) not in connected:
                found.append(source.text.count("\n", 0, m.start()) + 1)
        return found

    return Rule(find,
                "a signal of the web engine connected that its table does not name as the "
                "shell's (add its row to %s, with the shell's answer)" % ENGINE_TABLE,
                "sources")


# The POSIX headers and types a Windows build has not, or has with another meaning.
POSIX_HEADERS = (r"sys/[\w/]+|unistd|fcntl|signal|poll|dirent|pwd|grp|termios|dlfcn|spawn|"
                 r"netinet/[\w/]+|arpa/[\w/]+|net/[\w/]+|netpacket/[\w/]+|netdb|ifaddrs|"
                 r"linux/[\w/]+|asm/[\w/]+|ucontext|pthread|sched|semaphore|syslog|mqueue|aio|"
                 r"link|elf|glob|fnmatch|wordexp|ftw|libgen|langinfo|utmpx?|shadow|mntent|"
                 r"execinfo|resolv|utime|paths|endian|byteswap|err|strings|sysexits")
POSIX_HEADER = r"^\s*#\s*include\s*<(?:%s)\.h>" % POSIX_HEADERS
# The headers of libraries a Linux desktop alone has (the service discovery daemon's, the session
# bus's and GLib's, the toolkit's and the web engine's, the keyring's, systemd's and X11's): on
# Windows the doors of platform/ reach that system's own in their place. The toolkit's host
# includes them as it must.
LINUX_LIBRARY_HEADER = (r"^\s*#\s*include\s*<(?:(?:avahi-[\w-]+|gio|glib|gobject|gtk|gdk|"
                        r"webkit2|JavaScriptCore|jsc|libsecret|systemd|X11|dbus|libnotify)/"
                        r"[\w/.-]+|glib\.h|glib-object\.h)>")
# A descriptor held as an `int` (a parameter, a member, a local or a function's answer) is one
# too: a Windows handle is a pointer.
POSIX_TYPE = (r"\b(?:mode_t|uid_t|gid_t|pid_t|dev_t|ino_t|sigset_t|ssize_t)\b|\bstruct\s+stat\b|"
              r"\bNativeHandle\s*=\s*int\b|\bint\s+(?:\w*_)?(?:fd|descriptor|stop_fd|socket)_?\b")
LINUX_HEADER = r'^\s*#\s*include\s*[<"][^<>"]*_linux\.h[>"]'
# The headers of the Windows SDK and of its C runtime's system parts: a Windows body of a door
# includes them, as a Linux body includes the POSIX ones.
WINDOWS_HEADERS = (r"windows|winsock2?|ws2tcpip|ws2def|mswsock|afunix|iphlpapi|iptypes|winternl|"
                   r"ntstatus|ntdef|ntsecapi|winnt|winbase|windef|winerror|winreg|winsvc|wincred|"
                   r"wincrypt|bcrypt|aclapi|accctrl|sddl|securitybaseapi|shlobj|shlobj_core|"
                   r"shellapi|shlwapi|knownfolders|objbase|combaseapi|userenv|lmcons|tlhelp32|"
                   r"psapi|winioctl|fileapi|handleapi|synchapi|namedpipeapi|processthreadsapi|"
                   r"processenv|consoleapi|wincon|winuser|io|direct|conio|WebView2|wrl")
WINDOWS_HEADER = r"^\s*#\s*include\s*<(?:%s)\.h>" % WINDOWS_HEADERS
# The Windows system's own calls that reach the machine: a file, a folder or a pipe opened, made,
# moved or removed, a program started, a library loaded, the environment read or changed, a
# process, a service, the credential store, the console, a known folder or the socket table
# asked. Each names its W form (the A forms and the macros are refused with the macros' row) or
# is one of the native or C runtime's wide forms.
WIN32_CALLS = (r"CreateFile[AW2]?|CreateFileTransactedW|NtCreateFile|NtOpenFile|ZwCreateFile|"
               r"CreateProcess(?:AsUser|WithToken|WithLogon)?[AW]|ShellExecute(?:Ex)?[AW]|WinExec|"
               r"LoadLibrary(?:Ex)?[AW]|LoadPackagedLibrary|GetProcAddress|"
               r"GetEnvironmentVariable[AW]|SetEnvironmentVariable[AW]|"
               r"GetEnvironmentStrings[AW]?|ExpandEnvironmentStrings[AW]|"
               r"MoveFile(?:Ex|WithProgress|Transacted)?[AW]|ReplaceFile[AW]|DeleteFile[AW]|"
               r"RemoveDirectory[AW]|CreateDirectory(?:Ex)?[AW]|CopyFile(?:Ex|2)?[AW]?|"
               r"CreateHardLink[AW]|CreateSymbolicLink[AW]|SetFileInformationByHandle|"
               r"SetFileAttributes[AW]|GetFileAttributes(?:Ex)?[AW]|FindFirstFile(?:Ex)?[AW]|"
               r"CreateNamedPipe[AW]|CallNamedPipe[AW]|WaitNamedPipe[AW]|ConnectNamedPipe|"
               r"OpenProcess|TerminateProcess|CreateToolhelp32Snapshot|AssignProcessToJobObject|"
               r"CreateJobObject[AW]|SHGetKnownFolderPath|SHGetFolderPath[AW]|"
               r"RegOpenKeyEx[AW]|RegCreateKeyEx[AW]|RegSetValueEx[AW]|RegGetValue[AW]|"
               r"OpenSCManager[AW]|CreateService[AW]|OpenService[AW]|"
               r"Cred(?:Read|Write|Delete)[AW]|WSASocket[AW]|WSAStartup|"
               r"SetConsoleMode|SetConsoleCtrlHandler|GetExtendedTcpTable|"
               r"_wgetenv(?:_s)?|_wdupenv_s|_wputenv(?:_s)?|_wfopen(?:_s)?|_wfreopen|_wopen|"
               r"_wsopen(?:_s)?|_wsystem|_wpopen|_wspawn\w*|_wexec\w*|_wrename|_wremove|"
               r"_wunlink|_wmkdir|_wrmdir|_wchmod|_wstat\w*")
WIN32_CALL = r"(?<![\w.>])(?:::)?(?:%s)\s*\(" % WIN32_CALLS
# The cryptography libraries, each the body of the primitives' door (core/cryptography/crypto_primitives.h)
# alone: Nettle, Hogweed and GMP the Linux body's, libgcrypt and libgpg-error the Windows body's.
LINUX_CRYPTO_HEADER = r"^\s*#\s*include\s*<(?:nettle/[\w/.-]+|gmp\.h|gmpxx\.h|hogweed\.h)>"
WINDOWS_CRYPTO_HEADER = r"^\s*#\s*include\s*<(?:gcrypt\.h|gpg-error\.h)>"
CRYPTO_BODIES = {"linux": "platform/cryptography/crypto_primitives_linux.cpp",
                 "windows": "platform/cryptography/crypto_primitives_windows.cpp"}
WINDOWS_BODY_HEADER = r'^\s*#\s*include\s*[<"](?:platform|core/files)/[^<>"]*_windows\.h[>"]'


def system_body(path):
    """Whether `path` is a system's body of a door: a Linux one (`*_linux.cpp`, `*_linux.h`) or
    a Windows one (`*_windows.cpp`, `*_windows.h`)."""
    return re.search(r"_(?:linux|windows)\.(?:cpp|h)$", path) is not None


def proc_read(source):
    """Each line of code whose literal names /proc or a file beneath it."""
    return sorted({number for number, content in literals_of(source.text)
                   if content == "/proc" or content.startswith("/proc/")})


IDENTIFIER = re.compile(r"\b[A-Za-z_]\w*\b")


def windows_macro_named(source):
    """Each line of code that names what <windows.h> defines as a macro of its A and W forms."""
    return [number for number, line in enumerate(source.code.split("\n"), 1)
            if any(name in windows_macros.NAMES for name in IDENTIFIER.findall(line))]


def whole_file(source):
    """The file itself, at its first line: for a row that refuses a file by its name."""
    return [1]


# A path and the programs' text turned into each other through their narrow forms: a path's
# `.string()` (of an expression that is plainly a path) or a path made from a std::string.
NARROW_PATH_TEXT = (r"(?:\.path\(\)|\b\w*_path\b|\bpath_?\b|\.(?:filename|parent_path|stem|extension|"
                    r"relative_path|lexically_normal)\(\))\s*(?:\.|->)\s*(?:generic_)?string\s*\(\s*\)"
                    r"|\b(?:std::filesystem|fs)::path\s*(?:\w+\s*)?[({]\s*std::string\s*\(")
# The sources the row holds in: not a Linux body, where both forms are the bytes as they are, nor
# the desktop's, which no Windows build builds yet.
NARROW_PATH_TEXT_FILES = r"^(?!app/)(?!.*_linux\.(?:cpp|h)$)"


# An error's words: its message, its full or cause text, one of its causes, a system error's
# `message()` or an exception's `what()`.
ERROR_WORDS = (r"(?:message(?:\s*\(\s*\))?|what\s*\(\s*\)|full_text\s*\(\s*\)|"
               r"cause_text\s*\(\s*\)|"
               r"causes\s*(?:\[[^\]]*\]|\.\s*(?:front|back|at)\s*\([^()]*\)))")
# A search of a text: the calls that tell whether it holds, begins or ends with some words.
SEARCHED_WORDS = r"(?:find\w*|rfind|starts_with|ends_with|contains|compare)\s*\("
# A comparison with them: the words on either side of `==` or `!=`, or searched (through a view of
# them too: `std::string_view(error.message).starts_with(`).
ERROR_WORDS_COMPARED = (
    r"(?:\.|->)\s*" + ERROR_WORDS + r"\s*(?:==|!=|<=>)"
    r"|(?:==|!=)\s*[\w:]+(?:\(\s*\))?(?:\s*(?:\.|->)\s*\w+(?:\(\s*\))?)*?\s*(?:\.|->)\s*"
    + ERROR_WORDS + r"(?![\w\s]*[.(\[])"
    r"|(?:\.|->)\s*" + ERROR_WORDS + r"\s*[)}]?\s*\.\s*" + SEARCHED_WORDS +
    # A text compared with one of the program's texts of a failure or an end (`kConnectionLostText`).
    r"|(?:==|!=)\s*(?:\w+::)*k[A-Z]\w*Text\b|\bk[A-Z]\w*Text\s*(?:==|!=)")

# A name given to an error's words: `std::string& text = refusal.message;`, `auto words =
# error.full_text();`, `std::string_view cause{error.causes.front()};`.
HELD_ERROR_WORDS = re.compile(
    r"(?:[\w>]\s*[&*]*|[&*])\s*\b(\w+)\s*(?:=|\{|\()\s*(?:std::string(?:_view)?\s*[({]\s*)?"
    r"[\w:]+(?:\(\s*\))?(?:\s*(?:\.|->)\s*\w+(?:\(\s*\))?)*?\s*(?:\.|->)\s*" + ERROR_WORDS +
    r"\s*[)}]*\s*;")


def held_words_compared(source):
    """Each place an error's words held under a name of their own are compared or searched, in
    the block that names them."""
    code = source.code
    found = []
    for held in HELD_ERROR_WORDS.finditer(code):
        name = re.escape(held.group(1))
        depth, end = 0, len(code)
        for j in range(held.end(), len(code)):
            if code[j] == "{":
                depth += 1
            elif code[j] == "}":
                depth -= 1
                if depth < 0:
                    end = j
                    break
        compared = re.compile(
            r"(?<![\w.>])" + name + r"\s*(?:==|!=|<=>)"
            r"|(?:==|!=)\s*" + name + r"\b(?!\s*(?:\.|->|\(|\[))"
            r"|(?<![\w.>])" + name + r"\s*[)}]?\s*\.\s*" + SEARCHED_WORDS)
        found.extend(source.line_of(m.start())
                     for m in compared.finditer(code, held.end(), end))
    return found


# The words of a wait's error (`ReplyError::words`) or the text a result's `error()` is, and every
# error's words: searched or cut (`.substr(`), or, for a wait's words, compared; or a text compared
# with a declared reply's texts of how its wait ended (`declared.timed_out_text`).
WAIT_WORDS = r"(?:words|error\s*\(\s*\))"
ANY_WORDS = r"(?:" + ERROR_WORDS + r"|" + WAIT_WORDS + r")"
CUT_WORDS = r"substr\s*\("
REPLY_END_TEXT = r"(?:timed_out|closed|lost)_text\b"
CHAIN = r"[\w:]+(?:\(\s*\))?(?:\s*(?:\.|->)\s*\w+(?:\(\s*\))?)*?\s*(?:\.|->)\s*"
WAIT_WORDS_COMPARED = (
    r"(?:\.|->)\s*" + WAIT_WORDS + r"\s*[)}]?\s*\.\s*" + SEARCHED_WORDS +
    r"|(?:\.|->)\s*" + ANY_WORDS + r"\s*[)}]?\s*\.\s*" + CUT_WORDS +
    r"|(?:\.|->)\s*words\s*(?:==|!=)|(?:==|!=)\s*" + CHAIN + r"words\b(?![\w\s]*[.(\[])"
    r"|(?:==|!=)\s*" + CHAIN + REPLY_END_TEXT + r"|(?:\.|->)\s*" + REPLY_END_TEXT + r"\s*(?:==|!=)")
# A name given to such words: `const std::string text = std::move(killed).error();`.
HELD_WAIT_WORDS = re.compile(
    r"(?:[\w>]\s*[&*]*|[&*])\s*\b(\w+)\s*(?:=|\{|\()\s*(?:std::string(?:_view)?\s*[({]\s*)?"
    r"(?:std::move\s*\(\s*[\w.>-]+\s*\)|[\w:]+(?:\(\s*\))?)"
    r"(?:\s*(?:\.|->)\s*\w+(?:\(\s*\))?)*?\s*(?:\.|->)\s*(" + ANY_WORDS + r")\s*[)}]*\s*;")


def block_end(code, start):
    """Where the block that holds `start` ends."""
    depth = 0
    for j in range(start, len(code)):
        if code[j] == "{":
            depth += 1
        elif code[j] == "}":
            depth -= 1
            if depth < 0:
                return j
    return len(code)


def held_wait_words_searched(source):
    """Each place words held under a name of their own are cut, in the block that names them, or
    searched, where they are a wait's words or a result's error text."""
    code = source.code
    found = []
    for held in HELD_WAIT_WORDS.finditer(code):
        name = re.escape(held.group(1))
        wait_words = re.fullmatch(WAIT_WORDS, held.group(2)) is not None
        used = CUT_WORDS if not wait_words else r"(?:" + SEARCHED_WORDS + r"|" + CUT_WORDS + r")"
        compared = re.compile(r"(?<![\w.>])" + name + r"\s*[)}]?\s*\.\s*" + used +
                              (r"|(?<![\w.>])" + name + r"\s*(?:==|!=)\s*\"" if wait_words else ""))
        found.extend(source.line_of(m.start())
                     for m in compared.finditer(code, held.end(), block_end(code, held.end())))
    return found


# ---- The rules ----

@dataclass(frozen=True)
class Rule:
    find: object  # Source -> line numbers
    what: str
    reach: str  # "program", "program and room", "bodies" or "sources"
    # The form each program makes it with, named in the fault.
    instead: dict = field(default_factory=dict)
    # A program the rule does not hold in, and why.
    not_for: dict = field(default_factory=dict)
    # Places of a program beyond its room where the form is let through: (places, why).
    also: dict = field(default_factory=dict)
    # For the reach "sources": the only places that may make the form.
    places: tuple = ()
    # The names of the files the row holds in (a pattern of the path), where it names some.
    named: str = ""


RULES = [
    Rule(on_lines(r"\bg_\w+_sync\s*\("),
         "a call that blocks on the session bus or the toolkit", "program",
         instead={"korvel_app": "the shell's bus loop answers it, or a thread of app/waits/"}),
    Rule(waitpid_that_blocks, "a wait for a child process that blocks (waitpid without WNOHANG)",
         "program"),
    Rule(on_lines(r"\bstd::condition_variable(_any)?\b"), "a condition variable", "program",
         instead={"korvel_app": "a TaskCondition, with a deadline and a scope"}),
    Rule(on_lines(r"\bsleep_for\b|\bsleep_until\b|(?<![\w.>])(?:::)?(?:u|nano)?sleep\s*\("),
         "a sleep", "program",
         instead={"korvel": "scope::pause_blocking ends at a signal",
                  "korvel_app": "pause_for ends with its scope"}),
    Rule(on_lines(r"(?<![\w:.>])(?:std::|::)?(fwrite|fputs|fputc|fflush|printf|puts|putchar)\s*\("
                  r"|\bfprintf\s*\(\s*stdout\b|\bstd::cout\b"
                  r"|(?<![\w.>])(?:::)?write\s*\(\s*(STDOUT_FILENO|1)\s*,"),
         "a blocking write to the front end", "program",
         instead={"korvel_app": "app/waits/line_writer writes it off the worker"},
         not_for={"korvel": "its standard output is the command's own output, which the user "
                            "reads; a failed write there ends the command's scope"}),
    Rule(on_lines(r"(?<![\w.>])(?:::)?(?:tcsetattr|cfmakeraw)\s*\("),
         "a terminal mode changed outside the program's room", "program",
         instead={"korvel": "scope::EchoOff gives it back"}),
    Rule(on_lines(r"\bplatform::run_program\s*\("),
         "another program run outside the program's room", "program",
         instead={"korvel": "scope::run_program ends it at a signal",
                  "korvel_app": "run_program_in_scope ends it with its scope"}),
    Rule(on_lines(r"\bplatform::make_(?:service|systemd)_backend\s*\("),
         "services whose systemctl runs outlive the command", "program",
         instead={"korvel": "scope::service_backend ends them",
                  "korvel_app": "query_services_in_scope ends them with its scope"}),
    # `signal()` with no argument is some object's own member, not the C library's.
    Rule(on_lines(r"(?<![\w.>:])(?:::|std::)?(?:sigaction|signal|sigprocmask)\s*\(\s*[^\s)]"),
         "a signal handled outside the program's end at a signal", "program",
         instead={"korvel": "scope::CommandEnding", "korvel_app": "app/lifetime/exit_signals"},
         also={"korvel_app": (("app/lifetime/exit_signals.cpp",
                               "app/shell/gtk/toolkit_open.cpp"),
                              "the desktop's end at a signal, set up there before any thread "
                              "starts, and the fault the GL driver meets inside the toolkit's "
                              "open of a display lost under it, taken on the opening thread "
                              "alone while the open runs")}),
    Rule(on_lines(r"\bio_context\b"), "a loop of its own", "program",
         instead={"korvel": "scope::run_on_own_loop stops it at a signal",
                  "korvel_app": "ConnectionRuntime::run_in_scope"},
         also={"korvel": (("client/main/entry.cpp",),
                          "the entry makes the command's runtime, the one loop the scope stops "
                          "by itself"),
               "korvel_app": (("app/connection/runtime.cpp", "app/connection/context_threads."),
                              "the network thread's loop, which the application's end stops, and "
                              "the threads that run a loop for an owner that joins them")}),
    Rule(on_text_lines(r'^\s*#\s*include\s*[<"](?:app/waits|client/scope)/scopes_for_tests\.h'
                       r'[>"]'),
         "the tests' own scopes, included in the program", "program and room",
         instead={"korvel": "only the entry makes a command's scope",
                  "korvel_app": "only the dispatcher makes a command's scope"}),
    Rule(on_lines(r"(?:\.|->)\s*current\s*\(\s*\)"),
         "the current connection asked for outside its owners", "program and room",
         instead={"korvel_app": "what a command starts holds the connection it works on"},
         not_for={"korvel": "a command holds its one connection from its start to its end"},
         also={"korvel_app": (("app/connection/", "app/state/connection_slot."),
                              "the connection's owners connect, probe and run its arms, and the "
                              "slot is where it is held")}),
    Rule(on_lines(r"\b(TaskCondition|Handover)\b"), "an owner's condition in a command's body",
         "bodies", instead={"korvel": "it waits through its command's scope",
                            "korvel_app": "it waits through what its command is given"}),
    Rule(on_lines(r"\b(?:steady_timer|system_timer|deadline_timer)\b"),
         "a timer in a command's body", "bodies",
         instead={"korvel": "it pauses with CommandScope::pause or its tool call's scope, which "
                            "the scope's end ends",
                  "korvel_app": "it pauses with pause_for, which its scope ends"}),
    Rule(path_read, "PATH read outside the local boundary (find a program with its lookup)",
         "sources", places=(LOCAL_BOUNDARY,)),
    Rule(user_folder_named,
         "HOME or an XDG folder read outside the user's folders' resolver (ask "
         "platform/user_folders.h, which refuses another account's folder)",
         "sources", places=USER_FOLDERS),
    Rule(in_code(r"(?<![\w.>])(?:std::|::)?(?:posix_spawnp?|fork|vfork|clone3?|execve|execveat|"
                 r"execv|execvp|execvpe|execl|execlp|execle|fexecve|system|popen)\s*\(|"
                 r"\bSYS_(?:fork|vfork|clone3?|execve|execveat)\b"),
         "a program started outside the local boundary (declare the child and start it there)",
         "sources", places=(LOCAL_BOUNDARY,)),
    Rule(in_code(r"\b(?:g_app_info_launch\w*|g_desktop_app_info_launch\w*|g_spawn_\w+|"
                 r"g_subprocess_\w+|gtk_show_uri\w*)\s*\("),
         "a program launched by a library, which finds it on PATH unchecked (start it through "
         "the local boundary: its desktop handler, or a declared child)", "sources"),
    Rule(in_code(r"[(,]\s*(?:::)?environ\s*[,)]"),
         "the process environment handed on outside the local boundary", "sources",
         places=(LOCAL_BOUNDARY,)),
    Rule(in_code(r"(?<![\w.>])(?:::)?accept4?\s*\(|\baccept_cloexec\s*\(|"
                 r"\bacceptor\w*\s*(?:\.|->)\s*(?:async_)?accept\s*\("),
         "a listener's accept outside the local boundary, where its peer is checked", "sources",
         places=(LOCAL_BOUNDARY,)),
    Rule(in_code(r"(?<![\w.>])::(?:socket|bind|connect|listen)\s*\("),
         "a raw socket call outside net/ and platform/ (open, connect or listen through a door of "
         "platform/)", "sources", places=("net", "platform")),
    Rule(on_lines(PATH_LOOKS),
         "a look at a path on the window's thread, which its file system may hold for good "
         "(look through NamedPathCalls before the window's call)", "window"),
    Rule(in_code(r"\bAppLog\b|\blog_from_peer\s*\("),
         "the whole log in the code of a node's messages, whose lines are the node's (write "
         "them through the PeerLog it is given, which limits every one)", "node messages"),
    Rule(in_code(r"\b(?:FileUse|FolderUse)(?:\s+\w+)?(?:\s*=)?\s*\{"),
         "a use of the file door made outside its table (add its row, with an id, to the "
         "table of core/files/file_uses.h)", "sources", places=(FILE_USE,)),
    Rule(in_code(r"(?<![\w.>])(?:::)?(?:getuid|geteuid|getresuid)\s*\("),
         "an account asked for outside the account's body (files::this_account, "
         "files::owner_passes, files::runs_as_root: core/files/account.h)", "sources",
         places=ACCOUNT_BODY),
    Rule(in_code(r"(?<![\w.>])(?:::)?dlopen\s*\("),
         "code loaded outside the program door (load it from a checked path: "
         "platform/local_boundary/program_module.h)", "sources", places=(PROGRAM_DOOR_LOAD,)),
    Rule(in_code(r"(?<![\w.>])(?:::)?waitpid\s*\(|(?<![\w.>])::kill\s*\("),
         "a process's end outside platform/ (end it through platform/child_process.h or "
         "platform/processes.h)", "sources",
         places=("platform",)),
    Rule(on_text_lines(r'"/proc/self/exe"'),
         "the program's own path asked outside its one call (running_program_path, "
         "platform/local_boundary/own_program.h)", "sources", places=(OWN_PROGRAM,)),
    Rule(in_code(r"(?:\.|->)\s*handle\s*\(\s*\)|\bNativeAccess\b"),
         "a door's folder or file handle reached above the door (ask the door: status_of, a "
         "read, a listing, a copy)", "sources", places=("core/files", "platform")),
    Rule(in_code(r"\bgather\s*(?:<[^<>]*>)?\s*\("),
         "a plain gather in the discovery code, all of a list at once whatever its length (a list "
         "a peer or the network chose goes through gather_at_most and the scan's scheduler; "
         "gather_fixed takes a list of a length the code fixed)", "discovery",
         places=(DISCOVERY_GATHER,)),
    Rule(on_text_lines(r'"/proc/net/tcp6?"'),
         "a read of the machine's whole socket table (ask the kernel for the one socket: "
         "platform/local_boundary/socket_owner.h)", "sources"),
    Rule(on_lines(POSIX_HEADER),
         "a POSIX header where a Windows build compiles the source as it is (a public header of "
         "core/ or platform/, or a source above platform/: reach the system through a door of "
         "platform/, whose Linux body includes it)", "portable"),
    Rule(on_lines(POSIX_TYPE),
         "a POSIX type where a Windows build compiles the source as it is (a public header of "
         "core/ or platform/, or a source above platform/: a handle, an account, a process, a "
         "stop or a file's identity is a type of its door)", "portable"),
    Rule(on_text_lines(LINUX_HEADER),
         "a Linux body's header included where a Windows build compiles the source as it is "
         "(include the door's own header)", "portable"),
    Rule(on_lines(LINUX_LIBRARY_HEADER),
         "a Linux desktop's library included where a Windows build compiles the source as it is "
         "(reach the system's service through a door of platform/, whose Linux body includes it)",
         "portable", places=TOOLKIT_HOST),
    Rule(on_lines(WINDOWS_HEADER),
         "a Windows header where a Windows build compiles the source as it is (a public header "
         "of core/ or platform/, or a source above platform/: reach the system through a door of "
         "platform/, whose Windows body includes it)", "portable"),
    Rule(on_text_lines(WINDOWS_BODY_HEADER),
         "a Windows body's header included where a Windows build compiles the source as it is "
         "(include the door's own header)", "portable"),
    Rule(in_code(WIN32_CALL),
         "a Windows system call outside a Windows body of a door (make it in the door's "
         "`*_windows.cpp` beneath platform/ or the file door, behind the door's header)",
         "sources", places=BUILD_TOOLS,
         named=r"^(?!(?:platform|core/files)/(?:.*/)?[^/]*_windows\.(?:cpp|h)$)"),
    Rule(on_lines(LINUX_CRYPTO_HEADER),
         "Nettle, Hogweed or GMP included outside the Linux body of the cryptographic primitives "
         "(compute through core/cryptography/crypto_primitives.h)", "sources",
         places=(CRYPTO_BODIES["linux"],)),
    Rule(on_lines(WINDOWS_CRYPTO_HEADER),
         "libgcrypt included outside the Windows body of the cryptographic primitives "
         "(compute through core/cryptography/crypto_primitives.h)", "sources",
         places=(CRYPTO_BODIES["windows"],)),
    Rule(windows_macro_named,
         "a name <windows.h> defines as a macro of its A and W functions, which would rename it "
         "on Windows (name it otherwise; a call of the Windows function names its W form)",
         "sources"),
    Rule(whole_file,
         "a Linux body outside platform/ and the file door, the bodies a Windows build replaces "
         "(move the system's call behind a door of platform/)", "sources",
         places=LINUX_BODY_PLACES, named=r"_linux\.cpp$"),
    Rule(in_code(NARROW_PATH_TEXT),
         "a path and text turned into each other through their narrow forms, which read and "
         "write a code page on Windows (core/files/path_text.h: path_utf8, path_of_utf8)",
         "sources", places=BUILD_TOOLS, named=NARROW_PATH_TEXT_FILES),
    Rule(proc_read,
         "/proc read above platform/ (ask a door of platform/ for what it holds)",
         "above platform"),
    Rule(lambda source: in_code(ERROR_WORDS_COMPARED)(source) + held_words_compared(source),
         "a failure told apart by its words (give the error a kind of its own and ask "
         "error.is(...): core/result/error_kind.h)", "sources"),
    Rule(lambda source: in_code(WAIT_WORDS_COMPARED)(source) + held_wait_words_searched(source),
         "an error's words searched or cut, or a wait's end told by its texts (branch on the "
         "error's kind; carry the parts a text is made of apart)", "sources"),
    # The toolkit's host is a module of its own that links no library of platform/; a Windows
    # build replaces it whole, so its developers' variables are read there as the C library has
    # them.
    Rule(in_code(r"(?<![\w.>])(?:std::|::)?(?:secure_getenv|getenv)\s*\(|(?<![\w.>])(?:::)?"
                 r"\benviron\b(?!\s*\()"),
         "the environment read beside its door outside platform/ "
         "(platform/environment_variables.h: environment_value, environment_variables)",
         "sources", places=("platform",) + TOOLKIT_HOST + BUILD_TOOLS),
]

FORM_ROW = re.compile(r'^\{R"re\((.*?)\)re",\s*"([^"]*)",\s*"([^"]*)"\},\s*$', re.M)


def synchronous_forms(root):
    """The declared synchronous forms of outside calls and whole-data calls of the toolkit, each
    a row of the sources."""
    rows = []
    for declaration in (OUTSIDE_CALLS, SESSION_OFFERS):
        path = os.path.join(root, declaration)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for pattern, what, wrappers in FORM_ROW.findall(text):
            places = tuple(wrappers.split())
            said = ("%s outside the module that wraps it (%s)" % (what, " ".join(places))
                    if places else "%s, which no module makes any more" % what)
            rows.append(Rule(on_lines(pattern), said, "sources",
                             places=places + (declaration,)))
    return rows


# ---- Where a row holds ----

def under(path, place):
    """Whether `path` is the place or in its folder; a place that ends in "." is the start of
    the names of a module's files."""
    if place.endswith("."):
        return path.startswith(place)
    place = place.rstrip("/")
    return path == place or path.startswith(place + "/")


def program_of(path):
    for name, program in PROGRAMS.items():
        if under(path, program.tree):
            return name, program
    return None, None


def holds_in(rule, path):
    """Whether the rule holds in the source at `path`, and the form its program makes it with."""
    if rule.named and not re.search(rule.named, path):
        return False, None
    if rule.reach == "portable":
        return ((public_header(path) or above_platform(path))
                and not any(under(path, place) for place in rule.places)), None
    if rule.reach == "above platform":
        return (above_platform(path)
                and not any(under(path, place) for place in rule.places)), None
    if rule.reach == "sources":
        return not any(under(path, place) for place in rule.places), None
    if rule.reach == "window":
        return any(under(path, place) for place in WINDOW_THREAD), None
    if rule.reach == "node messages":
        return (any(under(path, place) for place in NODE_MESSAGES)
                or NODE_MESSAGE_ARMS.match(path) is not None), None
    if rule.reach == "discovery":
        return (any(under(path, place) for place in DISCOVERY)
                and not any(under(path, place) for place in rule.places)), None
    if rule.reach == "command work":
        return (any(under(path, place) for place in COMMAND_WORK)
                and not any(under(path, place) for place in rule.places)), None
    name, program = program_of(path)
    if program is None or name in rule.not_for:
        return False, None
    if rule.reach == "bodies":
        reached = any(under(path, body) for body in program.bodies)
    else:
        reached = rule.reach == "program and room" or not under(path, program.room)
    places, _ = rule.also.get(name, ((), ""))
    if any(under(path, place) for place in places):
        reached = False
    return reached, rule.instead.get(name)


def faults_of(path, text, rules):
    source = Source(text)
    found = []
    for order, rule in enumerate(rules):
        reached, instead = holds_in(rule, path)
        if not reached:
            continue
        what = rule.what + (" (%s)" % instead if instead else "")
        found.extend((number, order, what) for number in rule.find(source))
    return ["%s:%d: %s" % (path, number, what) for number, _, what in sorted(found)]


def sources(root):
    """The paths, from the checkout, of every source of both programs."""
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root).replace(os.sep, "/")
        if relative == ".":
            subfolders[:] = sorted(d for d in subfolders
                                   if d not in NOT_READ and not d.startswith((".", "build")))
            continue
        subfolders.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield relative + "/" + name


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
    rules = (RULES + [raw_file_rule(root), door_helper_rule(), store_turn_rule(root),
                      engine_signal_rule(root)] +
             named_path_rules(root) +
             synchronous_forms(root))
    faults = []
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            faults.extend(faults_of(path, f.read(), rules))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
