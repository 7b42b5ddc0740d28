#!/usr/bin/python3
"""The main road of Quorvel Hub, played in the real program under Xvfb (or on
the user's display with --demo) against the local service and the stand-in
Blender: sign in by QR code, the scene list, a download, the add-on install,
opening the scene in Blender, a save, takes and renders, a render order, an
export, a new asset, closing Blender, signing out and a second creator.

    main_road.py --build build/test --out build/e2e [--demo] [--road blender-outlives]

The road "blender-outlives" goes as far as the scene open in Blender, then
closes the app's window: Blender keeps running and writing its log, and a new
start of the app finds the scene folder as it was and the old Blender's
add-on connecting to it again.

Each step has a time limit and leaves NN-<step>.png in the output folder; the
run ends with a contact sheet (contact-sheet.png), road.json (each step's
outcome and wall time) and the checks made after the run. Exit status 0 when
no step failed (a skipped step says why).
"""

import argparse
import json
import os
import re
import shlex
import signal
import sqlite3
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import road_kit as k  # noqa: E402

SCREEN = "1280x800x24"
DEMO_SCENE = "Demo Blender Scene"
DEMO_SCENE_YAML = b'composable_uid: "c-demo-blender-scene"\nversion_uid: "cv-demo-scene-v2"\nversion: "0.0.1"'
DEMO_USER = "firebase-demo-creator"
SECOND_USER = "firebase-second-creator"
MEDIA_LIBRARY_PROBES = [
    r"^Cannot load libcuda\.so\.1$",
    r"pw\.conf .*can't load (default )?config client\.conf: No such file or directory$",
]


