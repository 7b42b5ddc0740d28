#!/usr/bin/env bash
# Times quorvel-patch and quorvel-diff against Debian's zstd, side by side in
# one run, on the ~300 MB pair of scene-like tar archives that
# perf-pair/make-perf-pair.sh makes, and prints the ratios with the targets.
#
# usage: run-hdiff-bench.sh TOOLS-FOLDER [RUNS]
#   TOOLS-FOLDER holds quorvel-patch and quorvel-diff (an optimised build:
#   cmake --preset release && cmake --build --preset release)
#   RUNS: timed runs per command, the median is kept (default 3)
# Needs python3, GNU tar, zstd and /usr/bin/time; about 3 GB of temporary space.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "${1:?usage: run-hdiff-bench.sh TOOLS-FOLDER [RUNS]}" && pwd)
runs=${2:-3}
patch="$tools/quorvel-patch"
diff="$tools/quorvel-diff"
for t in "$patch" "$diff" /usr/bin/time zstd python3; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "making the pair in $work ..."
"$here/perf-pair/make-perf-pair.sh" "$work" >/dev/null
cd "$work"

# measure NAME OUTPUT-FILE COMMAND...: median wall seconds and the largest
# peak RSS (KiB) over the runs; the output is removed before every run so no
# tool pays for replacing another's file.
declare -A wall rss
measure() {
  local name=$1 output=$2
  shift 2
  local times=() peak=0
  for ((i = 0; i < runs; i++)); do
    rm -f "$output"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
      echo "$name failed:" >&2; cat "$work/err.txt" >&2; exit 1; }
    read -r t m < "$work/time.txt"
    times+=("$t")
    (( m > peak )) && peak=$m
  done
  wall[$name]=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  rss[$name]=$peak
}

verify() {
  cmp -s "$1" "$2" || { echo "MISMATCH: $1 differs from $2" >&2; exit 1; }
}

echo "preparing reference inputs ..."
zstd -q -3 -f new.tar -o new.tar.zst

echo "timing ($runs runs each) ..."
measure zstd_diff z.zst zstd -q -f --patch-from=old.tar new.tar -o z.zst
measure our_diff d.hdiff "$diff" -f -c-zstd-0 old.tar new.tar d.hdiff
measure zstd_diffuse zd.zst zstd -q -f --patch-from=old.tar new_diffuse.tar -o zd.zst
measure our_diffuse dd.hdiff "$diff" -f -c-zstd-0 old.tar new_diffuse.tar dd.hdiff
measure zstd_patch zout.tar zstd -q -d -f --patch-from=old.tar z.zst -o zout.tar
verify zout.tar new.tar
measure our_patch out.tar "$patch" -f old.tar d.hdiff out.tar
verify out.tar new.tar
"$patch" -f old.tar dd.hdiff out.tar && verify out.tar new_diffuse.tar
"$diff" -f -c-zstd-0 "" new.tar base.hdiff
measure zstd_decompress zout.tar zstd -q -d -f new.tar.zst -o zout.tar
measure our_base out.tar "$patch" -f "" base.hdiff out.tar
verify out.tar new.tar

size() { stat -c %s "$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
mib() { python3 -c "print(f'{$1 / 1024:.0f}')"; }
check() { python3 -c "print('met' if $1 <= $2 else 'NOT MET')"; }

printf '\n%-34s %9s %9s %10s %10s %8s %s\n' "operation" "ours s" "zstd s" "ratio" "target" "RSS MiB" "result"
row() { # label ours zstd target rss-name rss-limit-mib
  local r; r=$(ratio "${wall[$2]}" "${wall[$3]}")
  local res="-" tl="-"
  [ "$4" = "-" ] || { res=$(check "$r" "$4"); tl="<= $4"; }
  if [ -n "${6:-}" ] && (( ${rss[$5]} > $6 * 1024 )); then res="NOT MET (memory)"; fi
  printf '%-34s %9s %9s %10s %10s %8s %s\n' "$1" "${wall[$2]}" "${wall[$3]}" "$r" "$tl" "$(mib "${rss[$5]}")" "$res"
}
row "patch vs zstd -d --patch-from" our_patch zstd_patch 0.5 our_patch 64
row "base vs zstd -d (zstd -3)" our_base zstd_decompress 1.2 our_base
row "diff vs zstd --patch-from" our_diff zstd_diff 0.5 our_diff 256
row "diffuse diff vs zstd --patch-from" our_diffuse zstd_diffuse - our_diffuse 256

printf '\n%-34s %12s %12s %8s %10s %s\n' "diff size" "ours" "zstd" "ratio" "target" "result"
srow() {
  local r; r=$(ratio "$(size "$2")" "$(size "$3")")
  printf '%-34s %12s %12s %8s %10s %s\n' "$1" "$(size "$2")" "$(size "$3")" "$r" "<= $4" "$(check "$r" "$4")"
}
srow "new.tar" d.hdiff z.zst 1.05
srow "new_diffuse.tar" dd.hdiff zd.zst 0.2
printf '\nzstd peak RSS: diff %s MiB, patch %s MiB, decompress %s MiB\n' \
  "$(mib "${rss[zstd_diff]}")" "$(mib "${rss[zstd_patch]}")" "$(mib "${rss[zstd_decompress]}")"
