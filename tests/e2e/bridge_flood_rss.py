#!/usr/bin/python3
"""A local client floods the real app's bridge: 100 MB of pipelined
`GET /health` requests, no reply ever read. The app's resident memory, read
from /proc as any outside observer reads it, ends within a few MiB of where
it started, and a heartbeat on a new connection is answered within a second.

    bridge_flood_rss.py --build build/test --out build/bridge-flood

Under AddressSanitizer it runs with the allocator's quarantine of freed blocks
turned off (ctest's environment for it): with it, resident memory is that
quarantine, hundreds of MiB that say nothing of what the bridge holds. Prints
the figures; exit status 0 when they are within the bounds, 77 (skipped)
while the build is missing.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import road_kit as k  # noqa: E402
from health_flood import flood  # noqa: E402

FLOOD_BYTES = 100 * 1024 * 1024
# What the app may keep of the flood once it is over: the bridge closes a
# client whose unsent replies pass 4 MiB and reads at most 1 MiB ahead.
HELD_LIMIT = 8 * 1024 * 1024


def resident(pid):
    """VmRSS of the process in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise k.RoadFailure(f"no VmRSS for {pid}")


def steady_resident(pid, app, spread=256 * 1024, window=2.0, timeout=60.0):
    """The resident size once it has moved less than `spread` over `window`
    seconds: the app has settled (start-up, or the end of the flood)."""
    samples = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not app.alive():
            raise k.RoadFailure(f"the app ended with status {app.process.returncode}")
        now = time.monotonic()
        samples.append((now, resident(pid)))
        recent = [r for t, r in samples if t >= now - window]
        if now - samples[0][0] >= window and max(recent) - min(recent) <= spread:
            return recent[-1]
        time.sleep(0.1)
    raise k.RoadFailure(f"the resident size never settled: {samples[-1][1]} bytes at the end")


def heartbeat_seconds(port, timeout=10):
    """Seconds until a heartbeat on a new connection is answered."""
    body = json.dumps({"jdi_key": "ConnectionJdi", "event": {
        "key": "heartbeat_request", "data": {"connection_id": "00000000-0000-4000-8000-000000000000"}}})
    request = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
               f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n{body}").encode()
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        answer = b""
        while b"unknown connection" not in answer:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    # A connection the bridge does not know is told to connect again.
    if not answer.startswith(b"HTTP/1.1 200") or b"unknown connection" not in answer:
        raise k.RoadFailure(f"the heartbeat was answered {answer[:200]!r}")
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/test")
    parser.add_argument("--out", default="build/bridge-flood")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    app_binary = os.path.join(build, "src", "app", "quorvel-hub")
    service_binary = os.path.join(build, "tools", "local-service", "quorvel-local-service")
    for binary in (app_binary, service_binary):
        if not os.access(binary, os.X_OK):
            print(f"no {binary}: build quorvel-hub and quorvel-local-service", file=sys.stderr)
            return 77
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    home = k.Home(os.path.join(out, "home"))
    home.create()
    stream = k.make_hls_stream(os.path.join(out, "stream"), seconds=1)
    service = k.Service(service_binary, out, stream)
    app = None
    try:
        service.start()
        env = {name: value for name, value in os.environ.items()
               if name in ("LANG", "LC_ALL", "TZ", "PATH") + k.SANITIZER_VARIABLES}
        env.update(home.environment())
        url = service.url
        env.update({
            "QUORVEL_SERVICE_URL": url,
            "QUORVEL_REALTIME_URL": url,
            "QUORVEL_ADDON_REPOSITORY_URL": url + "/addons",
            "FIREBASE_AUTH_EMULATOR_HOST": url[len("http://"):],
            "QUORVEL_CRASH_REPORT_DSN": f"http://00000000000000000000000000000000@127.0.0.1:{service.port}/0",
            "QT_QPA_PLATFORM": "offscreen",
            "QH_NO_DIALOGS": "1",
            # No Blender here: discovery finds none and starts nothing.
            "PATH": os.path.join(out, "no-blender"),
        })
        os.makedirs(env["PATH"], exist_ok=True)
        port_file = os.path.join(out, "bridge.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        app = k.App(app_binary, env, out, args=["--bridge-port-file", port_file])
        app.start()
        port = int(k.wait_for("the bridge's port", lambda: os.path.exists(port_file) and open(port_file).read().strip(),
                              timeout=60))
        pid = app.process.pid
        k.log(f"quorvel-hub pid {pid}, bridge on {port}")

        # A small flood first, so that what any flood allocates once (the
        # bridge's buffers, the allocator's arenas) is in the baseline.
        flood(port, 4 * 1024 * 1024)
        # The app may still be starting on a busy machine: this answer only
        # has to come; the one after the flood is the one measured.
        heartbeat_seconds(port, timeout=60)
        before = steady_resident(pid, app)

        peak = [before]
        done = threading.Event()

        def sample():
            while not done.is_set():
                try:
                    peak[0] = max(peak[0], resident(pid))
                except (OSError, k.RoadFailure):
                    return
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        started = time.monotonic()
        sent = flood(port, FLOOD_BYTES)
        flood_seconds = time.monotonic() - started
        answered = heartbeat_seconds(port)
        done.set()
        sampler.join()
        after = steady_resident(pid, app)

        mib = 1024 * 1024
        figures = {
            "sent_bytes": sent,
            "flood_seconds": round(flood_seconds, 2),
            "heartbeat_seconds": round(answered, 3),
            "resident_before_mib": round(before / mib, 2),
            "resident_peak_mib": round(peak[0] / mib, 2),
            "resident_after_mib": round(after / mib, 2),
            "held_after_mib": round((after - before) / mib, 2),
        }
        print(json.dumps(figures, indent=1))
        with open(os.path.join(out, "figures.json"), "w") as f:
            json.dump(figures, f, indent=1)
        problems = []
        if not app.alive():
            problems.append(f"the app ended with status {app.process.returncode}")
        if sent >= FLOOD_BYTES:
            problems.append("the bridge never closed the client that read no reply")
        if answered > 1.0:
            problems.append(f"the heartbeat took {answered:.3f} s")
        if after - before > HELD_LIMIT:
            problems.append(f"the app kept {(after - before) / mib:.2f} MiB of the flood")
        for p in problems:
            print(f"FAIL {p}", file=sys.stderr)
        return 1 if problems else 0
    except k.RoadFailure as e:
        print(f"FAIL {e}", file=sys.stderr)
        return 1
    finally:
        if app is not None:
            app.stop()
        service.stop()


if __name__ == "__main__":
    sys.exit(main())
