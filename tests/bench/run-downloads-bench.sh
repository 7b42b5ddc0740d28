#!/usr/bin/env bash
# Times the app's download of the large demo scene (parallel verified
# downloads, rebuild from base and deltas, extraction) against the same work
# done with standard tools one step after another (downloads-reference.sh:
# parallel curl, md5sum, the quorvel-patch chain, tar -x), side by side in one
# run, and prints the medians and the ratio with its target.
#
# usage: run-downloads-bench.sh BENCH-FOLDER LOCAL-SERVICE QUORVEL-PATCH [SCENE-MB] [RUNS]
#   BENCH-FOLDER holds downloads_bench (an optimised build: cmake --preset
#   release && cmake --build --preset release --target downloads-bench)
# Needs curl, md5sum, base64, od, tar, python3 and /usr/bin/time; about 8 x SCENE-MB of
# temporary space.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench="$(cd "${1:?usage: run-downloads-bench.sh BENCH-FOLDER LOCAL-SERVICE QUORVEL-PATCH [SCENE-MB] [RUNS]}" && pwd)/downloads_bench"
service=${2:?local service}
patch=${3:?quorvel-patch}
mb=${4:-200}
runs=${5:-5}
for t in "$bench" "$service" "$patch" curl md5sum tar python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

. "$(dirname "$0")/local-service.sh"

echo "starting the local service with a ${mb} MB scene (the first start builds its archives) ..."
start_local_service "$service" 600 --scene-mb "$mb"

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# Runs alternate, app then reference, so a drift of the machine's speed hits
# both; each starts on an empty folder.
app_inner=() app_wall=() ref_wall=()
for ((r = 1; r <= runs; r++)); do
  echo "run $r of $runs: app ..."
  rm -rf "$work/app" "$work/ref"
  sync
  /usr/bin/time -f "%e" -o "$work/time.txt" "$bench" "$base" 250 150 "$work/app" "$work/files.tsv" >"$work/app.out" 2>"$work/app.err" || {
    echo "the app run failed:" >&2; cat "$work/app.err" >&2; exit 1; }
  app_inner+=("$(awk '/^app_seconds/ {print $2}' "$work/app.out")")
  app_wall+=("$(cat "$work/time.txt")")
  echo "run $r of $runs: reference ..."
  rm -rf "$work/app"
  sync
  /usr/bin/time -f "%e" -o "$work/time.txt" "$here/downloads-reference.sh" "$work/files.tsv" "$work/ref" "$patch" >/dev/null 2>"$work/ref.err" || {
    echo "the reference run failed:" >&2; cat "$work/ref.err" >&2; exit 1; }
  ref_wall+=("$(cat "$work/time.txt")")
done

# The ratio of each app run to the reference run beside it, then their median:
# a pair shares the machine's state, so this holds when its speed drifts.
pairs=()
for ((r = 0; r < runs; r++)); do
  pairs+=("$(python3 -c "print(f'{${app_inner[$r]} / ${ref_wall[$r]}:.3f}')")")
done
a=$(median "${app_inner[@]}")
aw=$(median "${app_wall[@]}")
rw=$(median "${ref_wall[@]}")
printf '\n%-52s %9s %12s %8s %8s %s\n' "operation (median of $runs)" "app s" "reference s" "ratio" "target" "result"
row() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
name, app, ref = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
print(f"{name:<52} {app:9.3f} {ref:12.3f} {app / ref:8.3f} {'<= 1.0':>8} {'met' if app <= ref else 'NOT MET'}")
PY
}
row "download+verify+rebuild+extract (${mb} MB)" "$a" "$rw"
row "the same, whole processes (sign-in, start-up)" "$aw" "$rw"
echo "ratio of each pair, app pipeline / reference: ${pairs[*]} (median $(median "${pairs[@]}"))"