class Road:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.out = os.path.abspath(args.out)
        self.home = k.Home(os.path.join(self.out, "home"))
        self.results = []
        self.shots = []
        self.leaks = []
        self.notes = []
        self.shot_index = 0
        self.app = None
        self.service = None
        self.blender_pid = None
        self.signed_out_at = None
        self.first_login = None
        self.ordered_render_id = None
        self.render_stages = []
        self.new_render = None
        self.env = None
        self.blender_run = None

    # --- plumbing -----------------------------------------------------------

    def binary(self, *parts):
        path = os.path.join(self.build, *parts)
        if not os.access(path, os.X_OK):
            raise k.RoadFailure(f"{path} is missing: build the e2e_road target first")
        return path

    def pause(self):
        if self.args.demo:
            time.sleep(1.5)

    def shot(self, step_number, name, caption):
        self.shot_index += 1
        time.sleep(0.4)  # lets a dialog's or drawer's animation end
        path = os.path.join(self.out, f"{step_number:02d}-{name}.png")
        k.screenshot(path)
        self.shots.append((os.path.basename(path), caption))
        if self.args.trees:
            with open(path[:-4] + ".tree.txt", "w") as f:
                for w in k.children(self.acc):
                    f.write(k.dump_tree(w) + "\n")
        self.check_accessible_texts(name)
        return path

    def check_accessible_texts(self, where):
        """No token, login token or URL signature in any accessible text."""
        if self.acc is None:
            return
        for window in k.children(self.acc):
            for node in k.walk(window):
                for text in k.texts_of(node):
                    problems = []
                    if k.jwt_shaped(text):
                        problems.append("a JWT")
                    if re.search(r"(?i)(signature=|key-pair-id=|policy=)", text):
                        problems.append("a URL signature")
                    if "qlogin:" in text:
                        problems.append("a login token")
                    if problems:
                        self.leaks.append(f"{where}: {', '.join(problems)} in [{k.role_name(node)}] {text[:80]!r}")

    @property
    def acc(self):
        return getattr(self, "_acc", None)

    def main_window(self, timeout=30):
        def look():
            for w in k.windows(self.acc):
                if k.find_all(w, role="check box", name="Scenes"):
                    return w
            return None

        return k.wait_for("the main window", look, timeout=timeout)

    def sign_in_window(self, timeout=30):
        def look():
            for w in k.windows(self.acc):
                if k.find_all(w, name="qr code"):
                    return w
            return None

        return k.wait_for("the sign-in window", look, timeout=timeout)

    def labels(self, root):
        return [k.node_name(n) for n in k.find_all(root, role="label")]

    def requests(self):
        return self.service.requests()

    def blender_log(self):
        path = os.path.join(self.out, "blender.log")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def tab(self, name):
        w = self.main_window()
        k.click(k.find(w, f"the {name} tab", role="check box", name=name))
        return w

    # --- set-up -------------------------------------------------------------

    def start(self):
        os.makedirs(self.out, exist_ok=True)
        for f in os.listdir(self.out):
            if f.endswith((".png", ".tree.txt")) or f in ("blender.log", "road.json", "app.stderr", "app.stdout"):
                os.remove(os.path.join(self.out, f))
        self.home.create()
        stream = k.make_hls_stream(os.path.join(self.out, "stream"))
        self.service = k.Service(self.binary("tools", "local-service", "quorvel-local-service"), self.out, stream)
        self.service.start()
        bindir = os.path.join(self.out, "bin")
        os.makedirs(bindir, exist_ok=True)
        link = os.path.join(bindir, "blender")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.binary("tools", "fake-blender", "quorvel-fake-blender"), link)
        env = {name: value for name, value in os.environ.items()
               if name in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "LANG", "LC_ALL", "TZ")
               + k.SANITIZER_VARIABLES}
        env.update(self.home.environment())
        url = self.service.url
        env.update({
            "PATH": bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "QUORVEL_SERVICE_URL": url,
            "QUORVEL_REALTIME_URL": url,
            "QUORVEL_ADDON_REPOSITORY_URL": url + "/addons",
            "FIREBASE_AUTH_EMULATOR_HOST": url[len("http://"):],
            "QUORVEL_CRASH_REPORT_DSN": f"http://00000000000000000000000000000000@127.0.0.1:{self.service.port}/0",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QPA_PLATFORM": "xcb",
            "QT_QPA_PLATFORMTHEME": "",
            # The stand-in Blender: its log, the add-ons it has installed, and
            # what it must receive while the scene is open.
            "FAKE_BLENDER_LOG": os.path.join(self.out, "blender.log"),
            "FAKE_BLENDER_STATE": os.path.join(self.home.config, "fake-blender-state.json"),
            "FAKE_BLENDER_SAVE_TOUCH": "1",
            "FAKE_BLENDER_EXPECT_PUSHES": "Creating Delta,Moving Files,Updating",
        })
        if self.args.road == "blender-outlives":
            # Blender waits for an app that quits and starts again; it is
            # never asked to save on this road.
            env["FAKE_BLENDER_PATIENCE"] = "120"
            del env["FAKE_BLENDER_EXPECT_PUSHES"]
        self.env = env
        self.app = k.App(self.binary("src", "app", "quorvel-hub"), env, self.out, core=self.args.core)
        self.app.start()
        self._acc = k.find_app(timeout=60, pid=self.app.process.pid)

    def stop(self):
        if self.blender_pid:
            try:
                os.kill(self.blender_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.app:
            self.app.stop()
        if self.service:
            self.service.stop()

    # --- the steps ------------------------------------------------------------

    def step_sign_in(self, n):
        """Landing, the QR window, the code decoded from the screen, the phone's
        confirmation, the main window with the demo creator."""
        w = self.sign_in_window(timeout=60)
        # The landing page's window takes the sign-in window's shape.
        k.wait_for("the sign-in window's 478 x 296", lambda: k.extents(w)[2:] == (478, 296), timeout=20)
        time.sleep(0.5)  # the code's fade-in
        path = os.path.join(self.out, "qr.png")
        token = k.wait_for("a QR code on the screen", lambda: k.decode_qr(k.screenshot(path)), timeout=20)
        os.replace(path, os.path.join(self.out, f"{n:02d}-sign-in.png"))
        self.shots.append((f"{n:02d}-sign-in.png", "the QR sign-in window, 478 x 296 (the code read from it)"))
        self.check_accessible_texts("sign-in")
        self.first_login = token
        self.pause()
        self.service.hook("confirm-login", {"token": token})
        main = self.main_window(timeout=30)
        k.find(main, "the demo creator's name", role="push button", name="Demo Creator")
        k.wait_for("the main window's 1152 x 720", lambda: k.extents(main)[2:] == (1152, 720), timeout=20)
        self.shot(n, "main-window", "the main window, 1152 x 720, with the demo creator")

    def step_scene_list(self, n):
        main = self.main_window()
        names = k.wait_for("the demo scenes", lambda: (lambda found: found if DEMO_SCENE in found else None)(
            [k.node_name(i) for i in k.find_all(main, role="list item")]))
        for expected in ("Building Scene", "Failed Scene"):
            if expected not in names:
                raise k.RoadFailure(f"{expected!r} is not listed: {names}")
        self.shot(n, "scene-list", f"the scene list: {', '.join(names)}")
        self.pause()
        k.click(k.find(main, role="list item", name=DEMO_SCENE))
        k.find(main, "the scene detail's title", role="label", name=DEMO_SCENE)
        k.find(main, "the Download button", role="push button", name="Download")
        self.shot(n, "scene-detail", "the scene detail of the Blender scene, not downloaded")

    def close_dialog(self):
        """A tap on a dialog's barrier closes it."""
        barrier = k.find(self.acc, "the dialog's barrier", name="Dismiss", role="filler")
        x, y, width, height = k.extents(barrier)
        k.click_at(x + 8, y + height - 8)
        k.wait_for("the dialog to close", lambda: not k.find_all(self.acc, name="Dismiss", role="filler"))

    def step_dialogs(self, n):
        """On the way: the credits dialog and the workspace dialog."""
        main = self.main_window()
        k.press(k.find(main, "the credits indicator", role="push button", name="120"))
        k.find(self.acc, "the credits dialog", name="Dismiss", role="filler")
        self.shot(n, "credits", "the credits dialog of the demo creator")
        self.close_dialog()
        k.press(k.find(main, "the workspace selector", role="push button", name="Default Workspace"))
        k.find(self.acc, "the workspace dialog", name="Dismiss", role="filler")
        k.find(self.acc, "the demo workspace", name="Demo Studio")
        self.shot(n, "workspaces", "the workspace dialog with Demo Studio")
        self.close_dialog()

    def step_download(self, n):
        main = self.main_window()
        self.service.hook("throttle", {"path": "/_files/scene-100-*", "bytes_per_second": 12000})
        k.press(k.find(main, role="push button", name="Download"))
        progress = k.find(main, "the download's progress", role="label", name_re=r"^\d+(\.\d+)?%$", timeout=20)
        percent = k.node_name(progress)
        self.shot(n, "download-progress", f"the download mid-way ({percent} shown)")
        self.service.hook("throttle", {"path": "/_files/scene-100-*", "bytes_per_second": 0})
        k.find(main, "the Open button", role="push button", name="Open", timeout=90)
        folder = os.path.join(self.home.documents, "Quorvel", "Scenes", DEMO_SCENE)
        with open(os.path.join(folder, "scene.yaml"), "rb") as f:
            manifest = f.read()
        if manifest != DEMO_SCENE_YAML:
            raise k.RoadFailure(f"scene.yaml is {manifest!r}")
        for part, pattern in (("scene.blend", r"^scene\.blend$"),
                              ("environment_captures", r"^[0-9a-f]{32}\[Quorvel\]\.glb$"),
                              ("light_captures", r"^[0-9a-f]{32}\[Quorvel\]\.hdr$")):
            where = folder if part == "scene.blend" else os.path.join(folder, part)
            if not os.path.isdir(where) or not any(re.match(pattern, f) for f in os.listdir(where)):
                raise k.RoadFailure(f"no {pattern} in {where}")
        self.shot(n, "downloaded", "downloaded and extracted: the Open button")

    def step_addon(self, n):
        main = self.tab("Settings")
        blender = k.find(main, "the Blender row", role="push button", name="Blender Executable")
        path = k.wait_for("the Blender path", lambda: (k.texts_of(blender)[1:] or [None])[0]).split("\n")[0]
        if not path.endswith("/bin/blender"):
            raise k.RoadFailure(f"the Blender row shows {path!r}")
        link = k.find(main, role="push button", name="Link Plugin Version")
        k.wait_for('"Not Installed"', lambda: "Not Installed" in k.texts_of(link))
        k.wait_for("Blender 4.4.3 in the row", lambda: "4.4.3" in " ".join(k.texts_of(blender)))
        self.shot(n, "settings", "Settings: the stand-in Blender 4.4.3, the link add-on not installed")
        index = self.service.call("GET", "/addons/index.json")[1]
        wanted = next(p["version"] for p in index["data"] if p["id"] == "quorvel_link")
        k.press(link)
        auto = k.find(self.acc, '"Auto Install"', role="push button", name="Auto Install")
        self.shot(n, "addon-dialog", "the add-on dialog with Auto Install")
        k.press(auto)
        k.wait_for("the add-on dialog to close", lambda: not k.find_all(self.acc, role="push button", name="Dismiss"),
                   timeout=60)
        k.wait_for(f"the link add-on {wanted}", lambda: wanted in k.texts_of(
            k.find(self.main_window(), role="push button", name="Link Plugin Version", timeout=5)), timeout=60)
        self.shot(n, "addon-installed", f"the link add-on installed, version {wanted} from the index")

    def step_dev_tab(self, n):
        """On the way: the Dev tab, shown to a super-creator only; the service
        makes the demo creator one (a change made elsewhere)."""
        self.service.hook("patch", {"kind": "creator", "id": 1, "diff": {"is_supercreator": True}})
        main = self.main_window()
        dev = k.find(main, "the Dev tab", role="check box", name="Dev", timeout=30)
        k.click(dev)
        time.sleep(1)
        self.shot(n, "dev-tab", "the Dev tab")
        self.service.hook("patch", {"kind": "creator", "id": 1, "diff": {"is_supercreator": False}})
        k.wait_for("the Dev tab to go", lambda: not k.find_all(self.main_window(), role="check box", name="Dev"))

    def scene_detail(self):
        """The Scenes tab on the Blender scene's detail (a tab change may
        have brought the list back)."""
        main = self.tab("Scenes")
        time.sleep(0.5)
        if not k.find_all(main, role="label", name=DEMO_SCENE):
            k.click(k.find(main, "the Blender scene's row", role="list item", name=DEMO_SCENE))
        k.find(main, "the scene detail's title", role="label", name=DEMO_SCENE)
        return main

    def step_open(self, n):
        main = self.scene_detail()
        open_button = k.find(main, "the Open button", role="push button", name="Open")
        k.press(open_button)
        seen = set()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and "Opened" not in seen:
            seen.update(l for l in self.labels(main) if l in ("Opening...", "Opened"))
            seen.update(k.node_name(b) for b in k.find_all(main, role="push button", name="Opening..."))
            time.sleep(0.05)
        if "Opened" not in seen:
            raise k.RoadFailure(f'no "Opened" (seen: {sorted(seen)})')
        if "Opening..." not in seen:
            self.notes.append('step open: "Opening..." lasted too short a time to be read')
        log = k.wait_for("the stand-in Blender's pid", lambda: re.search(r"^pid (\d+)$", self.blender_log(), re.M))
        self.blender_pid = int(log.group(1))
        launch = [l for l in self.blender_log().splitlines() if l.startswith("invocation") and ".blend" in l][-1]
        args = json.loads(re.search(r"argv=(\[.*?\]) cwd=", launch).group(1))
        if len(args) != 2 or not args[1].endswith("/scene.blend"):
            raise k.RoadFailure(f"Blender started with {args}")
        if not re.search(r"QUORVEL_APP_PORT=\d+ QUORVEL_APP_CONNECTION_ID=[0-9a-f-]{36}\b", launch):
            raise k.RoadFailure(f"the launch lacks its variables: {launch}")
        k.wait_for("the link add-on's checks", lambda: "ok take feed" in self.blender_log(), timeout=30)
        connections = k.find(main, "one connection", role="push button", name="Connections 1", timeout=30)
        self.shot(n, "opened", "opened in Blender: one connection in the header")
        k.press(connections)
        drawer = k.find(self.acc, "the connections column", role="label", name="PLUGIN CONNECTIONS")
        del drawer
        main = self.main_window()
        k.wait_for("the scene and its version chip in the column", lambda: len(
            [x for x in self.labels(main) if x in (DEMO_SCENE, "V2")]) >= 3)
        self.shot(n, "connections", "the connections column: the scene and its version chip")
        k.press(k.find(main, role="push button", name="Close"))
        k.wait_for("the connections column to close", lambda: not k.find_all(
            self.main_window(), role="label", name="PLUGIN CONNECTIONS"))

    def step_save(self, n):
        main = self.main_window()
        before = len(self.requests())
        os.kill(self.blender_pid, signal.SIGUSR1)
        seen = []
        shot_taken = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for l in self.labels(main):
                if l in ("Creating Delta", "Moving Files", "Updating", "Capturing project file changes...",
                         "Preparing files for upload...") and l not in seen:
                    seen.append(l)
            if seen and not shot_taken:
                self.shot(n, "saving", f"the save under way: {seen[-1]}")
                shot_taken = True
            if k.find_all(main, role="label", name="V3"):
                break
            time.sleep(0.05)
        else:
            raise k.RoadFailure(f"version 3 never showed (save states seen: {seen})")
        self.shot(n, "saved", f"the new version V3 shown unasked; states seen: {', '.join(seen)}")
        log = self.requests()[before:]
        slot = [e for e in log if e.get("operation") == "CreateUploadSlot"]
        if not slot or slot[0]["body"]["variables"]["upload_slot_in"]["file_class"] != "scene_blend_delta":
            raise k.RoadFailure(f"no scene_blend_delta slot: {slot}")
        checksum = slot[0]["body"]["variables"]["upload_slot_in"]["checksum"]
        uploads = [e for e in log if e["path"].startswith("/_upload/") and "upload" in e]
        if not uploads or uploads[0]["upload"]["file_md5"] != checksum:
            raise k.RoadFailure(f"the upload's MD5 differs from the slot's {checksum}: {uploads}")
        updates = [e for e in log if re.match(r"^/composable-api/v2/composable-versions/\d+/update$", e["path"])]
        if not updates or "delta_update" not in json.dumps(updates[0].get("body")):
            raise k.RoadFailure(f"no version update with a delta: {[e['path'] for e in log]}")
        pushes = re.findall(r'^pushed "(.*)"$', self.blender_log(), re.M)
        for wanted in ("Creating Delta", "Moving Files", "Updating"):
            if wanted not in pushes:
                raise k.RoadFailure(f"the add-on never got {wanted!r}: {pushes}")
        k.wait_for("the new state pushed to the add-on", lambda: re.findall(
            r'^pushed "(.*)"$', self.blender_log(), re.M)[-1] == "Default", timeout=30)

    def step_takes_renders(self, n):
        main = self.main_window()
        takes = k.find(main, role="push button", name="Takes")
        k.press(takes)
        time.sleep(1)
        rows = [k.node_name(r) for r in k.find_all(main, role="list item")] + \
               [t for c in k.find_all(main, role="table cell") for t in k.texts_of(c)]
        self.shot(n, "takes", "the Takes tab")
        takes_shown = bool(rows)
        k.press(k.find(main, role="push button", name="Renders"))
        cards = k.wait_for("the demo renders", lambda: [x for x in (k.texts_of(c) for c in k.find_all(main, role="list item"))
                                                        if x], timeout=30)
        self.shot(n, "renders", "the Renders tab with the demo renders")
        # On the way: the demo video render's stream plays in its detail.
        k.click(k.find(main, "the demo video render", role="list item", name="r-demo-video"))
        k.find(main, "the render detail", role="push button", name="Back")
        time.sleep(3)
        self.shot(n, "video-render", "the demo video render's detail, its stream playing")
        k.press(k.find(main, role="push button", name="Back"))
        k.find(main, "the Renders tab again", role="list item", name="r-demo-video")
        if not takes_shown:
            self.notes.append("step takes-renders: the Takes tab lists no take yet (its screen is a placeholder)")
        return cards

    def scene_run_lines(self):
        """The stand-in Blender's lines of its last run on a scene (the log
        holds every call: probes, installs, scene runs)."""
        runs = re.split(r"(?m)^(?=invocation )", self.blender_log())
        scene = [r for r in runs if r.startswith("invocation ") and ".blend\"]" in r.splitlines()[0]]
        return scene[-1].rstrip("\n").splitlines() if scene else []

    def jobs_count(self, main):
        found = k.find_all(main, role="push button", name_re=r"^Jobs \d+$")
        return int(k.node_name(found[0]).split()[1]) if found else 0

    def step_render_once(self):
        """Moves the ordered render on by one stage (the service leaves it
        queued otherwise, so no stage depends on a timer): the first id the
        service takes is the render ordered here."""
        ids = [self.ordered_render_id] if self.ordered_render_id else range(1000, 1200)
        for render_id in ids:
            status, answer = self.service.call("POST", "/_test/step-render", {"id": render_id})
            if status == 200:
                self.ordered_render_id = render_id
                self.render_stages.append(answer["status"].get("status_type"))
                return answer["status"]
        if self.ordered_render_id:
            return None  # done: no longer on its way
        raise k.RoadFailure("the service has no ordered render on its way")

    def card_pixels(self, box):
        """The pixels of a box of the screen, to tell two paintings apart."""
        x, y, width, height = box
        path = os.path.join(self.out, "card.png")
        k.screenshot(path)
        data = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "rgb:-"],
                              check=True, capture_output=True, timeout=60).stdout
        os.remove(path)
        return data

    def jobs_list(self):
        """The cloud jobs column's list (its rows are the painted cards)."""
        return k.find(self.main_window(), "the cloud jobs list", role="list", name="Cloud Jobs")

    def job_cards(self):
        """The cards of the cloud jobs column while it is open, named as they read."""
        lists = k.find_all(self.main_window(), role="list", name="Cloud Jobs")
        return [c for c in k.children(lists[0]) if k.is_showing(c)] if lists else []

    def step_render(self, n):
        main = self.main_window()
        k.press(k.find(main, role="push button", name="Takes"))
        row = k.find(main, "the video take's row", role="list item", name="Take 2")
        x, y, width, height = k.extents(row)
        # The row's painted "Render" cell sits at its end.
        k.click_at(x + width - 88, y + height // 2)
        dialog = k.find(self.acc, "the render dialog", role="filler", name="Dismiss")
        k.find(dialog, "the dialog's title", role="label", name="Create Render")
        estimate = k.find(dialog, "the estimate", role="label", name_re=r"^\d+$")
        credits = int(k.node_name(estimate))
        self.shot(n, "render-dialog", f"the render dialog: a 720p single-pass video, estimated at {credits} credits")
        jobs_before = self.jobs_count(main)
        k.press(k.find(dialog, "the dialog's Render button", role="push button", name="Render"))
        k.wait_for("the jobs count to rise", lambda: self.jobs_count(self.main_window()) > jobs_before)
        k.wait_for("the credits to drop", lambda: k.find_all(self.main_window(), role="push button",
                                                            name=str(120 - credits)))
        self.shot(n, "render-ordered", f"ordered: {jobs_before + 1} jobs, {120 - credits} credits left")
        k.press(k.find(main, role="push button", name_re=r"^Jobs \d+$"))
        k.wait_for("the new job's card", self.job_cards)
        # Nothing steps the render before this: a card that reads otherwise
        # later is the new one (another render's card may read the same frames).
        before_steps = {" | ".join(k.texts_of(c)) for c in self.job_cards()}
        frames_shots = []
        painted = None
        for _ in range(12):
            status = self.step_render_once()
            if status is None:
                break
            if status.get("status_type") == "RenderingRenderStatus" and len(frames_shots) < 2:
                frames = f"{status['rendered_frames']}/{status['total_frames']} Frames"
                # The card reads its frames; the list's box is what is shot.
                k.wait_for(f"the new card to read {frames}", lambda: [
                    c for c in self.job_cards() if " | ".join(k.texts_of(c)) not in before_steps
                    and any(frames in t for t in k.texts_of(c))], timeout=20)
                box = k.extents(self.jobs_list())
                k.wait_for(f"the card to show {frames}", lambda: self.card_pixels(box) != painted, timeout=20)
                time.sleep(0.5)
                painted = self.card_pixels(box)
                frames_shots.append(frames)
                self.shot(n, f"jobs-{len(frames_shots)}", f"the jobs column: the new card at {frames}")
        else:
            raise k.RoadFailure(f"the render never completed: {self.render_stages}")
        if len(frames_shots) < 2:
            raise k.RoadFailure(f"the render showed fewer than two frame counts: {frames_shots}")
        # The header's count tells the card left.
        k.wait_for("the finished job's card to leave", lambda: self.jobs_count(self.main_window()) == jobs_before,
                   timeout=30)
        self.shot(n, "jobs-done", "the jobs column without the finished render's card")
        k.press(k.find(self.main_window(), role="push button", name="Close"))
        k.wait_for("the jobs column to close", lambda: not k.find_all(self.main_window(), role="label",
                                                                       name="CLOUD JOBS"))
        main = self.main_window()
        k.press(k.find(main, role="push button", name="Renders"))
        listed = k.wait_for("the new render in the Renders tab", lambda: [
            k.node_name(c) for c in k.find_all(self.main_window(), role="list item")
            if k.node_name(c).startswith("r-") and not k.node_name(c).startswith("r-demo-")], timeout=30)
        self.new_render = listed[0]
        self.shot(n, "render-listed", f"the Renders tab lists the new render {self.new_render}")

    def set_text(self, field, text):
        """Types into a text field: through its accessible editable text, else
        with the keyboard after a click into it."""
        try:
            field.queryEditableText().setTextContents(text)
        except Exception:
            pass
        if text not in " ".join(k.texts_of(field)):
            k.click(field)
            k.key("ctrl+a")
            k.type_text(text)
        k.wait_for(f"{text!r} in the field", lambda: text in " ".join(k.texts_of(field)), timeout=15)

    def file_dialog(self, title, path):
        """Qt's own file dialog (no platform theme): the path typed into its
        name field, then its accept button."""
        dialog = k.wait_for(f"the file dialog {title!r}", lambda: next(
            (w for w in k.windows(self.acc) if k.node_name(w) == title), None), timeout=30)
        field = k.find(dialog, "the dialog's name field", role="text")
        self.set_text(field, path)
        return dialog

    def accept_file_dialog(self, dialog, title, button):
        k.press(k.find(dialog, f"the dialog's {button} button", role="push button", name=button))
        k.wait_for(f"the file dialog {title!r} to close",
                   lambda: not any(k.node_name(w) == title for w in k.windows(self.acc)), timeout=30)

    def step_export(self, n):
        main = self.main_window()
        row = k.find(main, "the new render's row", role="list item", name=self.new_render)
        x, y, width, height = k.extents(row)
        # The card's painted "Export" button: 84 x 32, 16 from the card's
        # right end, on the middle of its 90 px.
        k.click_at(x + width - 16 - 42, y + 45)
        dialog = k.find(self.acc, "the export dialog", role="filler", name="Dismiss")
        k.find(dialog, "the dialog's title", role="label", name="Export Render")
        kind = k.find(dialog, "the Video kind", role="check box", name="Video", timeout=30)
        kinds = [k.node_name(b) for b in k.find_all(dialog, role="check box")]
        k.press(kind)
        k.wait_for("the Video kind ticked", lambda: k.is_checked(kind), timeout=15)
        self.shot(n, "export-dialog", f"the export dialog: kinds {', '.join(kinds)}; Video ticked")
        folder = os.path.join(self.home.root, "Exports")
        os.makedirs(folder, exist_ok=True)
        # Slow the file down so that "Downloading..." stays in sight.
        self.service.hook("throttle", {"path": "/_files/render-401-video.mp4*", "bytes_per_second": 400})
        before = len(self.requests())
        k.press(k.find(dialog, "the dialog's Export button", role="push button", name="Export"))
        title = "Choose a location to export capture files."
        picker = self.file_dialog(title, folder)
        self.accept_file_dialog(picker, title, "Choose")
        k.find(self.main_window(), '"Downloading..."', role="label", name="Downloading...", timeout=30)
        self.shot(n, "export-downloading", 'the export under way: "Downloading..."')
        self.service.hook("throttle", {"path": "/_files/render-401-video.mp4*", "bytes_per_second": 0})
        k.wait_for("the export dialog to close", lambda: not k.find_all(
            self.main_window(), role="label", name="Export Render"), timeout=60)
        exported = k.wait_for("the exported file", lambda: [f for f in os.listdir(folder) if not f.startswith(".")],
                              timeout=15)
        if len(exported) != 1:
            raise k.RoadFailure(f"the export folder holds {exported}")
        if not re.match(r"^" + re.escape(DEMO_SCENE) + r"_take \d+_render v\d+-[^/]+\.mp4$", exported[0]):
            raise k.RoadFailure(f"the exported file is named {exported[0]!r}")
        fetched = [e["path"].split("?")[0][len("/_files/"):] for e in self.requests()[before:]
                   if e["path"].startswith("/_files/")]
        if len(fetched) != 1:
            raise k.RoadFailure(f"the export fetched {fetched}")
        # The service's checksum of a file is the MD5 of what it keeps.
        served = os.path.join(self.out, "service-data", "files", fetched[0])
        if k.md5_base64(os.path.join(folder, exported[0])) != k.md5_base64(served):
            raise k.RoadFailure(f"{exported[0]!r} differs from the service's {fetched[0]}")
        self.shot(n, "exported", f"the export done and closed: {exported[0]}, the service's {fetched[0]} byte for byte")

    def step_asset(self, n):
        main = self.tab("My Uploads")
        k.find(main, "the My Uploads title", role="label", name="My Uploads")
        files = os.path.join(self.home.root, "Models")
        os.makedirs(files, exist_ok=True)
        glb = os.path.join(files, "road-statue.glb")
        k.write_glb(glb)
        png = os.path.join(files, "road-statue.png")
        subprocess.run(["convert", "-size", "256x256", "gradient:#2f6fd0-#d04f2f", png], check=True, timeout=60)
        # The service's builds hold until the card has been seen building.
        self.service.hook("builds", {"paused": True})
        before = len(self.requests())
        k.press(k.find(main, '"New Asset"', role="push button", name="New Asset"))
        k.find(self.acc, "the new-asset page", role="label", name="New Asset", timeout=30)
        self.shot(n, "new-asset", "the new-asset page")
        k.click(k.find(self.main_window(), "the models drop zone", name="Models", role_not="label"))
        title = "Choose a 3D model to upload"
        picker = self.file_dialog(title, glb)
        self.accept_file_dialog(picker, title, "Open")
        main = self.main_window()
        k.find(main, '"Upload Complete"', role="label", name="Upload Complete", timeout=60)
        if not k.find_all(main, name="Images", role_not="label"):
            k.press(k.find(main, "the thumbnail switch", role="check box", name="Add Thumbnail"))
        k.click(k.find(main, "the images drop zone", name="Images", role_not="label"))
        title = "Choose a thumbnail to upload"
        picker = self.file_dialog(title, png)
        self.accept_file_dialog(picker, title, "Open")
        main = self.main_window()
        self.set_text(k.find(main, "the name field", role="text", name="Name"), "Road Statue")
        self.set_text(k.find(main, "the description field", name="Description", role_not="label"),
                      "A statue uploaded on the main road")
        create = k.find(main, '"Create Asset"', role="push button", name="Create Asset")
        k.wait_for("the thumbnail's upload", lambda: len([e for e in self.requests()[before:]
                                                          if e["path"].startswith("/_upload/")]) >= 2, timeout=60)
        self.shot(n, "asset-filled", "the new asset: the glb uploaded, the thumbnail, a name and a description")
        k.press(create)
        k.wait_for("the new-asset page to close", lambda: not k.find_all(
            self.main_window(), role="label", name="Upload Complete"), timeout=60)
        # The grid's cards are painted rows: the new one is told by its name,
        # its state by its description and its pixels while the service holds
        # the build.
        card = k.find(self.main_window(), "the new card", role="list item", name="Road Statue", timeout=60)
        k.wait_for("the new card to read Building", lambda: "Building" in k.texts_of(self.asset_card("Road Statue")),
                   timeout=30)
        box = k.extents(card)
        time.sleep(1)
        building = self.card_pixels(box)
        self.shot(n, "asset-building", "My Uploads: the new card building (its ring)")
        log = self.requests()[before:]
        created = [e for e in log if e.get("operation") == "CreateComposable"]
        if len(created) != 1:
            raise k.RoadFailure(f"{len(created)} CreateComposable requests")
        asset = created[0]["body"]["variables"]["composable_in"]["composable_type_in"]["asset_type"]
        slots = [e for e in log if e.get("operation") == "CreateUploadSlot"]
        if not asset.get("gltf_src_upload_slot_uid") or not asset.get("thumbnail_upload_slot_uid"):
            raise k.RoadFailure(f"CreateComposable lacks the glb or the thumbnail slot: {asset}")
        if not re.match(r"^#?[0-9A-Fa-f]{6,8}$", str(asset.get("background_hex") or "")):
            raise k.RoadFailure(f"CreateComposable lacks the colour: {asset}")
        if len(slots) < 2:
            raise k.RoadFailure(f"{len(slots)} upload slots before the creation")
        self.service.hook("builds", {"paused": False, "step_ms": 300})
        k.wait_for("the new card to change", lambda: self.card_pixels(box) != building, timeout=30)
        # Five stages of 300 ms, each pushed: the last painting stays.
        stable = k.wait_for("the new card to settle", lambda: (lambda a: (time.sleep(1.5), a == self.card_pixels(box))[1]
                            and a)(self.card_pixels(box)), timeout=30)
        k.wait_for("the ring gone", lambda: self.ring_gone(box, building), timeout=5)
        k.wait_for("the new card to read built", lambda: "Building" not in k.texts_of(self.asset_card("Road Statue")),
                   timeout=30)
        del stable
        self.shot(n, "asset-ready", f"My Uploads: the new card ready (colour {asset['background_hex']})")

    def asset_card(self, name):
        """The My Uploads tile of that name, as its list reads it."""
        return k.find(self.main_window(), f"the tile {name!r}", role="list item", name=name)

    def ring_gone(self, box, building):
        """The building ring sits in the tile's lower right corner: its
        pixels there differ once the build is done."""
        x, y, width, height = box
        corner = (x + width - 48, y + 178, 40, 40)
        return self.card_pixels(corner) != self.card_pixels_of(building, box, corner)

    def card_pixels_of(self, data, box, corner):
        x, y, width, _ = box
        cx, cy, cw, ch = corner
        rows = [data[((cy - y + r) * width + (cx - x)) * 3:((cy - y + r) * width + (cx - x) + cw) * 3]
                for r in range(ch)]
        return b"".join(rows)

    def step_close_blender(self, n):
        main = self.scene_detail()
        os.kill(self.blender_pid, signal.SIGTERM)
        def scene_run_end():
            run = self.scene_run_lines()
            m = re.match(r"^(\d+) checks ok, (\d+) failed$", run[-1]) if run else None
            return m and (int(m.group(1)), int(m.group(2)))

        ok, failed = k.wait_for("the end of the scene's Blender run", scene_run_end, timeout=30)
        if failed or ok == 0:
            fails = [l for l in self.scene_run_lines() if l.startswith("FAIL")]
            raise k.RoadFailure(f"the stand-in Blender counted {ok} checks ok, {failed} failed: {fails}")
        self.blender_pid = None
        k.find(main, "the Open button", role="push button", name="Open", timeout=30)
        self.shot(n, "blender-closed", f"Blender closed ({ok} checks ok, 0 failed): Open is back")

    def scene_folder_files(self):
        """Every file of the scene folder with its size and MD5."""
        folder = os.path.join(self.home.documents, "Quorvel", "Scenes", DEMO_SCENE)
        files = {}
        for base, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(base, name)
                files[os.path.relpath(path, folder)] = (os.path.getsize(path), k.md5_base64(path))
        return files

    def run_log_of(self, pid):
        """The log the app keeps of the Blender run with this pid: its output
        goes straight there, and it starts with the stand-in's "pid N"."""
        for path in self.home.files():
            if re.match(r"^[0-9a-f-]{36}\.txt$", os.path.basename(path)):
                with open(path, errors="replace") as f:
                    if f.readline().strip() == f"pid {pid}":
                        return path
        return None

    def step_app_closes(self, n):
        """The user closes the app's window while the scene is open in Blender."""
        run_log = k.wait_for("the Blender run's log", lambda: self.run_log_of(self.blender_pid))
        if os.path.basename(os.path.dirname(run_log)) != "logs":
            raise k.RoadFailure(f"the run's log is not in the logs folder: {run_log}")
        self.blender_run = {"log": run_log, "files": self.scene_folder_files()}
        problems = self.close_app()
        if problems:
            raise k.RoadFailure("; ".join(problems))
        self._acc = None
        try:
            os.kill(self.blender_pid, 0)
        except ProcessLookupError:
            raise k.RoadFailure("Blender ended with the app")
        with open(f"/proc/{self.blender_pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        if state in ("Z", "X"):
            raise k.RoadFailure(f"Blender's process is {state} once the app has gone")
        self.blender_run["size"] = os.path.getsize(run_log)
        self.blender_run["lines"] = open(run_log, errors="replace").read().count("\n")

    def step_app_again(self, n):
        """A new start of the app: the scene as it was, and the Blender that the
        last run opened connects to it again and goes on writing its log."""
        self.app = k.App(self.binary("src", "app", "quorvel-hub"), self.env, self.out, name="app-again",
                         core=self.args.core)
        self.app.start()
        self._acc = k.find_app(timeout=60, pid=self.app.process.pid)
        main = self.main_window(timeout=60)
        k.find(main, "the demo creator's name", role="push button", name="Demo Creator", timeout=30)
        files = self.scene_folder_files()
        if files != self.blender_run["files"]:
            changed = sorted(set(files.items()) ^ set(self.blender_run["files"].items()))
            raise k.RoadFailure(f"the scene folder changed across the restart: {changed}")
        run_log = self.blender_run["log"]

        def since_close():
            with open(run_log, errors="replace") as f:
                return f.read()[self.blender_run["size"]:]

        k.wait_for("the old Blender's add-on connecting again",
                   lambda: re.search(r"^ok connection again$", since_close(), re.M), timeout=60)
        k.wait_for("its heartbeats accepted again", lambda: re.search(r"^ok heartbeat \d+$", since_close(), re.M),
                   timeout=30)
        failed = re.findall(r"^FAIL .*$", since_close(), re.M)
        if failed:
            raise k.RoadFailure(f"the add-on failed checks after the restart: {failed}")
        k.find(main, "one connection in the header", role="push button", name="Connections 1", timeout=30)
        self.shot(n, "app-again", "the app started again: the old Blender's add-on connected (Connections 1)")
        try:
            os.kill(self.blender_pid, 0)
        except ProcessLookupError:
            raise k.RoadFailure("Blender ended after the restart")

    def step_sign_out(self, n):
        main = self.main_window()
        k.click(k.find(main, role="push button", name="Demo Creator"))
        # The account menu holds one entry, "Logout" (a popup: not in the tree).
        menu = k.wait_for("the account menu", lambda: k.popup_boxes(self.app.process.pid, k.extents(main)))
        self.shot(n, "account-menu", "the account menu with Logout")
        self.signed_out_at = len(self.requests())
        x, y, width, height = menu[0]
        k.click_at(x + width // 2, y + height // 2)
        w = self.sign_in_window(timeout=30)
        time.sleep(0.5)
        token = k.wait_for("a new QR code", lambda: (lambda t: t if t and t != self.first_login else None)(
            k.decode_qr(k.screenshot(os.path.join(self.out, "qr.png")))), timeout=30)
        os.remove(os.path.join(self.out, "qr.png"))
        del w
        self.shot(n, "signed-out", "signed out: the sign-in window with a new code")
        k.wait_for("the cache to be cleared", lambda: not self.cache_rows(), timeout=30)
        problems = self.signed_out_problems()
        if problems:
            raise k.RoadFailure("; ".join(problems))
        self.service.hook("confirm-login", {"token": token, "account": "second"})
        main = self.main_window(timeout=30)
        k.find(main, "the second creator", role="push button", name="Second Creator")
        k.find(main, "the empty scene list", role="label", name="No Scenes Found", timeout=30)
        listed = [k.node_name(i) for i in k.find_all(main, role="list item")]
        if listed:
            raise k.RoadFailure(f"the second creator sees scenes: {listed}")
        header = [k.node_name(b) for b in k.find_all(main, role="push button")]
        if any(re.match(r"^(Jobs|Connections) [1-9]", h) for h in header):
            raise k.RoadFailure(f"the second creator's header shows {header}")
        if "0" not in header:
            raise k.RoadFailure(f"no balance of 0 in the header: {header}")
        self.shot(n, "second-creator", "the second creator: no scenes, jobs, connections or credits")
        leaked = [e["path"] for e in self.requests()[self.signed_out_at:] if e.get("user") == DEMO_USER]
        if leaked:
            raise k.RoadFailure(f"requests after the sign-out with the demo creator's token: {leaked}")
        folder = os.path.join(self.home.documents, "Quorvel", "Scenes", DEMO_SCENE)
        if not os.path.exists(os.path.join(folder, "scene.blend")):
            raise k.RoadFailure("the scene folder went with the sign-out")
        if not os.listdir(os.path.join(self.home.data, "Quorvel Hub", "deps")):
            raise k.RoadFailure("the dependency store went with the sign-out")

    def cache_rows(self):
        rows = {}
        for path in (os.path.join(self.home.data, "Quorvel Hub", "local_cache", "db.sqlite"),
                     os.path.join(self.home.cache, "Quorvel Hub", "graphql_cache", "graphql", "graphql.sqlite")):
            if not os.path.exists(path):
                continue
            db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
            try:
                for (table,) in db.execute("select name from sqlite_master where type='table' and name not like 'sqlite_%'"):
                    count = db.execute(f'select count(*) from "{table}"').fetchone()[0]
                    if count:
                        rows[f"{os.path.basename(path)}:{table}"] = count
            finally:
                db.close()
        return rows

    def signed_out_problems(self):
        problems = []
        rows = self.cache_rows()
        if rows:
            problems.append(f"records left after the sign-out: {rows}")
        prefs_path = os.path.join(self.home.config, "Quorvel Hub", "preferences.json")
        prefs = open(prefs_path).read() if os.path.exists(prefs_path) else ""
        if re.search(r"(?i)workspace|Demo Studio|ws-demo", prefs):
            problems.append("the preferences still name a workspace of the account")
        session_path = os.path.join(self.home.data, "Quorvel Hub", "session", "sign_in_session.json")
        session = json.load(open(session_path)) if os.path.exists(session_path) else {}
        if not session.get("anonymous") or not str(session.get("uid", "")).startswith("anon-"):
            problems.append(f"the stored sign-in is not a new anonymous user: {session.get('uid')!r}")
        return problems

    # --- after the run ------------------------------------------------------

    def after_run_checks(self):
        problems = []
        log = self.requests()
        rest = [e for e in log if re.match(r"^/(composable-api|render-api|creator-api|workspace-api)/", e["path"])]
        ids = {e.get("correlation_id") for e in rest}
        # One correlation id per start of the app.
        starts = 2 if self.args.road == "blender-outlives" else 1
        if not rest or len(ids) > starts or None in ids:
            problems.append(f"REST calls without one correlation id per run: {sorted(map(str, ids))}")
        for path in self.home.files():
            if "graphql_cache" in path or os.path.islink(path) or "/.runtime/" in path or "/.cache/at-spi" in path:
                continue
            try:
                with open(path, "rb") as f:
                    text = f.read(4 * 1024 * 1024).decode("latin-1")
            except OSError:
                continue
            if k.jwt_shaped(text):
                problems.append(f"a JWT-shaped text in {os.path.relpath(path, self.home.root)}")
        problems += self.leaks
        return problems

    def close_app(self):
        windows = k.visible_windows_of(self.app.process.pid)
        if not windows:
            return ["no visible window to close"]
        for w in windows:
            k.close_window(w)
        try:
            code = self.app.process.wait(30)
        except subprocess.TimeoutExpired:
            return ["the app did not exit within 30 s of its window's closing"]
        problems = [] if code == 0 else [f"the app exited {code} when its window closed"]
        lines = self.app.stderr_text().splitlines()
        # The video player's libraries probe the GPU and the sound server
        # straight onto standard error on a machine that has neither; those
        # probes are noted, anything else (a sanitizer report, a crash) fails.
        probes = [l for l in lines if any(re.search(p, l) for p in MEDIA_LIBRARY_PROBES)]
        others = [l for l in lines if l.strip() and l not in probes]
        if probes:
            self.notes.append(f"the app's standard error held {len(probes)} probe lines of the media libraries "
                              f"(no GPU, no sound server): {sorted(set(probes))}")
        if others:
            problems.append("the app's standard error is not empty:\n" + "\n".join(others)[:4000])
        return problems

    def contact_sheet(self):
        pictures = [os.path.join(self.out, f) for f, _ in self.shots if os.path.exists(os.path.join(self.out, f))]
        if not pictures:
            return None
        sheet = os.path.join(self.out, "contact-sheet.png")
        labelled = [arg for p in pictures for arg in ("-label", os.path.basename(p)[:-4], p)]
        subprocess.run(["montage"] + labelled +
            ["-tile", "5x", "-geometry", "320x200+6+6", "-background", "#202024", "-fill", "#e0e0e0",
             "-font", "DejaVu-Sans", "-pointsize", "11", sheet], check=True, timeout=300)
        return sheet

    # --- the road -----------------------------------------------------------

    STEPS = [
        # (number, name, time limit in seconds, method, what it needs)
        (1, "sign-in", 90, "step_sign_in"),
        (2, "scene-list", 45, "step_scene_list"),
        (2, "dialogs", 45, "step_dialogs"),
        (3, "download", 120, "step_download"),
        (4, "add-on", 90, "step_addon"),
        (4, "dev-tab", 45, "step_dev_tab"),
        (5, "open", 60, "step_open"),
        (6, "save", 90, "step_save"),
        (7, "takes-renders", 60, "step_takes_renders"),
        (8, "render", 120, "step_render"),
        (9, "export", 90, "step_export"),
        (10, "asset", 120, "step_asset"),
        (11, "close-blender", 45, "step_close_blender"),
        (12, "sign-out", 120, "step_sign_out"),
    ]

    # The app closed with the scene open in Blender, and started again.
    OUTLIVES_STEPS = [
        (1, "sign-in", 90, "step_sign_in"),
        (2, "scene-list", 45, "step_scene_list"),
        (3, "download", 120, "step_download"),
        (4, "add-on", 90, "step_addon"),
        (5, "open", 60, "step_open"),
        (6, "app-closes", 60, "step_app_closes"),
        (7, "app-again", 90, "step_app_again"),
    ]

    SKIPPED = {}

    def run(self):
        started = time.monotonic()
        failed = False
        try:
            self.start()
        except Exception as e:
            k.log(f"set-up failed: {e}")
            self.results.append({"step": "set-up", "outcome": "failed", "seconds": 0, "reason": str(e)})
            self.stop()
            self.write_report(started, [])
            return 1
        steps = self.OUTLIVES_STEPS if self.args.road == "blender-outlives" else self.STEPS
        for number, name, limit, method in steps:
            if method is None or failed:
                reason = self.SKIPPED.get(name) if method is None else "an earlier step failed"
                self.results.append({"step": name, "number": number, "outcome": "skipped", "seconds": 0,
                                     "reason": reason})
                k.log(f"step {number} {name}: skipped ({reason})")
                continue
            t0 = time.monotonic()
            k.log(f"step {number} {name} ...")
            try:
                getattr(self, method)(number)
                seconds = time.monotonic() - t0
                if seconds > limit:
                    raise k.RoadFailure(f"took {seconds:.1f} s, over its limit of {limit} s")
                self.results.append({"step": name, "number": number, "outcome": "passed",
                                     "seconds": round(seconds, 1)})
                k.log(f"step {number} {name}: passed in {seconds:.1f} s")
            except Exception as e:
                seconds = time.monotonic() - t0
                failed = True
                self.results.append({"step": name, "number": number, "outcome": "failed",
                                     "seconds": round(seconds, 1), "reason": str(e)})
                k.log(f"step {number} {name}: FAILED after {seconds:.1f} s: {e}")
                traceback.print_exc()
                if self.app and not self.app.alive():
                    self.results[-1]["reason"] += f" (the app had ended with status {self.app.process.returncode})"
                try:
                    status, envelopes = self.service.call("GET", "/_test/envelopes")
                    with open(os.path.join(self.out, "crash-reports.json"), "w") as f:
                        json.dump(envelopes if status == 200 else [], f, indent=1)
                    with open(os.path.join(self.out, "requests.json"), "w") as f:
                        json.dump(self.requests(), f, indent=1)
                except Exception:
                    pass
                try:
                    k.screenshot(os.path.join(self.out, f"{number:02d}-{name}-failed.png"))
                    with open(os.path.join(self.out, f"{number:02d}-{name}-failed.tree.txt"), "w") as f:
                        for w in k.children(self.acc):
                            f.write(k.dump_tree(w) + "\n")
                except Exception:
                    pass
            self.pause()
        problems = []
        if not failed:
            problems = self.after_run_checks()
        if self.app and self.app.alive():
            problems += self.close_app() if not failed else []
        self.stop()
        try:
            sheet = self.contact_sheet()
            k.log(f"contact sheet: {sheet}")
        except Exception as e:
            problems.append(f"the contact sheet failed: {e}")
        self.write_report(started, problems)
        for p in problems:
            k.log(f"after the run: {p}")
        return 1 if failed or problems else 0

    def write_report(self, started, problems):
        report = {"steps": self.results, "screenshots": [{"file": f, "shows": c} for f, c in self.shots],
                  "after_run_problems": problems, "notes": self.notes,
                  "seconds": round(time.monotonic() - started, 1)}
        with open(os.path.join(self.out, "road.json"), "w") as f:
            json.dump(report, f, indent=2)
        for r in self.results:
            print(f"  {r.get('number', 0):2d} {r['step']:<14} {r['outcome']:<8} {r['seconds']:6.1f} s"
                  + (f"  ({r['reason']})" if r.get("reason") else ""))
        for note in self.notes:
            print(f"  note: {note}")
        print(f"  whole road: {report['seconds']} s")


def relaunch_inside(args):
    """Runs this script again under its own session bus (for the accessibility
    bus) and, unless the demo has a display, under Xvfb."""
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    runtime = os.path.join(out, "runtime")
    os.makedirs(runtime, exist_ok=True)
    os.chmod(runtime, 0o700)
    inner = [sys.executable, os.path.abspath(__file__), "--inside", "--build", args.build, "--out", args.out,
             "--road", args.road]
    inner += [flag for flag, on in (("--demo", args.demo), ("--trees", args.trees), ("--core", args.core)) if on]
    command = ["dbus-run-session", "--"]
    if not (args.demo and os.environ.get("DISPLAY")):
        # Away from :99, where every other xvfb-run -a starts looking, so
        # runs beside other window tests do not meet on one display.
        first = 200 + os.getpid() % 700
        command += ["xvfb-run", "-a", "-n", str(first), "-s", f"-screen 0 {SCREEN}"]
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime
    k.log("running " + " ".join(shlex.quote(c) for c in command + inner))
    return subprocess.call(command + inner, env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/test", help="the build folder with the app and the tools")
    parser.add_argument("--out", default="build/e2e", help="where the home, the logs and the screenshots go")
    parser.add_argument("--demo", action="store_true", help="pause between steps; use $DISPLAY when there is one")
    parser.add_argument("--trees", action="store_true", help="write the accessible tree beside each screenshot")
    parser.add_argument("--core", action="store_true", help="let a crash of the app leave a core file in the home")
    parser.add_argument("--road", choices=("main", "blender-outlives"), default="main",
                        help="the whole main road, or the app closed and started again with Blender open")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for parts in (("src", "app", "quorvel-hub"), ("tools", "local-service", "quorvel-local-service"),
                  ("tools", "fake-blender", "quorvel-fake-blender")):
        if not os.access(os.path.join(args.build, *parts), os.X_OK):
            print(f"no {'/'.join(parts)} in {args.build}: build the e2e_road target", file=sys.stderr)
            return 77
    if not args.inside:
        return relaunch_inside(args)
    return Road(args).run()


if __name__ == "__main__":
    sys.exit(main())
