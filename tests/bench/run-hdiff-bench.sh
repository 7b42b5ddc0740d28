#!/usr/bin/env bash
# Times quorvel-diff and quorvel-patch side by side in one run against the
# reference tools (when HDIFF_REF names their folder), against Debian's zstd
# --patch-from always, and the patch against cp of its output (the floor: the
# new file has to be written). The data is the ~300 MB pair of scene-like tar
# archives that perf-pair/make-perf-pair.sh makes, made when it is missing.
# Each comparison runs its two commands in turn, A B A B ..., and prints the
# medians of wall time, CPU time and peak memory, the median of the pair by
# pair ratios, and the target each ratio is held to. Every diff written here
# is also rebuilt by the reference patcher where it is present.
#
# usage: [HDIFF_REF=FOLDER] [HDIFF_PAIR=FOLDER] run-hdiff-bench.sh TOOLS-FOLDER [PAIRS]
#   TOOLS-FOLDER holds quorvel-patch and quorvel-diff (an optimised build:
#   cmake --preset release && cmake --build --preset release)
#   PAIRS: alternating pairs per comparison (default 5)
#   HDIFF_REF: a folder holding hdiffz and hpatchz
#   HDIFF_PAIR: where the pair is kept between runs (default: a temporary
#   folder, made anew and removed at the end)
#   HDIFF_ONLY=patch: only the patch against cp of its output (and against
#   hpatchz with HDIFF_REF), from a diff made once untimed
#   The outputs are written in a temporary folder under TMPDIR (default
#   /tmp): set TMPDIR to time the patch on another file system.
# Needs python3, GNU tar, zstd, cp and /usr/bin/time; about 3 GB of space.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "${1:?usage: run-hdiff-bench.sh TOOLS-FOLDER [PAIRS]}" && pwd)
pairs=${2:-5}
patch="$tools/quorvel-patch"
diff="$tools/quorvel-diff"
for t in "$patch" "$diff" /usr/bin/time zstd python3 cp; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done
ref=""
if [ -n "${HDIFF_REF:-}" ]; then
  ref=$(cd "$HDIFF_REF" && pwd)
  for t in "$ref/hdiffz" "$ref/hpatchz"; do
    [ -x "$t" ] || { echo "missing: $t" >&2; exit 1; }
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pair=${HDIFF_PAIR:-$work/pair}
mkdir -p "$pair"
pair=$(cd "$pair" && pwd)
if [ ! -s "$pair/old.tar" ] || [ ! -s "$pair/new.tar" ] || [ ! -s "$pair/new_diffuse.tar" ]; then
  echo "making the pair in $pair ..."
  "$here/perf-pair/make-perf-pair.sh" "$pair" >/dev/null
fi
old="$pair/old.tar"
new="$pair/new.tar"
diffuse="$pair/new_diffuse.tar"
cd "$work"
echo "machine load: $(uptime)"

# run FILE OUTPUT COMMAND...: one timed run; appends "wall cpu peak-KiB" to
# FILE. The output is removed first, outside the timing, so no tool pays
# for replacing another's file.
run() {
  local into=$1 output=$2
  shift 2
  rm -f "$output"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
  read -r w u s m < "$work/time.txt"
  echo "$w $(python3 -c "print($u + $s)") $m" >> "$into"
}

# compare NAME OUT-A OUT-B -- COMMAND-A... -- COMMAND-B...: PAIRS alternating
# pairs after one warm-up of each; the figures go to $work/NAME.a and .b.
compare() {
  local name=$1 outa=$2 outb=$3
  shift 3
  [ "$1" = "--" ] && shift
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  : > "$work/$name.a"
  : > "$work/$name.b"
  run /dev/null "$outa" "${a[@]}"
  run /dev/null "$outb" "${b[@]}"
  for ((i = 0; i < pairs; i++)); do
    run "$work/$name.a" "$outa" "${a[@]}"
    run "$work/$name.b" "$outb" "${b[@]}"
  done
}

same() {
  cmp -s "$1" "$2" || { echo "MISMATCH: $1 differs from $2" >&2; exit 1; }
}

# Rebuilds NEW from OLD and DIFF with our patcher and, where present, with the
# reference patcher.
rebuilds() {
  local o=$1 d=$2 n=$3
  "$patch" -f "$o" "$d" "$work/check.out" && same "$work/check.out" "$n"
  if [ -n "$ref" ]; then
    "$ref/hpatchz" -f "$o" "$d" "$work/check.out" >/dev/null && same "$work/check.out" "$n"
  fi
  rm -f "$work/check.out"
}

only=${HDIFF_ONLY:-}
case "$only" in
  "" | patch) ;;
  *) echo "HDIFF_ONLY: only 'patch' is known" >&2; exit 1 ;;
esac

echo "timing ($pairs alternating pairs each) ..."
if [ "$only" = patch ]; then
  "$diff" -f -c-zstd-0 "$old" "$new" d.hdiff
  rebuilds "$old" d.hdiff "$new"
