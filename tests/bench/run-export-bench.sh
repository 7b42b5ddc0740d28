#!/usr/bin/env bash
# Times the app's export of a render's files (all at once, hashed while they
# are written, moved into the folder once verified) against standard tools in
# the same run: parallel curl of the same URLs into a temporary folder,
# md5sum against the checksums, then cp into the folder. Two cases: the
# twelve listed kinds (about RENDER-MB together) and 200 single EXR frames of
# 1 MB. Runs alternate from empty folders after sync; medians of the pairs
# and of the pair ratios; target per case at most 1.0 x.
#
# usage: run-export-bench.sh EXPORT-BENCH LOCAL-SERVICE [RENDER-MB] [RUNS]
# Needs curl, md5sum, python3 and /usr/bin/time; about 4 x RENDER-MB
# plus 800 MB of temporary space.
set -euo pipefail
bench=${1:?usage: run-export-bench.sh EXPORT-BENCH LOCAL-SERVICE [RENDER-MB] [RUNS]}
service=${2:?local service}
mb=${3:-400}
runs=${4:-5}
for t in "$bench" "$service" curl md5sum python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

. "$(dirname "$0")/local-service.sh"

echo "starting the local service with ${mb} MB of render files ..."
start_local_service "$service" 600 --render-mb "$mb"

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# The reference: every URL at once into a temporary folder, each file's MD5
# compared with its checksum, then copied into the folder.
reference() {
  local list=$1 out=$2 tmp=$3
  mkdir -p "$out" "$tmp"
  local i=0
  while IFS=$'\t' read -r url checksum name; do
    curl -sf -o "$tmp/$i" "$url" &
    i=$((i + 1))
  done <"$list"
  wait
  i=0
  while IFS=$'\t' read -r url checksum name; do
    actual=$(md5sum "$tmp/$i" | cut -d' ' -f1)
    [ "$actual" = "$checksum" ] || { echo "checksum mismatch for $name" >&2; return 1; }
    cp "$tmp/$i" "$out/$name"
    i=$((i + 1))
  done <"$list"
}

printf '\n%-40s %9s %12s %8s %8s %s\n' "case (median of $runs)" "app s" "reference s" "ratio" "target" "result" >"$work/table"
for case in r-demo-export r-demo-frames; do
  app=() ref=() pairs=()
  for ((r = 1; r <= runs; r++)); do
    echo "$case run $r of $runs: app ..."
    rm -rf "$work/app" "$work/ref" "$work/reftmp"
    sync
    EXPORT_BENCH_LIST="$work/list.tsv" "$bench" "$base" "$case" "$work/app" >"$work/app.out" 2>"$work/app.err" || {
      echo "the app run failed:" >&2; cat "$work/app.err" "$work/app.out" >&2; exit 1; }
    app+=("$(awk '/^app_seconds/ {print $2}' "$work/app.out")")
    echo "$case run $r of $runs: reference ..."
    rm -rf "$work/app"
    sync
    /usr/bin/time -f "%e" -o "$work/time.txt" bash -c "$(declare -f reference); reference '$work/list.tsv' '$work/ref' '$work/reftmp'" \
      2>"$work/ref.err" || { echo "the reference run failed:" >&2; cat "$work/ref.err" >&2; exit 1; }
    ref+=("$(tail -1 "$work/time.txt")")
    pairs+=("$(python3 -c "print(f'{${app[-1]} / ${ref[-1]}:.3f}')")")
  done
  a=$(median "${app[@]}")
  b=$(median "${ref[@]}")
  python3 - "$case" "$a" "$b" >>"$work/table" <<'PY'
import sys
name, app, ref = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
print(f"{name:<40} {app:9.3f} {ref:12.3f} {app / ref:8.3f} {'<= 1.0':>8} {'met' if app <= ref else 'NOT MET'}")
PY
  echo "$case: ratio of each pair ${pairs[*]} (median $(median "${pairs[@]}"))" >>"$work/table"
  head -c 300 "$work/app.out"; echo " ..."
done
cat "$work/table"
