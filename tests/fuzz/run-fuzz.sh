#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each (default 600), from its
# committed seed corpus (the patcher's is made from the reference vectors);
# FUZZ_JOBS targets at a time (default 1, one after the other); FUZZ_TARGETS
# (names separated by spaces) runs only those.
# usage: run-fuzz.sh [--if-ci] [SECONDS] [BUILD-FOLDER]
#   --if-ci        exit 77 (skipped) unless the CI variable is set
#   BUILD-FOLDER   the sanitizer build (default build/test); the targets are
#                  built there first
# Each target's corpus grows in BUILD-FOLDER/fuzz-work/<target>/corpus (the
# committed seeds stay as they are); a finding is written to
# BUILD-FOLDER/fuzz-work/<target>/ and makes the script fail. The last line of
# each run gives its executions and coverage (cov, ft).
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
seconds=${1:-600}
build=${2:-$root/build/test}

# The patcher's seeds come from the reference vectors: each small enough for
# the 2-byte old length, as "<length><old><diff>", and the invalid diffs of
# the same pair.
patch_seeds() {
  local out=$1 vectors="$root/tests/data/hdiff" dir name size bad
  mkdir -p "$out"
  for dir in "$vectors"/[0-9]*/; do
    name=$(basename "$dir")
    size=$(stat -c %s "$dir/old.bin")
    [ "$size" -le 65535 ] || continue
    { printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
      cat "$dir/old.bin" "$dir/ref.hdiff"; } > "$out/$name"
    for bad in "$vectors"/invalid/"${name:0:2}"-*.hdiff; do
      [ -e "$bad" ] || continue
      { printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
        cat "$dir/old.bin" "$bad"; } > "$out/$(basename "$bad")"
    done
  done
}

targets=(tar_extract_fuzz zip_extract_fuzz sse_fuzz bridge_messages_fuzz records_fuzz merged_reads_fuzz scene_manifest_fuzz
         text_values_fuzz update_feeds_fuzz graphql_answer_fuzz
         bridge_http_fuzz patch_fuzz)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<< "$FUZZ_TARGETS"
fi
cmake --build "$build" --target fuzz_targets -j "${FUZZ_BUILD_JOBS:-2}" >/dev/null

# One target's run; its report goes to work/report.txt, its exit code is the run's.
run_target() {
  local target=$1 work="$build/fuzz-work/$1" seeds="$here/corpus/$1" rc
  mkdir -p "$work/corpus"
  if [ "$target" = patch_fuzz ]; then
    seeds="$work/seeds"
    patch_seeds "$seeds"
  fi
  set +e
  (cd "$work" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" \
     > "$work/log.txt" 2>&1)
  rc=$?
  set -e
  {
    echo "== $target: $seconds s"
    grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$work/log.txt" | tail -n 1 || true
    grep -E '^stat::number_of_executed_units' "$work/log.txt" || true
    if [ "$rc" -ne 0 ]; then
      echo "$target: FINDING (exit $rc), see $work/log.txt"
      tail -n 40 "$work/log.txt"
    fi
  } > "$work/report.txt"
  return "$rc"
}

# Targets run in batches of FUZZ_JOBS: each runs for the same time, so a
# batch ends together.
jobs_at_once=${FUZZ_JOBS:-1}
failed=()
for ((first = 0; first < ${#targets[@]}; first += jobs_at_once)); do
  batch=("${targets[@]:first:jobs_at_once}")
  pids=()
  for target in "${batch[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    set +e
    wait "${pids[$i]}"
    rc=$?
    set -e
    cat "$build/fuzz-work/${batch[$i]}/report.txt"
    if [ "$rc" -ne 0 ]; then
      failed+=("${batch[$i]}")
    fi
  done
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "findings: ${failed[*]}"
  exit 1
fi
echo "no findings"
