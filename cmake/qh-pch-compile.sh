#!/usr/bin/env bash
# Builds one precompiled header and writes the checksum ccache reads in its
# place (<header>.pch.sum: ccache hashes it in place of the .pch when
# CCACHE_PCH_EXTSUM is set, as the compiler launcher does).
#
# A .pch file holds the absolute path of its build tree, so two clones of the
# project never build the same bytes and a compile that uses the header would
# miss the shared compiler cache in every clone but the first. The checksum is
# taken of what the header means: its preprocessed text with every macro
# definition, without line markers, and the compiler's version, none of which
# names the build tree. The header itself is always built here (never taken
# from the cache), so it only ever names the tree it was built in.
#
# usage: qh-pch-compile.sh <compiler> <arguments...>
set -euo pipefail

"$@"

compiler=$1
shift
out=""
preprocess=()
while [ $# -gt 0 ]; do
  case "$1" in
    -o)
      out=$2
      shift 2
      ;;
    -Xclang)
      if [ "${2:-}" = "-emit-pch" ]; then
        shift 2
      else
        preprocess+=("$1" "$2")
        shift 2
      fi
      ;;
    -c) shift ;;
    *)
      preprocess+=("$1")
      shift
      ;;
  esac
done
case "$out" in
  *.pch | *.gch) ;;
  *) exit 0 ;;
esac

sum=$( { "$compiler" --version; "$compiler" "${preprocess[@]}" -E -P -dD -o -; } | sha256sum)
printf '%s\n' "${sum%% *}" >"$out.sum.tmp"
mv -f "$out.sum.tmp" "$out.sum"