else
  if [ -n "$ref" ]; then
    compare diff_ref d.hdiff r.hdiff -- "$diff" -f -c-zstd-0 "$old" "$new" d.hdiff \
      -- "$ref/hdiffz" -f -c-zstd-0 "$old" "$new" r.hdiff
    compare diffuse_ref dd.hdiff rd.hdiff -- "$diff" -f -c-zstd-0 "$old" "$diffuse" dd.hdiff \
      -- "$ref/hdiffz" -f -c-zstd-0 "$old" "$diffuse" rd.hdiff
  fi
  compare diff_zstd d.hdiff z.zst -- "$diff" -f -c-zstd-0 "$old" "$new" d.hdiff \
    -- zstd -q -f --patch-from="$old" "$new" -o z.zst
  compare diffuse_zstd dd.hdiff zd.zst -- "$diff" -f -c-zstd-0 "$old" "$diffuse" dd.hdiff \
    -- zstd -q -f --patch-from="$old" "$diffuse" -o zd.zst
  rebuilds "$old" d.hdiff "$new"
  rebuilds "$old" dd.hdiff "$diffuse"
  "$diff" -f -c-zstd-0 "" "$new" base.hdiff
  rebuilds "" base.hdiff "$new"
fi

compare patch_cp out.tar cp.tar -- "$patch" -f "$old" d.hdiff out.tar -- cp "$new" cp.tar
same out.tar "$new"
if [ -n "$ref" ]; then
  compare patch_ref out.tar rout.tar -- "$patch" -f "$old" d.hdiff out.tar -- "$ref/hpatchz" -f "$old" d.hdiff rout.tar
  same rout.tar "$new"
fi
if [ "$only" != patch ]; then
  compare patch_zstd out.tar zout.tar -- "$patch" -f "$old" d.hdiff out.tar \
    -- zstd -q -d -f --patch-from="$old" z.zst -o zout.tar
  same zout.tar "$new"
  zstd -q -3 -f "$new" -o new.tar.zst
  compare base_zstd out.tar zout.tar -- "$patch" -f "" base.hdiff out.tar -- zstd -q -d -f new.tar.zst -o zout.tar
  same out.tar "$new"
fi

# row LABEL NAME WALL-TARGET [PEAK-TARGET]: a target is a ratio ("0.8"), a
# bound in MiB ("16MiB") or "-" for none.
row() {
  python3 - "$work" "$@" <<'PYEOF'
import statistics, sys
work, label, name, wall_target = sys.argv[1:5]
peak_target = sys.argv[5] if len(sys.argv) > 5 else "-"
def load(side):
    return [tuple(map(float, l.split())) for l in open(f"{work}/{name}.{side}") if l.strip()]
a, b = load("a"), load("b")
med = lambda xs: statistics.median(xs)
ratios = [x[0] / y[0] if y[0] > 0 else float("inf") for x, y in zip(a, b)]
r = med(ratios)
peak_a, peak_b = med([x[2] for x in a]) / 1024, med([x[2] for x in b]) / 1024
verdict = []
if wall_target != "-":
    verdict.append("met" if r <= float(wall_target) else "NOT MET")
if peak_target.endswith("MiB"):
    verdict.append("memory met" if peak_a <= float(peak_target[:-3]) else "memory NOT MET")
elif peak_target != "-":
    verdict.append("memory met" if peak_a <= float(peak_target) * peak_b else "memory NOT MET")
print(f"{label:<34} {med([x[0] for x in a]):7.3f} {med([x[0] for x in b]):7.3f} "
      f"{med([x[1] for x in a]):6.2f} {med([x[1] for x in b]):6.2f} {peak_a:7.1f} {peak_b:7.1f} "
      f"{r:7.3f} {wall_target:>6} {peak_target:>7}  {', '.join(verdict) or '-'}")
print(f"{'':<34} pair by pair: " + " ".join(f"{x:.3f}" for x in ratios))
PYEOF
}

printf '\n%-34s %7s %7s %6s %6s %7s %7s %7s %6s %7s  %s\n' "ours (A) against (B)" "A wall" "B wall" \
  "A cpu" "B cpu" "A MiB" "B MiB" "ratio" "target" "memory" "result"
if [ -n "$ref" ] && [ "$only" != patch ]; then
  row "diff vs hdiffz" diff_ref 0.8 1.0
  row "diffuse diff vs hdiffz" diffuse_ref 1.0 1.0
fi
if [ "$only" != patch ]; then
  row "diff vs zstd --patch-from" diff_zstd 0.5 -
  row "diffuse diff vs zstd --patch-from" diffuse_zstd - -
fi
row "patch vs cp of its output" patch_cp 1.15 16MiB
if [ -n "$ref" ]; then
  row "patch vs hpatchz" patch_ref - -
fi
if [ "$only" != patch ]; then
  row "patch vs zstd -d --patch-from" patch_zstd 0.5 64MiB
  row "base vs zstd -d (zstd -3)" base_zstd 1.2 -
fi
[ "$only" = patch ] && exit 0

size() { stat -c %s "$1"; }
printf '\n%-34s %12s %12s %8s %8s %s\n' "diff size (ours against)" "ours" "other" "ratio" "target" "result"
srow() {
  python3 - "$@" <<'PYEOF'
import sys
label, ours, other, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
r = ours / other
print(f"{label:<34} {ours:12d} {other:12d} {r:8.4f} {target:8.2f} {'met' if r <= target else 'NOT MET'}")
PYEOF
}
if [ -n "$ref" ]; then
  srow "new.tar vs hdiffz" "$(size d.hdiff)" "$(size r.hdiff)" 1.0
  srow "new_diffuse.tar vs hdiffz" "$(size dd.hdiff)" "$(size rd.hdiff)" 1.0
fi
srow "new.tar vs zstd" "$(size d.hdiff)" "$(size z.zst)" 1.05
srow "new_diffuse.tar vs zstd" "$(size dd.hdiff)" "$(size zd.zst)" 0.2
