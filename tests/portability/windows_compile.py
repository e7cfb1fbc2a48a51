#!/usr/bin/env python3
"""Compiles for Windows, each alone, what a Windows build takes as it is: the public headers of the
ground (the headers a Windows body stands behind), or every source a Windows build keeps.

Usage: windows_compile.py headers|sources CHECKOUT BUILD

The sets are the source check's (tools/layout/check_sources.py):
- `headers`: every header of core/ and platform/ but a Linux body's, `*_linux.h`, and those under
  a `detail/` folder;
- `sources`: every `.cpp` above platform/ but the toolkit's host (the windowed shell on the web
  engine, which a Windows build replaces), the ground's `.cpp` that are no Linux body
  (`*_linux.cpp`), and the build's generated sources but the developers' tools'.

Each is compiled alone, up to eight at a time, by mingw-w64's g++ (`-std=c++20 -fsyntax-only`),
with the checkout and the build's generated folder on the include path and the libraries a Windows
build takes (Boost, toml++, {fmt}, GnuTLS, Nettle, GMP, ngtcp2, curl, Brotli, libpng, SQLite)
found by their own folders alone, so that no Linux system header comes in with them. GnuTLS's main header
is the one stand-in: Debian's is made for Linux and gives `giovec_t` as the `struct iovec` of
<sys/uio.h>, where GnuTLS's Windows header declares the struct itself.

Prints each file that does not compile, in order, with the compiler's first error, and exits 1
when there is any; exits 77 (the test is skipped) when the compiler is not installed, which
scripts/setup installs."""
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "layout"))
import check_sources  # noqa: E402

SKIPPED = 77
# The posix thread model's compiler first: the win32 one of this release has no std::thread.
COMPILERS = ("x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-g++")
# The libraries' own folders and files, as the system's include folder or its architecture's
# folder beneath it holds them.
LIBRARIES = ("boost", "toml++", "fmt", "gnutls", "nettle", "gmp.h", "ngtcp2", "curl", "brotli",
             "libpng16/png.h", "libpng16/pngconf.h", "libpng16/pnglibconf.h", "sqlite3.h")
SYSTEM_HEADERS = "/usr/include"
GNUTLS_HEADER = "gnutls/gnutls.h"
GNUTLS_LINUX_IOVEC = "#include <sys/uio.h>\ntypedef struct iovec giovec_t;\n"
GNUTLS_WINDOWS_IOVEC = "typedef struct {\n\tvoid *iov_base;\n\tsize_t iov_len;\n} giovec_t;\n"
# Windows 10, the oldest the programs run on.
WINDOWS_VERSION = "-D_WIN32_WINNT=0x0A00"
COMPILE_SECONDS = 120
RUN_SECONDS = {"headers": 240, "sources": 900}
WORKERS = max(1, min(8, os.cpu_count() or 1))
ERROR_WIDTH = 300
# The generated sources of the developers' tools, which no Windows build of the programs takes.
GENERATED_TOOLS = check_sources.BUILD_TOOLS


def find_compiler():
    return next((found for found in map(shutil.which, COMPILERS) if found), None)


def system_place(name, system_headers):
    """Where the system's headers hold `name`: in their own folder, or in the architecture's."""
    for place in [os.path.join(system_headers, name)] + sorted(
            glob.glob(os.path.join(system_headers, "*-*-*", name))):
        if os.path.exists(place):
            return place
    return None


def gnutls_stand_in(header):
    """GnuTLS's main header as its Windows form has it, from Debian's; None when Debian's does not
    say what the stand-in replaces, which a newer GnuTLS may change."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    if text.count(GNUTLS_LINUX_IOVEC) != 1:
        return None
    return text.replace(GNUTLS_LINUX_IOVEC, GNUTLS_WINDOWS_IOVEC)


def library_folders(into, system_headers=SYSTEM_HEADERS):
    """A folder of links to the libraries' own folders and files, GnuTLS's main header a stand-in,
    and nothing else of the system's headers; the text of a fault, or None."""
    os.makedirs(into)
    for library in LIBRARIES:
        found = system_place(library, system_headers)
        if found is None:
            continue
        name = os.path.basename(library)
        if name != os.path.dirname(GNUTLS_HEADER):
            os.symlink(found, os.path.join(into, name))
            continue
        os.makedirs(os.path.join(into, name))
        for entry in sorted(os.listdir(found)):
            if entry != os.path.basename(GNUTLS_HEADER):
                os.symlink(os.path.join(found, entry), os.path.join(into, name, entry))
        stand_in = gnutls_stand_in(os.path.join(found, os.path.basename(GNUTLS_HEADER)))
        if stand_in is None:
            return ("%s: no Linux form of giovec_t to replace; the stand-in must be made anew"
                    % os.path.join(found, os.path.basename(GNUTLS_HEADER)))
        with open(os.path.join(into, GNUTLS_HEADER), "w", encoding="utf-8") as f:
            f.write(stand_in)
    return None


