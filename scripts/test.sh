#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs every test.
# Extra arguments go to the Linux build's ctest (for example: -L cache, or -R Semver).
# Then the layers without Qt are built as Windows programs and their tests
# (label windows) run under Wine; QH_WINDOWS_TESTS=0 skips that part.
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
# The test build holds everything the tests run: the window tests run once
# more in real X windows under Xvfb (ctest's *_xvfb tests) and the main road
# (label e2e) runs the real app, local service and stand-in Blender, all from
# the same sanitized binaries.
status=0
ctest --preset test -j "$jobs" "$@" || status=$?

if [ "${QH_WINDOWS_TESTS:-1}" != 0 ]; then
    # The libraries Debian ships for Linux only, built for Windows once into
    # the user's cache folder; then the build and its tests under Wine.
    QH_WINDOWS_JOBS="$jobs" ./scripts/windows-sysroot.sh
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j "$jobs"
    ctest --preset windows -j "$jobs" || status=$?
fi
exit $status
