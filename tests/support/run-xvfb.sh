#!/usr/bin/env bash
# Runs one test binary in real X windows under Xvfb, so its screenshots show
# what the xcb platform draws (under its build folder's test-output).
# Exits 77 (skipped) while that binary has not been built.
#
# Xvfb picks its own free display and writes its number down (-displayfd):
# several runners starting at once could otherwise pick the same number, and
# all but one would find no display.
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
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
mkfifo "$runtime/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$runtime/display" 2>"$runtime/xvfb.log" &
xvfb=$!
if ! read -r number <"$runtime/display"; then
  echo "Xvfb did not start:" >&2
  cat "$runtime/xvfb.log" >&2
  exit 1
fi
set +e
DISPLAY=":$number" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb "$binary" "$@"
status=$?
set -e
exit "$status"
