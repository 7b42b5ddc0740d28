#!/usr/bin/env bash
# The scene list's frames: the app, started inside scene_list_bench as the
# executable starts it and signed in from a kept session, scrolls 1,000 extra
# scenes of the local service (--feed-rows) a viewport per 50 ms step while
# their pages and holders load, opens a scene, visits its tabs, goes back,
# switches to Settings and back. Every paint of a window is timed and a 16 ms
# precise timer notes how late each tick fires; the same script runs first on
# a bare QListView of 1,000 texts in a window of the same size. Prints the
# 50th, 95th and 99th percentiles and the worst of both, the ratio of the
# 95th percentiles and the target (no paint over 16 ms, no tick more than
# 16 ms late). Then the scene folder index's full scans while the demo Blender
# scene's Scene Files tab is shown: during 100 changes of its version before
# the folder exists, and during 1,000 after its download and extraction.
# With "takes", the takes table instead: the service holds 10,000 extra takes
# of the demo Blender scene, which opens on its Takes tab; the table scrolls
# through all its pages while their downloads start, every loaded row is
# Shift-selected, then the other tabs are visited (the reference: 10,000
# texts); the peak of live row holders while scrolling is printed beside the
# rows in sight and the margin.
# Run it under xvfb-run (real windows).
#
# usage: run-scene-list-bench.sh SCENE-LIST-BENCH LOCAL-SERVICE [takes]
#   (cmake --preset release && cmake --build --preset release --target scene-list-bench,
#   or --target takes-frame-bench)
set -euo pipefail
bench=${1:?usage: run-scene-list-bench.sh SCENE-LIST-BENCH LOCAL-SERVICE [takes]}
service=${2:?local service}
mode=${3:-}
rows=1000
if [ "$mode" = takes ]; then rows=10000; fi
for t in "$bench" "$service"; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run it under xvfb-run -a -s '-screen 0 1920x1080x24'" >&2
  exit 1
fi

. "$(dirname "$0")/local-service.sh"

start_local_service "$service" 60 --feed-rows "$rows"

QT_QPA_PLATFORM=xcb "$bench" "$base" "$work/run" $mode 2>"$work/bench.log" || {
  echo "the benchmark failed; its last lines:" >&2
  tail -40 "$work/bench.log" >&2
  exit 1
}
grep -h "took clicks" "$work/bench.log" || true
