#!/usr/bin/env bash
# Runs one test binary in real X windows under Xvfb, so its screenshots show
# what the xcb platform draws (under its build folder's test-output).
# Exits 77 (skipped) while that binary has not been built.
#
# usage: tests/support/run-xvfb.sh BINARY [gtest arguments ...]
set -euo pipefail
binary=$1
shift
if [ ! -x "$binary" ]; then
  echo "no build of $(basename "$binary"): build the xvfb_tests target" >&2
  exit 77
fi
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1600x1000x24" "$binary" "$@"
