#!/usr/bin/env bash
# Runs a Windows test program under Wine: run-wine.sh <prefix folder> <program> [args...].
#
# The prefix belongs to the build tree and is made on first use. Wine names the
# Windows user of a new prefix after $USER, so the profile folder, and with it
# the temporary folder the tests write in, is C:\users\Jürgen Ørsted: every
# file path the tests use holds letters outside ASCII.
set -euo pipefail
prefix=$1
shift

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export USER="Jürgen Ørsted"
# No Mono or Gecko install dialog in a new prefix; no display is needed.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Arguments and names pass from Linux to Wine as UTF-8.
export LC_ALL=C.UTF-8
# mingw-w64's C++ runtime DLLs, from where Debian installs them.
gcc_dir=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix | head -1)
export WINEPATH="Z:$gcc_dir;Z:/usr/x86_64-w64-mingw32/lib"

if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      rm -rf "$prefix"
      wineboot --init >/dev/null 2>&1
      wineserver --wait
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi

exec wine "$@"
