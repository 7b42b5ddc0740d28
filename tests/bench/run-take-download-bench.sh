#!/usr/bin/env bash
# Times the app's download of ten video takes at once (every file fetched
# together, hashed while written, moved into the store once verified, the
# depth ZIPs unpacked) against standard tools in the same run: parallel curl
# of the same URLs, md5sum of every file against its checksum, then bsdtar -x
# of each ZIP in turn. Runs alternate from empty folders after sync; medians
# of the pairs and of the pair ratios; targets: at most 1.0 x, peak resident
# memory of the app at most 128 MiB.
#
# usage: run-take-download-bench.sh TAKE-DOWNLOAD-BENCH LOCAL-SERVICE [TAKES] [RUNS]
# Needs curl, md5sum, bsdtar, python3 and /usr/bin/time; about 3 x 50 MB a
# take of temporary space.
set -euo pipefail
bench=${1:?usage: run-take-download-bench.sh TAKE-DOWNLOAD-BENCH LOCAL-SERVICE [TAKES] [RUNS]}
service=${2:?local service}
takes=${3:-10}
runs=${4:-5}
for t in "$bench" "$service" curl md5sum bsdtar python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

. "$(dirname "$0")/local-service.sh"

echo "starting the local service with ${takes} bench takes ..."
start_local_service "$service" 600 --bench-takes "$takes"

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

reference() {
  local list=$1 out=$2
  mkdir -p "$out"
  local i=0
  while IFS=$'\t' read -r url checksum zip; do
    curl -sf -o "$out/$i" "$url" &
    i=$((i + 1))
  done <"$list"
  wait
  i=0
  while IFS=$'\t' read -r url checksum zip; do
    actual=$(md5sum "$out/$i" | cut -d' ' -f1)
    [ "$actual" = "$checksum" ] || { echo "checksum mismatch for file $i" >&2; return 1; }
    i=$((i + 1))
  done <"$list"
  i=0
  while IFS=$'\t' read -r url checksum zip; do
    if [ "$zip" = 1 ]; then mkdir -p "$out/$i.d" && bsdtar -x -f "$out/$i" -C "$out/$i.d"; fi
    i=$((i + 1))
  done <"$list"
}

app=() ref=() pairs=() rss=()
for ((r = 1; r <= runs; r++)); do
  echo "run $r of $runs: app ..."
  rm -rf "$work/app" "$work/ref"
  sync
  "$bench" "$base" 2000000 "$takes" "$work/app" "$work/list.tsv" >"$work/app.out" 2>"$work/app.err" || {
    echo "the app run failed:" >&2; cat "$work/app.err" "$work/app.out" >&2; exit 1; }
  app+=("$(awk '/^app_seconds/ {print $2}' "$work/app.out")")
  rss+=("$(awk '/^app_peak_rss_mib/ {print $2}' "$work/app.out")")
  echo "run $r of $runs: reference ..."
  rm -rf "$work/app"
  sync
  /usr/bin/time -f "%e" -o "$work/time.txt" bash -c "$(declare -f reference); reference '$work/list.tsv' '$work/ref'" \
    2>"$work/ref.err" || { echo "the reference run failed:" >&2; cat "$work/ref.err" >&2; exit 1; }
  ref+=("$(tail -1 "$work/time.txt")")
  pairs+=("$(python3 -c "print(f'{${app[-1]} / ${ref[-1]}:.3f}')")")
done
a=$(median "${app[@]}")
b=$(median "${ref[@]}")
m=$(median "${rss[@]}")
python3 - "$takes" "$a" "$b" "$m" <<'PY'
import sys
takes, app, ref, rss = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print(f"\n{'case':<28} {'app s':>8} {'reference s':>12} {'ratio':>7} {'target':>7} result")
print(f"{str(takes) + ' takes at once':<28} {app:8.3f} {ref:12.3f} {app / ref:7.3f} {'<= 1.0':>7} {'met' if app <= ref else 'NOT MET'}")
print(f"{'peak resident MiB':<28} {rss:8.1f} {'':>12} {'':>7} {'<= 128':>7} {'met' if rss <= 128 else 'NOT MET'}")
PY
echo "ratio of each pair ${pairs[*]} (median $(median "${pairs[@]}")); peak MiB of each run ${rss[*]}"
