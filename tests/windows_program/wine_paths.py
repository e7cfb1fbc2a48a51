"""A Linux path as the Windows program under Wine names it: through drive Z:, the root of the
Linux file system, in each spelling Windows takes."""


def backslashes(path):
    return "Z:" + path.replace("/", "\\")


def forward_slashes(path):
    return "Z:" + path


def long_form(path):
    return "\\\\?\\" + backslashes(path)


SPELLINGS = (backslashes, forward_slashes, long_form)
