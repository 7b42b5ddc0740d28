#!/usr/bin/env bash
# Writes tests/test-costs.txt from the times ctest kept in the test build
# after a run of the whole suite: a new build tree starts its first run from
# them, the longest tests first (tests/CMakeLists.txt).
#
# usage: scripts/refresh-test-costs.sh [BUILD_DIR]   (default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
data="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$data" ]; then
  echo "no $data: run ctest --preset test first" >&2
  exit 1
fi
# Name, runs and seconds; the failures ctest lists after "---" are left out,
# and every test counts as run once, so that a tree's own runs soon outweigh
# these times.
awk '$0 == "---" { exit } NF == 3 { printf "%s 1 %.1f\n", $1, $3 }' "$data" | sort >tests/test-costs.txt
echo "tests/test-costs.txt: $(wc -l <tests/test-costs.txt) tests"
