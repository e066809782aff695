"""A host written in Python that loads the driver through ctypes, which never
unloads a library, and ends its process in one of the ways a process can
end. Each way is its own process; a clean end is exit status 0.

Usage: exit_host.py MODULE CASE, with the cases of exit_host.c:
loaded, window-left-open, window-shut, unloaded, exit-call,
exit-other-thread, drawn-on-thread, loaded-on-thread.
"""
import ctypes
import sys
import threading


class ScreenPoint(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("z", ctypes.c_int32)]


module = None


def load(path):
    global module
    module = ctypes.CDLL(path)
    module.openUp.restype = ctypes.c_void_p
    module.openUp.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32),
                              ctypes.POINTER(ctypes.c_int32), ctypes.c_uint32, ctypes.c_char_p]
    for name in ("shutDown", "updateScreen"):
        getattr(module, name).argtypes = [ctypes.c_void_p]
    module.setColor.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_float,
                                ctypes.c_float, ctypes.c_float]
    module.clearFb2d.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    module.setUpdateRect.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    module.polygon2d.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ScreenPoint)]
    module.text2d.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32), ctypes.c_char_p]


def open_and_draw():
    pos = (ctypes.c_int32 * 2)(10, 10)
    size = (ctypes.c_int32 * 2)(64, 48)
    w = module.openUp(None, pos, size, 0x00CF0000, b"exit host")
    if not w:
        sys.exit("openUp failed")
    module.setColor(w, 1, 1.0, 0.0, 0.0)
    module.clearFb2d(w, None)
    tri = (ScreenPoint * 4)((4, 4, 0), (4, 40, 0), (50, 20, 0), (0, 0, 0))
    module.polygon2d(w, 3, tri)
    module.text2d(w, (ctypes.c_int32 * 2)(2, 46), b"exit")
    module.setUpdateRect(w, None)
    module.updateScreen(w)
    return w


def main():
    path, case = sys.argv[1], sys.argv[2]
    if case == "loaded":
        load(path)
    elif case == "window-left-open":
        load(path)
        open_and_draw()
    elif case == "window-shut":
        load(path)
        module.shutDown(open_and_draw())
    elif case == "unloaded":
        load(path)
        module.shutDown(open_and_draw())
        import _ctypes
        _ctypes.dlclose(module._handle)
    elif case == "exit-call":
        load(path)
        open_and_draw()
        # The C library's exit, not the interpreter's: the module's shut-down
        # runs with the interpreter still standing.
        ctypes.CDLL(None).exit(0)
    elif case == "exit-other-thread":
        load(path)
        open_and_draw()

        def body():
            open_and_draw()
            ctypes.CDLL(None).exit(0)
        t = threading.Thread(target=body)
        t.start()
        t.join()
        return 3
    elif case == "drawn-on-thread":
        load(path)
        t = threading.Thread(target=lambda: module.shutDown(open_and_draw()))
        t.start()
        t.join()
    elif case == "loaded-on-thread":
        def body():
            load(path)
            open_and_draw()
        t = threading.Thread(target=body)
        t.start()
        t.join()
    else:
        sys.exit("unknown case " + case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