def one_line(text, roots):
    """A line of the compiler's output as it may be printed: paths from the checkout or the
    build, nothing but printable characters, cut to a width."""
    for root in roots:
        text = text.replace(root + os.sep, "")
    text = "".join(c if c.isprintable() else "?" for c in text.strip())
    return text if len(text) <= ERROR_WIDTH else text[:ERROR_WIDTH - 3] + "..."


def first_error(output, roots):
    lines = output.splitlines()
    found = next((line for line in lines if " error: " in line or "fatal error:" in line),
                 next((line for line in lines if line.strip()), "no output"))
    return one_line(found, roots)


def compile_alone(compiler, arguments, given, includes, roots, workdir, run_ends):
    """None when the file compiles alone, else what the compiler said first. `arguments` name
    the file, or read `given` from the standard input."""
    seconds = min(COMPILE_SECONDS, run_ends - time.monotonic())
    if seconds <= 0:
        return "not compiled: the run's deadline had passed"
    try:
        run = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", WINDOWS_VERSION, *includes,
                              *arguments],
                             input=given, capture_output=True, encoding="utf-8",
                             errors="replace", timeout=seconds, cwd=workdir,
                             env=dict(os.environ, LC_ALL="C"))
    except subprocess.TimeoutExpired:
        return "did not compile within %d s" % seconds
    if run.returncode == 0:
        return None
    if run.returncode < 0:
        return "the compiler ended at signal %d" % -run.returncode
    return first_error(run.stderr, roots)


def header_set(root, build):
    """(name, arguments, standard input) of each public header: included alone."""
    return [(header, ["-x", "c++", "-"], '#include "%s"\n' % header)
            for header in check_sources.public_headers(root)]


def generated_sources(generated):
    found = []
    for folder, subfolders, files in os.walk(generated):
        relative = os.path.relpath(folder, generated).replace(os.sep, "/")
        if relative == ".":
            subfolders[:] = [d for d in subfolders if d not in GENERATED_TOOLS]
        subfolders.sort()
        found += [("" if relative == "." else relative + "/") + name
                  for name in sorted(files) if name.endswith(".cpp")]
    return found


def source_set(root, build):
    """(name, arguments, standard input) of each source a Windows build keeps: compiled as it
    is, the build's generated ones named from the build."""
    generated = os.path.join(build, "generated")
    made = [os.path.join(generated, path) for path in generated_sources(generated)]
    return ([(path, [os.path.join(root, path)], None)
             for path in check_sources.kept_sources(root)] +
            [(one_line(path, (root, build)), [path], None) for path in made])


# The set, what its files are, and what a tree without any lacks.
SETS = {
    "headers": (header_set, "public headers of core/ and platform/",
                "no public header in core/ or platform/"),
    "sources": (source_set, "sources a Windows build keeps", "no source a Windows build keeps"),
}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in SETS:
        sys.exit(__doc__)
    kind = sys.argv[1]
    root, build = (os.path.abspath(a) for a in sys.argv[2:])
    make_set, what, none = SETS[kind]
    compiler = find_compiler()
    if compiler is None:
        print("skipped: mingw-w64's g++ (%s) is not installed; scripts/setup installs it"
              % COMPILERS[0])
        return SKIPPED
    generated = os.path.join(build, "generated")
    if not os.path.isdir(generated):
        print("%s: no generated folder: build the tree first" % build)
        return 1
    files = make_set(root, build)
    if not files:
        print("%s: %s" % (root, none))
        return 1
    run_ends = time.monotonic() + RUN_SECONDS[kind]
    with tempfile.TemporaryDirectory(prefix="windows-compile-") as workdir:
        libraries = os.path.join(workdir, "libraries")
        fault = library_folders(libraries)
        if fault:
            print(fault)
            return 1
        includes = ["-I", root, "-I", generated, "-isystem", libraries]
        roots = (root, build)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            said = list(pool.map(lambda one: compile_alone(compiler, one[1], one[2], includes,
                                                           roots, workdir, run_ends), files))
    failed = [(name, error) for (name, _, _), error in zip(files, said) if error]
    for name, error in failed:
        print("%s does not compile for Windows alone: %s" % (name, error))
    if failed:
        print("%d of %d %s do not compile for Windows alone" % (len(failed), len(files), what))
        return 1
    print("%d %s compile for Windows alone" % (len(files), what))
    return 0


if __name__ == "__main__":
    sys.exit(main())
