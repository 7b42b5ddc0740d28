#!/usr/bin/env bash
# Times 500 preview JPEGs (1024 x 1024) read from the image disk cache and
# decoded at 256 px through the app's loader, against djpeg -scale 1/4 of the
# same files one after another, side by side in one run, and prints the
# medians and the ratio with its target. Also prints how long a memory-cache
# hit takes from a new view to its painted tile (target: one 16 ms frame).
#
# usage: run-image-bench.sh BENCH-FOLDER [COUNT] [RUNS]
#   BENCH-FOLDER holds image_bench (cmake --preset release &&
#   cmake --build --preset release --target image-bench)
# Needs djpeg (libjpeg-turbo-progs) and /usr/bin/time.
set -euo pipefail
bench="$(cd "${1:?usage: run-image-bench.sh BENCH-FOLDER [COUNT] [RUNS]}" && pwd)/image_bench"
count=${2:-500}
runs=${3:-5}
for t in "$bench" djpeg /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" prepare "$work" "$count"

reference() {
  while IFS= read -r f; do
    djpeg -scale 1/4 -outfile /dev/null "$f"
  done <"$work/files.txt"
}
export -f reference
export work

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# Alternating runs, app then reference, so a drift of the machine's speed hits
# both; the page cache holds the files for both alike after the first read.
cat $(cat "$work/files.txt") >/dev/null
app_wall=() ref_wall=() hits=()
for ((r = 1; r <= runs; r++)); do
  /usr/bin/time -f "%e" -o "$work/time.txt" "$bench" load "$work" "$count" >"$work/app.out" 2>"$work/app.err" || {
    echo "the app run failed:" >&2; cat "$work/app.out" "$work/app.err" >&2; exit 1; }
  app_wall+=("$(cat "$work/time.txt")")
  hits+=("$(awk '/^memory_hit_paint_ms/ {print $2}' "$work/app.out")")
  /usr/bin/time -f "%e" -o "$work/time.txt" bash -c reference
  ref_wall+=("$(cat "$work/time.txt")")
  echo "run $r of $runs: app ${app_wall[-1]} s, djpeg ${ref_wall[-1]} s, memory hit ${hits[-1]} ms"
done

ratios=()
for ((r = 0; r < runs; r++)); do
  ratios+=("$(awk -v a="${app_wall[r]}" -v b="${ref_wall[r]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
done
echo
echo "previews:                 $count at 1024 x 1024, decoded at 256 px"
echo "app (whole process) s:    median $(median "${app_wall[@]}")"
echo "djpeg -scale 1/4 s:       median $(median "${ref_wall[@]}")"
echo "ratio app / djpeg:        median $(median "${ratios[@]}") (target at most 1.0)"
echo "memory hit to painted ms: median $(median "${hits[@]}") (target within 16)"
