"""What the main road's driver stands on: the run's home, the HLS stream, the
local service and the app under one session bus, the accessibility tree, the
pointer and keyboard, and the screenshots.

The app has no test hook: controls are found by accessible role and name,
rows of painted lists through their cells' text, and painted controls are
clicked at their extents with xdotool.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request

import pyatspi


class RoadFailure(Exception):
    """A step's expectation that did not hold."""


class StepSkipped(Exception):
    """A step whose screen is not there yet; the reason says which."""


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


def wait_for(what, predicate, timeout=30.0, interval=0.2):
    """Polls predicate until it answers something true; fails with `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    tries = 0
    while time.monotonic() < deadline or tries == 0:
        tries += 1
        try:
            value = predicate()
            if value:
                return value
        except (RoadFailure, LookupError) as e:
            last_error = e
        except Exception as e:  # the accessibility bus answers late or not at all while a tree changes
            last_error = e
        time.sleep(interval)
    raise RoadFailure(f"timed out after {timeout:.0f} s waiting for {what}"
                      + (f" ({type(last_error).__name__}: {last_error})" if last_error is not None else ""))


# --- home ---------------------------------------------------------------------


# What the sanitizers of the test build read: passed on to the app, whose
# environment is otherwise built from nothing.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


class Home:
    """The run's HOME with its XDG folders, documents and scene location."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.config = os.path.join(self.root, ".config")
        self.data = os.path.join(self.root, ".local", "share")
        self.cache = os.path.join(self.root, ".cache")
        self.runtime = os.path.join(self.root, ".runtime")
        self.documents = os.path.join(self.root, "Documents")
        self.exports = os.path.join(self.root, "Exports")
        self.uploads = os.path.join(self.root, "Uploads")

    def create(self):
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        for d in (self.config, self.data, self.cache, self.runtime, self.documents, self.exports, self.uploads):
            os.makedirs(d)
        os.chmod(self.runtime, 0o700)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOCUMENTS_DIR="{self.documents}"\n')
        # A machine without a sound card: the video player's sound goes to
        # ALSA's null device rather than into errors on standard error.
        with open(os.path.join(self.root, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")

    def environment(self):
        return {
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DOCUMENTS_DIR": self.documents,
        }

    def files(self):
        for base, _, names in os.walk(self.root):
            for name in names:
                yield os.path.join(base, name)


def make_hls_stream(folder, seconds=4):
    """A small HLS folder as ffmpeg writes it: master.m3u8 and its segments."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=24",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "24",
         "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
         "-hls_segment_filename", "seg%d.ts", "master.m3u8"],
        cwd=folder, check=True, timeout=120)
    return folder


# --- the local service ---------------------------------------------------------


class Service:
    def __init__(self, binary, work, stream_dir, extra_args=()):
        self.binary = binary
        self.work = work
        self.stream_dir = stream_dir
        self.extra_args = list(extra_args)
        self.process = None
        self.port = None

    def start(self):
        port_file = os.path.join(self.work, "service.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.log_file = open(os.path.join(self.work, "service.log"), "w")
        self.process = subprocess.Popen(
            [self.binary, "--seed", "demo", "--port", "0", "--port-file", port_file,
             "--data", os.path.join(self.work, "service-data"), "--stream-dir", self.stream_dir] + self.extra_args,
            stdout=self.log_file, stderr=subprocess.STDOUT)
        wait_for("the local service's port", lambda: os.path.exists(port_file) and open(port_file).read().strip(),
                 timeout=60)
        self.port = int(open(port_file).read().strip())
        log(f"local service on {self.url}")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                text = r.read()
                return r.status, (json.loads(text) if text and r.headers.get_content_type() == "application/json" else text)
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def hook(self, name, body=None):
        status, answer = self.call("POST", "/_test/" + name, body if body is not None else {})
        if status >= 300:
            raise RoadFailure(f"/_test/{name} answered {status}: {answer!r}")
        return answer

    def requests(self):
        status, answer = self.call("GET", "/_test/requests")
        if status != 200:
            raise RoadFailure(f"/_test/requests answered {status}")
        return answer

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()


# --- the app -------------------------------------------------------------------


class App:
    def __init__(self, binary, env, work, name="app", core=False, args=()):
        self.core = core  # a crash leaves a core file in the home, for gdb
        self.binary = binary
        self.args = list(args)
        self.env = env
        self.work = work
        self.name = name
        self.process = None

    def start(self):
        self.stdout = open(os.path.join(self.work, f"{self.name}.stdout"), "w")
        self.stderr_path = os.path.join(self.work, f"{self.name}.stderr")
        self.stderr = open(self.stderr_path, "w")
        def allow_core():
            import resource
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

        self.process = subprocess.Popen([self.binary] + self.args, env=self.env, stdout=self.stdout, stderr=self.stderr,
                                        cwd=self.env["HOME"], preexec_fn=allow_core if self.core else None)
        log(f"quorvel-hub pid {self.process.pid}")

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()


# --- accessibility ---------------------------------------------------------------


def role_name(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def node_name(acc):
    try:
        return acc.name or ""
    except Exception:
        return ""


def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def is_showing(acc):
    try:
        states = acc.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def walk(acc, depth=0, max_depth=60, only_showing=True):
    """Every node under acc (acc included), depth first; hidden subtrees are skipped."""
    if acc is None or depth > max_depth:
        return
    if only_showing and depth > 1 and not is_showing(acc):
        return
    yield acc
    for child in children(acc):
        yield from walk(child, depth + 1, max_depth, only_showing)


def find_app(name="Quorvel Hub", timeout=30, pid=None):
    """The accessible application of that name (and process, when given)."""

    def look():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in reversed(children(desktop)):
            if node_name(app) != name:
                continue
            try:
                if pid is not None and app.get_process_id() != pid:
                    continue
            except Exception:
                continue
            return app
        return None

    return wait_for(f"the accessible application {name}", look, timeout=timeout)


def windows(app):
    return [w for w in children(app) if is_showing(w)]


def extents(acc):
    c = acc.queryComponent()
    e = c.getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def texts_of(acc):
    """Name, description and text contents, for the searches by text."""
    out = [node_name(acc)]
    try:
        out.append(acc.description or "")
    except Exception:
        pass
    try:
        t = acc.queryText()
        out.append(t.getText(0, t.characterCount))
    except Exception:
        pass
    return [s for s in out if s]


def find_all(root, role=None, name=None, name_re=None, text=None, only_showing=True, role_not=None):
    found = []
    for node in walk(root, only_showing=only_showing):
        if role is not None and role_name(node) != role:
            continue
        if role_not is not None and role_name(node) == role_not:
            continue
        n = node_name(node)
        if name is not None and n != name:
            continue
        if name_re is not None and not re.search(name_re, n):
            continue
        if text is not None and not any(text in s for s in texts_of(node)):
            continue
        found.append(node)
    return found


def find(root, what="", timeout=30, **criteria):
    def look():
        found = find_all(root, **criteria)
        return found[0] if found else None

    return wait_for(what or f"a control {criteria}", look, timeout=timeout)


def dump_tree(root, out=None, max_depth=40):
    lines = []

    def rec(acc, depth):
        if depth > max_depth:
            return
        try:
            x, y, w, h = extents(acc)
            box = f"{x},{y} {w}x{h}"
        except Exception:
            box = "-"
        extra = [s for s in texts_of(acc)[1:]]
        lines.append("  " * depth + f"[{role_name(acc)}] {node_name(acc)!r} {box}" + (f" {extra!r}" if extra else ""))
        for c in children(acc):
            if is_showing(c):
                rec(c, depth + 1)

    rec(root, 0)
    text = "\n".join(lines)
    if out:
        with open(out, "w") as f:
            f.write(text + "\n")
    return text


def is_checked(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_CHECKED)
    except Exception:
        return False


def gone(acc):
    """Whether the control has left the accessible tree (its widget deleted)."""
    try:
        acc.getRole()
        return False
    except Exception:
        return True


def press(acc):
    """Presses a control through its accessible action, else clicks its centre.

    A control whose action closes its page (a "Back") can be deleted before
    the action's answer comes back, and the call then fails with "No such
    object path": it is not clicked as well, since there is nothing left to
    click. Whether the press did its work is for the step's next wait to
    tell."""
    try:
        action = acc.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("Press", "press", "click", "SetFocus") and action.getName(i) != "SetFocus":
                action.doAction(i)
                return
    except Exception:
        if gone(acc):
            log("the pressed control left the accessible tree with its action")
            return
    click(acc)


def steady_extents(acc, hold=0.35, timeout=10.0):
    """The control's extents once they have held still for `hold` seconds: a
    dialog that grows to fit new content moves its controls for a moment, and
    a click read from the first extents can land beside the control. A control
    that keeps moving is clicked where it is at `timeout`."""
    last = extents(acc)
    since = time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = extents(acc)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= hold:
            break
    return last


def click(acc, button=1, dx=None, dy=None):
    x, y, w, h = steady_extents(acc)
    click_at(x + (w // 2 if dx is None else dx), y + (h // 2 if dy is None else dy), button)


def pointer_at():
    r = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True, timeout=30)
    values = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
    return int(values.get("X", -1)), int(values.get("Y", -1))


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True, timeout=30)


def type_text(text):
    xdotool("type", "--delay", "20", text)


def key(*names):
    xdotool("key", *names)


def md5_base64(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return base64.b64encode(digest.digest()).decode()


def write_glb(path):
    """A small binary glTF 2.0 file: one triangle in one mesh."""
    positions = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    document = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
        "buffers": [{"byteLength": len(positions)}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(positions)}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [0, 0, 0], "max": [1, 1, 0]}],
    }
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    binary = positions + b"\0" * (-len(positions) % 4)
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(binary), 0x004E4942) + binary
    with open(path, "wb") as f:
        f.write(struct.pack("<III", 0x46546C67, 2, 12 + len(chunks)) + chunks)


def screenshot(path):
    """The whole screen into a PNG; ImageMagick's grab now and then fails
    while windows change, so it is tried again."""
    for attempt in range(5):
        r = subprocess.run(["import", "-window", "root", path], capture_output=True, text=True, timeout=60)
        if r.returncode == 0:
            return path
        time.sleep(0.3)
    raise RoadFailure(f"import could not take a screenshot: {r.stderr.strip()}")


def decode_qr(path):
    """The text of the QR code in a picture, by ZXing's reader."""
    r = subprocess.run(["ZXingReader", "-format", "QRCode", path], capture_output=True, text=True, timeout=60)
    m = re.search(r'^Text:\s+"(.*)"\s*$', r.stdout, re.M)
    return m.group(1) if m else None


def kill_tree(process):
    if process and process.poll() is None:
        try:
            process.send_signal(signal.SIGTERM)
            process.wait(10)
        except Exception:
            process.kill()


def jwt_shaped(text):
    return re.findall(r"eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}", text)


def stderr_print(message):
    print(message, file=sys.stderr, flush=True)


# --- closing a window as a window manager would ------------------------------

def close_window(window_id):
    """Sends WM_DELETE_WINDOW to a top-level window (what a title bar's close
    button does); Xvfb runs no window manager that could do it."""
    import ctypes
    import ctypes.util

    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RoadFailure("cannot open the X display")
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window_id
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.l[1] = 0  # CurrentTime
        x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def visible_windows_of(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True,
                       timeout=30)
    return [int(w) for w in r.stdout.split()]


def window_box(window_id):
    """(x, y, width, height) of an X window on the screen, or None."""
    r = subprocess.run(["xdotool", "getwindowgeometry", str(window_id)], capture_output=True, text=True, timeout=30)
    at = re.search(r"Position:\s+(-?\d+),(-?\d+)", r.stdout)
    size = re.search(r"Geometry:\s+(\d+)x(\d+)", r.stdout)
    if not at or not size:
        return None
    return int(at.group(1)), int(at.group(2)), int(size.group(1)), int(size.group(2))


def popup_boxes(pid, main_box):
    """The boxes of a process's visible windows other than its main window:
    Qt leaves popups (menus) out of the accessible tree, so they are found
    as X windows and clicked where they are."""
    boxes = [window_box(w) for w in visible_windows_of(pid)]
    return [b for b in boxes if b and b != tuple(main_box) and b[2] < main_box[2]]


def click_at(x, y, button=1):
    # "mousemove --sync" waits for a motion that never comes when the
    # pointer is there already.
    if pointer_at() != (x, y):
        xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("click", str(button))
