#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs every test.
# Extra arguments go to ctest (for example: -L cache, or -R Semver).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh --with-emulator

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

jobs=$(nproc)
# Tests wait for what the app does with generous limits; on a small machine
# (CI has two cores) they get three times as long.
if [ "$jobs" -le 4 ]; then
    export QH_TEST_TIME_SCALE="${QH_TEST_TIME_SCALE:-3}"
fi
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
# The window tests run once more in real X windows under Xvfb (ctest's
# *_xvfb tests) from the same sanitized binaries. The main road and its
# sibling runs (label e2e) run the real program from a build without
# sanitizers, whose resident memory one of them reads, and one jobs column
# case is read over AT-SPI from that build's copy: only these are built there.
cmake --preset dev >/dev/null
cmake --build --preset dev --target e2e_road jobs_screen_tests -j "$jobs"
ctest --preset test -j "$jobs" "$@"
