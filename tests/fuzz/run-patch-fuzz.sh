#!/usr/bin/env bash
# Builds the patcher's libFuzzer target with clang 16 and runs it.
# usage: run-patch-fuzz.sh [--if-ci] [SECONDS] [BUILD-FOLDER]
#   --if-ci   exit 77 (skipped) unless the CI variable is set
# The seed corpus is made from the reference vectors; findings are written to
# BUILD-FOLDER/findings and make the script fail.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = "--if-ci" ]; then
  shift
  if [ -z "${CI:-}" ]; then
    echo "CI is not set: the fuzz run is skipped"
    exit 77
  fi
fi
seconds=${1:-60}
out=${2:-$root/build/fuzz}
mkdir -p "$out/corpus" "$out/findings"

clang++-16 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$here/patch_fuzz.cpp" \
  "$root/src/hdiff/byte_io.cpp" "$root/src/hdiff/diff_format.cpp" \
  "$root/src/hdiff/patcher.cpp" "$root/src/hdiff/section_reader.cpp" \
  -lzstd -o "$out/patch_fuzz"

# Seeds: every vector small enough for the 2-byte old length.
vectors="$root/tests/data/hdiff"
for dir in "$vectors"/[0-9]*/; do
  name=$(basename "$dir")
  size=$(stat -c %s "$dir/old.bin")
  [ "$size" -le 65535 ] || continue
  { printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
    cat "$dir/old.bin" "$dir/ref.hdiff"; } > "$out/corpus/$name"
  for bad in "$vectors"/invalid/"${name:0:2}"-*.hdiff; do
    [ -e "$bad" ] || continue
    { printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
      cat "$dir/old.bin" "$bad"; } > "$out/corpus/$(basename "$bad")"
  done
done

cd "$out/findings"
"$out/patch_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$out/corpus"
