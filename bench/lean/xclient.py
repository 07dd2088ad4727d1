#!/usr/bin/env python3
"""X helper of bench/lean/run.sh: starts the client and watches its windows.

  xclient.py start OUT RUNS -- command...
      Starts the command RUNS times (its stdout and stderr go to OUT.log),
      each time timing the sign-in window being mapped and its first pixel
      painted, and ends all but the last; prints "pid=N" of the last and the
      milliseconds from each start ("window_ms", "painted_ms", comma
      separated). Then clicks the sign-in button (the account is remembered
      in the client's settings) and prints "signed_in_ms" when the phone
      window is mapped. Leaves the last client running.
  xclient.py dial PID NUMBER
      Types NUMBER into the phone window's number field of the client PID
      and clicks its call button.
  xclient.py hangup PID
      Clicks the phone window's hang-up button.
  xclient.py webshot PID PNG
      Clicks the phone window's web page tab of the client PID, waits until
      the page area is drawn and writes the window to PNG.

Uses only Xlib and the XTest extension through ctypes (no module to install),
so the client itself needs no timing or logging switch.
"""
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import time
import zlib

X11 = ctypes.CDLL("libX11.so.6")
XTST = ctypes.CDLL("libXtst.so.6")

Window = ctypes.c_ulong
X11.XOpenDisplay.restype = ctypes.c_void_p
X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
X11.XDefaultRootWindow.restype = Window
X11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X11.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
X11.XPending.argtypes = [ctypes.c_void_p]
X11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
X11.XInternAtom.restype = ctypes.c_ulong
X11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p)]
X11.XFree.argtypes = [ctypes.c_void_p]
X11.XGetGeometry.argtypes = [
    ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
    ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
X11.XQueryTree.argtypes = [
    ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
    ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
X11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.c_void_p]
X11.XGetImage.restype = ctypes.c_void_p
X11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
X11.XDestroyImage.argtypes = [ctypes.c_void_p]
X11.XFlush.argtypes = [ctypes.c_void_p]
X11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
XTST.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
XTST.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
XTST.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
X11.XStringToKeysym.restype = ctypes.c_ulong
X11.XStringToKeysym.argtypes = [ctypes.c_char_p]
X11.XKeysymToKeycode.restype = ctypes.c_ubyte
X11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

SUBSTRUCTURE_NOTIFY = 1 << 19
MAP_NOTIFY = 19
ZPIXMAP = 2
IS_VIEWABLE = 2


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


# Windows come and go while they are looked at (a client that was just
# ended): an X error about a window that is gone is not fatal here.
XERRORHANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
X11.XSetErrorHandler.argtypes = [XERRORHANDLER]
_ignore_x_errors = XERRORHANDLER(lambda dpy, event: 0)


class Display:
    def __init__(self):
        X11.XSetErrorHandler(_ignore_x_errors)
        self.dpy = X11.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("xclient: cannot open the X display %s" % os.environ.get("DISPLAY", ""))
        self.root = X11.XDefaultRootWindow(self.dpy)
        self.pid_atom = X11.XInternAtom(self.dpy, b"_NET_WM_PID", 0)

    def window_pid(self, win):
        type_ = ctypes.c_ulong()
        fmt = ctypes.c_int()
        n = ctypes.c_ulong()
        after = ctypes.c_ulong()
        prop = ctypes.c_void_p()
        if X11.XGetWindowProperty(self.dpy, win, self.pid_atom, 0, 1, 0, 6, ctypes.byref(type_),
                                  ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                  ctypes.byref(prop)) != 0 or not prop.value:
            return None
        pid = ctypes.cast(prop, ctypes.POINTER(ctypes.c_ulong))[0] if n.value else None
        X11.XFree(prop)
        return pid

    def geometry(self, win):
        r = Window()
        x, y = ctypes.c_int(), ctypes.c_int()
        w, h, b, d = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        X11.XGetGeometry(self.dpy, win, ctypes.byref(r), ctypes.byref(x), ctypes.byref(y),
                         ctypes.byref(w), ctypes.byref(h), ctypes.byref(b), ctypes.byref(d))
        return x.value, y.value, w.value, h.value

    def viewable(self, win):
        attrs = (ctypes.c_char * 256)()
        if not X11.XGetWindowAttributes(self.dpy, win, attrs):
            return False
        # map_state follows 17 ints/longs in XWindowAttributes on LP64
        return struct.unpack_from("i", attrs, 92)[0] == IS_VIEWABLE

    def windows_of(self, pid):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        X11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(n))
        found = [children[i] for i in range(n.value)
                 if self.window_pid(children[i]) == pid and self.viewable(children[i])]
        if children:
            X11.XFree(children)
        return found

    def grab(self, x, y, w, h):
        """Pixels of a screen rectangle as rows of RGB bytes."""
        ptr = X11.XGetImage(self.dpy, self.root, x, y, w, h, 0xFFFFFFFF, ZPIXMAP)
        if not ptr:
            return None
        img = XImage.from_address(ptr)
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        bpl, bpp = img.bytes_per_line, img.bits_per_pixel // 8
        X11.XDestroyImage(ptr)
        rows = []
        for row in range(h):
            line = raw[row * bpl: row * bpl + w * bpp]
            rgb = bytearray(w * 3)
            rgb[0::3] = line[2::bpp]
            rgb[1::3] = line[1::bpp]
            rgb[2::3] = line[0::bpp]
            rows.append(bytes(rgb))
        return rows

    def click(self, x, y):
        XTST.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        X11.XFlush(self.dpy)
        time.sleep(0.05)  # the toolkit sees the pointer enter before the press
        XTST.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        XTST.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        X11.XFlush(self.dpy)

    def type_text(self, text):
        for ch in text:
            code = X11.XKeysymToKeycode(self.dpy, X11.XStringToKeysym(ch.encode()))
            XTST.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            XTST.XTestFakeKeyEvent(self.dpy, code, 0, 0)
            X11.XFlush(self.dpy)
            time.sleep(0.01)

    def next_map(self, pid, deadline, seen):
        """Waits for a new top-level window of pid being mapped; None on time-out."""
        event = (ctypes.c_char * 192)()
        while time.monotonic() < deadline:
            while X11.XPending(self.dpy):
                X11.XNextEvent(self.dpy, event)
                kind = struct.unpack_from("i", event, 0)[0]
                if kind == MAP_NOTIFY:
                    win = struct.unpack_from("L", event, 40)[0]
                    if win not in seen and self.window_pid(win) == pid:
                        return win
            time.sleep(0.001)
        return None


