#!/usr/bin/env bash
# Times the app's upload of one large file to an upload slot (upload_bench)
# against curl -F sending the same form, side by side in one run, alternating,
# and prints the medians, the throughput ratio and the app's memory growth.
#
# usage: run-upload-bench.sh BENCH-FOLDER LOCAL-SERVICE [MIB] [RUNS]
#   BENCH-FOLDER holds upload_bench (cmake --preset release &&
#   cmake --build --preset release --target upload-bench)
# Needs curl, python3 and about 3 x MIB of temporary space.
set -euo pipefail
bench="$(cd "${1:?usage: run-upload-bench.sh BENCH-FOLDER LOCAL-SERVICE [MIB] [RUNS]}" && pwd)/upload_bench"
service=${2:?local service}
mib=${3:-256}
runs=${4:-5}
for t in "$bench" "$service" curl python3; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
cleanup() { if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"; }
trap cleanup EXIT

"$service" --port 0 --seed demo --data "$work/service" --port-file "$work/port" >"$work/service.log" 2>&1 &
pid=$!
for _ in $(seq 1 120); do [ -s "$work/port" ] && break; sleep 1; done
[ -s "$work/port" ] || { echo "the local service did not start" >&2; cat "$work/service.log" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

file="$work/upload.blend_delta"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$file"

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

app=() ref=() rss=()
for ((r = 1; r <= runs; r++)); do
  echo "run $r of $runs: app ..."
  "$bench" "$base" "$file" >"$work/app.out" 2>"$work/app.err" || { echo "the app run failed:" >&2; cat "$work/app.err" >&2; exit 1; }
  app+=("$(awk '/^app_seconds/ {print $2}' "$work/app.out")")
  rss+=("$(awk '/^rss_growth_mb/ {print $2}' "$work/app.out")")
  echo "run $r of $runs: curl ..."
  "$bench" "$base" "$file" --slot >"$work/slot.txt" 2>"$work/slot.err" || { cat "$work/slot.err" >&2; exit 1; }
  IFS=$'\t' read -r -a slot <"$work/slot.txt"
  args=()
  for field in "${slot[@]:1}"; do args+=(-F "$field"); done
  start=$(date +%s.%N)
  status=$(curl -s -o /dev/null -w '%{http_code}' "${args[@]}" -F "file=@$file;type=application/octet-stream" "${slot[0]}")
  end=$(date +%s.%N)
  [ "$status" = 204 ] || { echo "curl got $status" >&2; exit 1; }
  ref+=("$(python3 -c "print(f'{$end - $start:.3f}')")")
done

a=$(median "${app[@]}")
c=$(median "${ref[@]}")
m=$(median "${rss[@]}")
python3 - "$mib" "$a" "$c" "$m" "$runs" <<'PY'
import sys
mib, app, curl, rss, runs = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
ratio = curl / app
print(f"\n{'operation (median of ' + runs + ')':<40} {'app s':>8} {'curl s':>8} {'app MiB/s':>10} {'curl MiB/s':>11} {'ratio':>6} target")
print(f"{'upload of ' + str(mib) + ' MiB to a slot':<40} {app:8.3f} {curl:8.3f} {mib / app:10.1f} {mib / curl:11.1f} {ratio:6.3f} >= 0.9 {'met' if ratio >= 0.9 else 'NOT MET'}")
print(f"{'resident memory growth of the app':<40} {rss:8.1f} MiB{'':>30} <= 64 {'met' if rss <= 64 else 'NOT MET'}")
PY
