#!/usr/bin/env bash
# Times the app's start to the first paint of its main window, for a creator
# signed in from a session kept earlier in the run, against a bare Qt Widgets
# program showing one label, started the same way (frame_bench alternates
# them). Prints the medians, the app's figure without the flow's fixed 500 ms
# wait before the main window beside the whole figure, the ratio with its
# target, and the app's split into loading, start-up, session, the wait and
# the first frame. Run it under xvfb-run (both sides open real windows).
#
# usage: run-frame-bench.sh BENCH-FOLDER APP LOCAL-SERVICE [PAIRS]
#   BENCH-FOLDER holds frame_bench and first_paint_label (cmake --preset
#   release && cmake --build --preset release --target frame-bench)
set -euo pipefail
folder="$(cd "${1:?usage: run-frame-bench.sh BENCH-FOLDER APP LOCAL-SERVICE [PAIRS]}" && pwd)"
app=${2:?app}
service=${3:?local service}
pairs=${4:-5}
for t in "$folder/frame_bench" "$folder/first_paint_label" "$app" "$service" python3; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run it under xvfb-run -a -s '-screen 0 1920x1080x24'" >&2
  exit 1
fi

. "$(dirname "$0")/local-service.sh"

start_local_service "$service" 60

echo "signing in once, then $pairs pairs of starts (app, label) after one unmeasured start of each ..."
QT_QPA_PLATFORM=xcb "$folder/frame_bench" "$app" "$folder/first_paint_label" "$base" "$work/runs" "$pairs" \
  >"$work/runs.txt" || {
  echo "the benchmark run failed; the app's output:" >&2
  tail -40 "$work/runs/app.log" >&2 2>/dev/null || true
  exit 1
}

python3 - "$work/runs.txt" <<'PY'
import statistics, sys

wait_ms = 500.0
app, label = [], []
for line in open(sys.argv[1]):
    side, *marks = line.split()
    (app if side == "app" else label).append({k: float(v) for k, v in (m.split("=") for m in marks)})
if not app or len(app) != len(label):
    sys.exit("no complete pairs")

def med(values):
    return statistics.median(values)

def span(runs, start, end):
    return med([r[end] - (r[start] if start else 0.0) for r in runs])

n = len(app)
a = med([r["first_paint"] for r in app])
l = med([r["first_paint"] for r in label])
ratios = [(x["first_paint"] - wait_ms) / y["first_paint"] for x, y in zip(app, label)]
raw = [x["first_paint"] / y["first_paint"] for x, y in zip(app, label)]
ratio = med(ratios)

print(f"\n{'start to first paint (median of ' + str(n) + ' pairs)':<56} {'ms':>9}")
print(f"{'app: Dozizeri, signed in from the kept session':<56} {a:9.1f}")
print(f"{'app without the flow wait of 500 ms':<56} {a - wait_ms:9.1f}")
print(f"{'reference: bare Qt Widgets program, one QLabel':<56} {l:9.1f}")
print(f"ratio of each pair, (app - 500 ms) / label: {' '.join(f'{r:.3f}' for r in ratios)}")
print(f"  median {ratio:.3f}; target <= 2.0: {'met' if ratio <= 2.0 else 'NOT MET'}"
      f"  (with the wait: median {med(raw):.3f})")

print(f"\n{'split of the app (medians)':<56} {'ms':>9}")
rows = [
    ("load: start to main (libraries, Qt)", None, "main"),
    ("start-up: QApplication", "main", "qt_ready"),
    ("start-up: steps to the landing page", "qt_ready", "landing"),
    ("session: kept session to the main window's request", "landing", "enter_dozizeri"),
    ("the flow: reshaping and the 500 ms wait", "enter_dozizeri", "dozizeri_state"),
    ("first frame: building Dozizeri", "dozizeri_state", "dozizeri_built"),
    ("first frame: built to first paint", "dozizeri_built", "first_paint"),
]
for name, start, end in rows:
    print(f"{name:<56} {span(app, start, end):9.1f}")
print(f"\n{'split of the label program (medians)':<56} {'ms':>9}")
print(f"{'load: start to main':<56} {span(label, None, 'main'):9.1f}")
print(f"{'QApplication':<56} {span(label, 'main', 'qt_ready'):9.1f}")
print(f"{'label to first paint':<56} {span(label, 'qt_ready', 'first_paint'):9.1f}")
PY
