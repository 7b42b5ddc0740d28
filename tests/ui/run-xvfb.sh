#!/usr/bin/env bash
# Runs the UI tests in real X windows under Xvfb, so their screenshots show
# what the xcb platform draws (under build/dev/test-output/screenshots-xcb).
# The dev preset is used, for a quick run without the sanitizers; ctest's
# ui_tests_xvfb_* run the test build's sanitized binary the same way.
#
# usage: tests/ui/run-xvfb.sh [--no-build] [gtest arguments ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
if [ "$build" = 1 ]; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target ui_tests -j "${JOBS:-4}"
fi
binary=build/dev/tests/ui/ui_tests
if [ ! -x "$binary" ]; then
  echo "no dev build of ui_tests: run without --no-build" >&2
  exit 77
fi
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1600x1000x24" "$binary" "$@"
