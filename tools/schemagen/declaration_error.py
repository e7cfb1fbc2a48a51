"""The fault of a declaration file (`.kc`, `.ke`): the message names the file and line."""


class DeclarationError(Exception):
    pass
