#!/usr/bin/env bash
# Times a scene save of the app (scene_save_bench: tar, delta, store, slot,
# upload and version update) on the local service's large scene with one
# changed file against the same steps done with standard tools one after
# another (scene-save-reference.sh), alternating in one run, and prints the
# medians and the ratio with its target. The save's two step pauses run at
# zero; the figure with them is printed beside it.
#
# usage: run-scene-save-bench.sh BENCH-FOLDER LOCAL-SERVICE QUORVEL-DIFF [SCENE-MB] [RUNS]
# Needs curl, md5sum, xxd, base64, tar, python3; about 8 x SCENE-MB of temporary space.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench="$(cd "${1:?usage: run-scene-save-bench.sh BENCH-FOLDER LOCAL-SERVICE QUORVEL-DIFF [SCENE-MB] [RUNS]}" && pwd)/scene_save_bench"
service=${2:?local service}
diff=${3:?quorvel-diff}
mb=${4:-200}
runs=${5:-5}
for t in "$bench" "$service" "$diff" curl md5sum xxd base64 tar python3; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

. "$(dirname "$0")/local-service.sh"

echo "starting the local service with a ${mb} MB scene (the first start builds its archives) ..."
start_local_service "$service" 600 --scene-mb "$mb"

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

app=() paused=() ref=()
for ((r = 1; r <= runs; r++)); do
  rm -rf "$work/app" "$work/ref"
  echo "run $r of $runs: app ..."
  "$bench" "$base" 250 150 "$work/app" "$work/info.tsv" >"$work/app.out" 2>"$work/app.err" || {
    echo "the app run failed:" >&2; cat "$work/app.err" >&2; exit 1; }
  app+=("$(awk '/^app_seconds / {print $2}' "$work/app.out")")
  paused+=("$(awk '/^app_seconds_with_pauses/ {print $2}' "$work/app.out")")
  # The service rebuilds the new version off its request path; let it finish.
  sleep 3
  sync
  echo "run $r of $runs: reference ..."
  start=$(date +%s.%N)
  "$here/scene-save-reference.sh" "$work/info.tsv" "$base" 250 "$work/ref" "$diff" 2>"$work/ref.err" || {
    echo "the reference run failed:" >&2; cat "$work/ref.err" >&2; exit 1; }
  end=$(date +%s.%N)
  ref+=("$(python3 -c "print(f'{$end - $start:.3f}')")")
  sleep 3
done

pairs=()
for ((r = 0; r < runs; r++)); do
  pairs+=("$(python3 -c "print(f'{${app[$r]} / ${ref[$r]}:.3f}')")")
done
a=$(median "${app[@]}")
p=$(median "${paused[@]}")
rw=$(median "${ref[@]}")
printf '\n%-52s %9s %12s %8s %8s %s\n' "operation (median of $runs)" "app s" "reference s" "ratio" "target" "result"
python3 - "$mb" "$a" "$p" "$rw" <<'PY'
import sys
mb, app, paused, ref = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print(f"{'scene save to the update answer (' + mb + ' MB)':<52} {app:9.3f} {ref:12.3f} {app / ref:8.3f} {'<= 0.6':>8} {'met' if app <= 0.6 * ref else 'NOT MET'}")
print(f"{'the same with the two 660 ms pauses':<52} {paused:9.3f} {ref:12.3f} {paused / ref:8.3f}")
PY
echo "ratio of each pair, app / reference: ${pairs[*]} (median $(median "${pairs[@]}"))"
