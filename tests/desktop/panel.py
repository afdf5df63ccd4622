"""A panel along the top of the screen, as a desktop's own: a dock window
that reserves its height (_NET_WM_STRUT_PARTIAL), so the window manager
takes it off the work area (_NET_WORKAREA). It stays up until it is killed.

    panel.py HEIGHT
"""

import ctypes
import ctypes.util
import signal
import sys

X = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XCreateSimpleWindow.restype = ctypes.c_ulong
X.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
X.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

XA_ATOM, XA_CARDINAL, PROP_MODE_REPLACE = 4, 6, 0


def main():
    height = int(sys.argv[1])
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("panel: cannot open the display")
    root = X.XDefaultRootWindow(display)
    width = X.XDisplayWidth(display, 0)
    window = X.XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, 0x303030)

    def atom(name):
        return X.XInternAtom(display, name.encode(), 0)

    def put(name, kind, values):
        data = (ctypes.c_long * len(values))(*values)
        X.XChangeProperty(display, window, atom(name), kind, 32, PROP_MODE_REPLACE, data, len(values))
    put("_NET_WM_WINDOW_TYPE", XA_ATOM, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
    # left, right, top, bottom, then the start and end of each.
    put("_NET_WM_STRUT_PARTIAL", XA_CARDINAL, [0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0])
    put("_NET_WM_STRUT", XA_CARDINAL, [0, 0, height, 0])
    X.XMapWindow(display, window)
    X.XSync(display, 0)
    print("ready", flush=True)
    signal.pause()


if __name__ == "__main__":
    main()
