"""A small X client of the test's own on the virtual display (through libX11, no toolkit): it
finds the windows by title, asks one to close as a window manager does, and can hold the
clipboard as a hung program would, taking it and never answering a request for its contents, and
move or size a window as a window manager does."""

import ctypes
import ctypes.util
import os
import select
import time

_X = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X.XDefaultRootWindow.restype = ctypes.c_ulong
_X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_X.XInternAtom.restype = ctypes.c_ulong
_X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_X.XCreateSimpleWindow.restype = ctypes.c_ulong
_X.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                   ctypes.c_ulong]
_X.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_X.XGetSelectionOwner.restype = ctypes.c_ulong
_X.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_X.XFlush.argtypes = [ctypes.c_void_p]
_X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_X.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_X.XFree.argtypes = [ctypes.c_void_p]
_X.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
_X.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_X.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                          ctypes.POINTER(_Event)]
_X.XCheckTypedEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(_Event)]
_X.XConnectionNumber.argtypes = [ctypes.c_void_p]
_CLIENT_MESSAGE = 33
_SELECTION_REQUEST = 30


class _ErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_ErrorEvent))
_X.XSetErrorHandler.restype = ctypes.c_void_p
_X.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_BAD_WINDOW = 3


def _window_gone_or_fault(display, error):
    """A window the list named a moment ago may be destroyed before it is asked for its name:
    that error says only that the window is gone (a request about it does nothing). Any other
    error goes to Xlib's own handler, which ends the process with the error's words."""
    if error.contents.error_code == _BAD_WINDOW:
        return 0
    return _XLIB_HANDLER(display, error)


_ON_ERROR = _ErrorHandler(_window_gone_or_fault)
_XLIB_HANDLER = _ErrorHandler(_X.XSetErrorHandler(ctypes.cast(_ON_ERROR, ctypes.c_void_p)))

_Xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
_Xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
_Xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
_X.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]


class Display:
    def __init__(self):
        self.handle = _X.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.handle:
            raise RuntimeError("cannot open the display")
        self.root = _X.XDefaultRootWindow(self.handle)

    def close(self):
        _X.XCloseDisplay(self.handle)

    def atom(self, name):
        return _X.XInternAtom(self.handle, name.encode(), 0)

    def titled(self):
        """The top-level windows (children of the root: the virtual display has no window
        manager) by title."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        _X.XQueryTree(self.handle, self.root, ctypes.byref(root), ctypes.byref(parent),
                      ctypes.byref(children), ctypes.byref(count))
        out = {}
        for i in range(count.value):
            name = ctypes.c_char_p()
            if _X.XFetchName(self.handle, children[i], ctypes.byref(name)) and name.value:
                out.setdefault(name.value.decode("utf-8", "replace"), children[i])
                _X.XFree(name)
        if children:
            _X.XFree(children)
        return out

    def wait_for_title(self, title, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            window = self.titled().get(title)
            if window:
                return window
            time.sleep(0.05)
        raise AssertionError("no window titled %r within %s s" % (title, timeout))

    def move(self, window, x, y):
        """Moves a window as the display's window manager would."""
        _X.XMoveWindow(self.handle, window, x, y)
        _X.XSync(self.handle, 0)

    def resize(self, window, width, height):
        """Sizes a window as any program of the display may, whatever the window's hints."""
        _X.XResizeWindow(self.handle, window, width, height)
        _X.XSync(self.handle, 0)

    def click(self, window, x, y, button=1):
        """A press and release of the pointer's `button` at (x, y) of the window, as the user's
        own (the display's test extension), so that the page sees a gesture."""
        root_x, root_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        _X.XTranslateCoordinates(self.handle, window, self.root, x, y, ctypes.byref(root_x),
                                 ctypes.byref(root_y), ctypes.byref(child))
        _Xtst.XTestFakeMotionEvent(self.handle, -1, root_x.value, root_y.value, 0)
        _Xtst.XTestFakeButtonEvent(self.handle, button, 1, 0)
        _Xtst.XTestFakeButtonEvent(self.handle, button, 0, 0)
        _X.XSync(self.handle, 0)

    def ask_to_close(self, window):
        """What a window manager sends when the user closes the window."""
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = self.atom("WM_DELETE_WINDOW")
        _X.XSendEvent(self.handle, window, 0, 0, ctypes.byref(event))
        _X.XFlush(self.handle)

    def hold_clipboard(self):
        """Takes the clipboard with a window of its own and never answers a request for it."""
        window = _X.XCreateSimpleWindow(self.handle, self.root, 0, 0, 1, 1, 0, 0, 0)
        clipboard = self.atom("CLIPBOARD")
        _X.XSetSelectionOwner(self.handle, clipboard, window, 0)
        _X.XSync(self.handle, 0)
        if _X.XGetSelectionOwner(self.handle, clipboard) != window:
            raise RuntimeError("the clipboard could not be taken")

    def wait_for_clipboard_request(self, timeout):
        """Waits (bounded) until a program asks the held clipboard for its contents; the request
        is taken off the queue and left unanswered."""
        deadline = time.monotonic() + timeout
        event = _Event()
        while True:
            if _X.XCheckTypedEvent(self.handle, _SELECTION_REQUEST, ctypes.byref(event)):
                return
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no request for the clipboard within %s s" % timeout)
            select.select([_X.XConnectionNumber(self.handle)], [], [], min(left, 0.1))
