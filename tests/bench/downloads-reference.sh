#!/usr/bin/env bash
# The download of one scene version done with standard tools, one step after
# another: parallel curl of the version's files, md5sum of each, the base and
# the delta chain with quorvel-patch, the final checksum, tar -x.
#
# usage: downloads-reference.sh FILES-TSV OUT-FOLDER QUORVEL-PATCH
#   FILES-TSV: URL, base64 MD5 and extension per line, as downloads_bench
#   writes it; the last line is "final" with the rebuilt archive's checksum.
set -euo pipefail
list=${1:?files}
out=${2:?out folder}
patch=${3:?quorvel-patch}
mkdir -p "$out/files" "$out/scene"

# The listed checksums are base64; md5sum prints hex.
hex() { printf '%s' "$1" | base64 -d | od -An -tx1 | tr -d ' \n'; }

urls=() sums=() exts=() final=""
while IFS=$'\t' read -r url sum ext; do
  if [ "$url" = final ]; then final=$sum; continue; fi
  urls+=("$url") sums+=("$sum") exts+=("$ext")
done < "$list"

pids=()
for i in "${!urls[@]}"; do
  curl -s -f -o "$out/files/$i${exts[$i]}" "${urls[$i]}" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

for i in "${!urls[@]}"; do
  got=$(md5sum "$out/files/$i${exts[$i]}" | cut -d' ' -f1)
  [ "$got" = "$(hex "${sums[$i]}")" ] || { echo "checksum mismatch for ${exts[$i]} file $i" >&2; exit 1; }
done

current=""
for i in "${!urls[@]}"; do
  case "${exts[$i]}" in
    .tar_zst) "$patch" -f "" "$out/files/$i.tar_zst" "$out/src.tar"; current="$out/src.tar" ;;
    .tar_delta) "$patch" -f "$current" "$out/files/$i.tar_delta" "$out/step$i.tar"; current="$out/step$i.tar" ;;
  esac
done
[ "$(md5sum "$current" | cut -d' ' -f1)" = "$(hex "$final")" ] || { echo "the rebuilt archive does not match" >&2; exit 1; }
tar -x -f "$current" -C "$out/scene"