def write_png(path, rows):
    w, h = len(rows[0]) // 3, len(rows)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def ms(t0):
    return int(round((time.monotonic() - t0) * 1000))


def launch(d, out, command):
    """Starts the client; returns it, its sign-in window and the two times."""
    log = open(out + ".log", "ab")
    t0 = time.monotonic()
    child = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    win = d.next_map(child.pid, t0 + 30, set())
    if win is None:
        child.kill()
        sys.exit("xclient: the sign-in window did not appear within 30 s")
    mapped = ms(t0)
    # The first pixel of the header (a coloured banner) leaves the black of
    # a fresh window. The window may still be moved into place after it was
    # mapped: its position is read again on every look.
    while time.monotonic() < t0 + 30:
        x, y, w, h = d.geometry(win)
        rows = d.grab(x + 20, y + 100, 1, 1)
        if rows and rows[0] != b"\x00\x00\x00":
            break
        time.sleep(0.002)
    return child, win, mapped, ms(t0)


def start(out, command, runs):
    d = Display()
    X11.XSelectInput(d.dpy, d.root, SUBSTRUCTURE_NOTIFY)
    X11.XSync(d.dpy, 0)
    # Earlier starts only time the sign-in window; the last one signs in.
    times = []
    for _ in range(runs - 1):
        child, _, mapped, painted = launch(d, out, command)
        times.append((mapped, painted))
        child.terminate()
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    child, win, mapped, painted = launch(d, out, command)
    times.append((mapped, painted))
    print("pid=%d" % child.pid, flush=True)
    print("window_ms=%s" % ",".join(str(t[0]) for t in times), flush=True)
    print("painted_ms=%s" % ",".join(str(t[1]) for t in times), flush=True)
    seen = {win}
    x, y, w, h = d.geometry(win)
    time.sleep(0.3)
    # The sign-in button: below the header (196), the two fields and the
    # remember row (24 + 42 + 12 + 42 + 12 + 22 + 12 + 6).
    t1 = time.monotonic()
    phone = None
    for _ in range(3):
        d.click(x + w // 2, y + 389)
        phone = d.next_map(child.pid, time.monotonic() + 10, seen)
        if phone is not None:
            break
    if phone is None:
        sys.exit("xclient: the phone window did not appear after the sign-in click")
    print("signed_in_ms=%d" % ms(t1), flush=True)


def phone_window(d, pid):
    wins = [w for w in d.windows_of(pid) if d.geometry(w)[3] >= 500]
    if not wins:
        sys.exit("xclient: no phone window of pid %d" % pid)
    return d.geometry(wins[-1])


# The dial page of the phone window (300 x 550): the number field in the
# row below the tabs (36 + 66 + 48 + 1 + 6, 54 high), the call buttons in
# the 48 px row above the 12 px bottom inset: redial 48, call, hang-up 48,
# 12 apart, inside an 18 px side inset.
def dial(pid, number):
    d = Display()
    x, y, w, h = phone_window(d, pid)
    d.click(x + w // 2, y + 157 + 27)
    time.sleep(0.1)
    d.type_text(number)
    time.sleep(0.1)
    d.click(x + w // 2, y + h - 12 - 24)
    X11.XSync(d.dpy, 0)
    print("dialled=%s" % number)


def hangup(pid):
    d = Display()
    x, y, w, h = phone_window(d, pid)
    d.click(x + w - 18 - 24, y + h - 12 - 24)
    X11.XSync(d.dpy, 0)
    print("hung up")


def webshot(pid, path):
    d = Display()
    x, y, w, h = phone_window(d, pid)
    # The fourth page tab: the caption (36) and the account strip (66) above
    # a row of four tabs 48 high.
    d.click(x + w * 7 // 8, y + 36 + 66 + 24)
    # The page area below the tabs: drawn when it is no longer one colour.
    deadline = time.monotonic() + 30
    area = None
    while time.monotonic() < deadline:
        area = d.grab(x + 10, y + 160, w - 20, h - 200)
        if area and len(set(area)) > 8:
            break
        time.sleep(0.2)
    time.sleep(1.0)  # late images and fonts of the page
    rows = d.grab(x, y, w, h)
    if not rows:
        sys.exit("xclient: cannot read the screen")
    write_png(path, rows)
    print("webshot=%s" % path)


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "start" and sys.argv[4] == "--":
        start(sys.argv[2], sys.argv[5:], max(1, int(sys.argv[3])))
    elif len(sys.argv) == 4 and sys.argv[1] == "dial":
        dial(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "hangup":
        hangup(int(sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == "webshot":
        webshot(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
