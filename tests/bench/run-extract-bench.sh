#!/usr/bin/env bash
# Times the app's unpacking of a scene archive of FILES small files (a
# 2 MB scene.blend, the rest 1 to 16 KB in 50 sub-folders) against bsdtar -x
# followed by one sync, the reference's way of having the files on the
# disk. Two cases: into a folder in use (every file under a temporary name,
# flushed, renamed, its folder flushed) and as a new folder (unpacked beside
# its name, flushed whole, renamed). Runs alternate from empty folders after
# sync; medians of the pairs and of the pair ratios; target at most 1.5 x.
#
# usage: run-extract-bench.sh EXTRACT-BENCH [FILES] [RUNS]
# Needs bsdtar, python3 and /usr/bin/time; about 3 x 45 MB of temporary space.
set -euo pipefail
bench=${1:?usage: run-extract-bench.sh EXTRACT-BENCH [FILES] [RUNS]}
files=${2:-5000}
runs=${3:-5}
for t in "$bench" bsdtar python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/scene.tar" "$files" <<'PY'
import io, random, sys, tarfile
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as tar:
    def add(name, size):
        info = tarfile.TarInfo(name)
        info.size = size
        info.mtime = 1700000000
        tar.addfile(info, io.BytesIO(rng.randbytes(size)))
    add("scene.blend", 2 << 20)
    for i in range(1, count):
        add(f"textures/set_{i % 50:02d}/tile_{i:05d}.png", rng.randint(1024, 16384))
PY

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

printf '\n%-40s %9s %12s %8s %8s %s\n' "case (median of $runs)" "app s" "reference s" "ratio" "target" "result" >"$work/table"
for case in in-use new; do
  app=() ref=() pairs=()
  for ((r = 1; r <= runs; r++)); do
    echo "$case run $r of $runs: app ..."
    rm -rf "$work/app" "$work/ref"
    sync
    "$bench" "$work/scene.tar" "$work/app" "$case" >"$work/app.out" 2>"$work/app.err" || {
      echo "the app run failed:" >&2; cat "$work/app.err" >&2; exit 1; }
    app+=("$(awk '/^app_seconds/ {print $2}' "$work/app.out")")
    echo "$case run $r of $runs: reference ..."
    rm -rf "$work/app"
    sync
    mkdir -p "$work/ref"
    /usr/bin/time -f "%e" -o "$work/time.txt" sh -c 'bsdtar -x -f "$1" -C "$2" && sync' sh "$work/scene.tar" "$work/ref" \
      2>"$work/ref.err" || { echo "the reference run failed:" >&2; cat "$work/ref.err" >&2; exit 1; }
    ref+=("$(tail -1 "$work/time.txt")")
    pairs+=("$(python3 -c "print(f'{${app[-1]} / ${ref[-1]}:.3f}')")")
  done
  python3 - "$files files, $case" "$(median "${app[@]}")" "$(median "${ref[@]}")" >>"$work/table" <<'PY'
import sys
name, app, ref = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
print(f"{name:<40} {app:9.3f} {ref:12.3f} {app / ref:8.3f} {'<= 1.5':>8} {'met' if app <= 1.5 * ref else 'NOT MET'}")
PY
  echo "$case: ratio of each pair ${pairs[*]} (median $(median "${pairs[@]}"))" >>"$work/table"
done
cat "$work/table"
