"""A Linux path as the Windows program under Wine names it: through drive Z:, the root of the
Linux file system, in each spelling Windows takes; and where Wine's own programs are."""

import shutil


def wine_tool(*places):
    """The first of `places` found (Debian's wine64 package keeps its programs off PATH)."""
    for place in places:
        found = shutil.which(place)
        if found:
            return found
    return None


def backslashes(path):
    return "Z:" + path.replace("/", "\\")


def forward_slashes(path):
    return "Z:" + path


def long_form(path):
    return "\\\\?\\" + backslashes(path)


SPELLINGS = (backslashes, forward_slashes, long_form)
