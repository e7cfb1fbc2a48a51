#!/usr/bin/env python3
"""Compiles every public header of the ground alone for Windows: the headers a Windows body stands
behind, which a Windows build compiles as they are.

Usage: windows_headers.py CHECKOUT BUILD

The headers are the source check's public headers (every header of core/ and platform/ but a Linux
body's, `*_linux.h`, and those under a `detail/` folder: tools/layout/check_sources.py). Each is
compiled alone, a few at a time, by mingw-w64's g++ (`-std=c++20 -fsyntax-only`), with the checkout
and the build's generated folder on the include path and the header-only libraries a Windows build
takes as they are (Boost, toml++, {fmt}) found by their own folders alone, so that no Linux system
header comes in with them.

Prints each header that does not compile, in order, with the compiler's first error, and exits 1
when there is any; exits 77 (the test is skipped) when the compiler is not installed, which
scripts/setup installs."""
import concurrent.futures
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
LIBRARIES = ("boost", "toml++", "fmt")
SYSTEM_HEADERS = "/usr/include"
# Windows 10, the oldest the programs run on.
WINDOWS_VERSION = "-D_WIN32_WINNT=0x0A00"
COMPILE_SECONDS = 120
RUN_SECONDS = 240
WORKERS = max(1, min(6, os.cpu_count() or 1))
ERROR_WIDTH = 300


def find_compiler():
    return next((found for found in map(shutil.which, COMPILERS) if found), None)


def library_folders(into):
    """A folder of links to the header-only libraries' own folders, and nothing else of the
    system's headers."""
    os.makedirs(into)
    for library in LIBRARIES:
        folder = os.path.join(SYSTEM_HEADERS, library)
        if os.path.isdir(folder):
            os.symlink(folder, os.path.join(into, library))
    return into


def one_line(text, root):
    """A line of the compiler's output as it may be printed: paths from the checkout, nothing but
    printable characters, cut to a width."""
    text = text.replace(root + os.sep, "").strip()
    text = "".join(c if c.isprintable() else "?" for c in text)
    return text if len(text) <= ERROR_WIDTH else text[:ERROR_WIDTH - 3] + "..."


def first_error(output, root):
    lines = output.splitlines()
    found = next((line for line in lines if " error: " in line or "fatal error:" in line),
                 next((line for line in lines if line.strip()), "no output"))
    return one_line(found, root)


def compile_alone(compiler, header, includes, root, workdir, run_ends):
    """None when the header compiles alone, else what the compiler said first."""
    seconds = min(COMPILE_SECONDS, run_ends - time.monotonic())
    if seconds <= 0:
        return "not compiled: the run's %d s had passed" % RUN_SECONDS
    try:
        run = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", WINDOWS_VERSION, *includes,
                              "-x", "c++", "-"],
                             input='#include "%s"\n' % header, capture_output=True,
                             encoding="utf-8", errors="replace", timeout=seconds, cwd=workdir,
                             env=dict(os.environ, LC_ALL="C"))
    except subprocess.TimeoutExpired:
        return "did not compile within %d s" % seconds
    if run.returncode == 0:
        return None
    if run.returncode < 0:
        return "the compiler ended at signal %d" % -run.returncode
    return first_error(run.stderr, root)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, build = (os.path.abspath(a) for a in sys.argv[1:])
    compiler = find_compiler()
    if compiler is None:
        print("skipped: mingw-w64's g++ (%s) is not installed; scripts/setup installs it"
              % COMPILERS[0])
        return SKIPPED
    generated = os.path.join(build, "generated")
    if not os.path.isdir(generated):
        print("%s: no generated folder: build the tree first" % build)
        return 1
    headers = check_sources.public_headers(root)
    if not headers:
        print("%s: no public header in core/ or platform/" % root)
        return 1
    run_ends = time.monotonic() + RUN_SECONDS
    with tempfile.TemporaryDirectory(prefix="windows-headers-") as workdir:
        libraries = library_folders(os.path.join(workdir, "libraries"))
        includes = ["-I", root, "-I", generated, "-isystem", libraries]
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            said = list(pool.map(lambda header: compile_alone(compiler, header, includes, root,
                                                              workdir, run_ends), headers))
    failed = [(header, error) for header, error in zip(headers, said) if error]
    for header, error in failed:
        print("%s does not compile for Windows alone: %s" % (header, error))
    if failed:
        print("%d of %d public headers of core/ and platform/ do not compile for Windows alone"
              % (len(failed), len(headers)))
        return 1
    print("%d public headers of core/ and platform/ compile for Windows alone" % len(headers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
