#!/usr/bin/env bash
# Times the app's download of the large demo scene (parallel verified
# downloads, rebuild from base and deltas, extraction) against the same work
# done with standard tools one step after another, in one run:
#   parallel curl of the same URLs, md5sum of the files, the base and the
#   delta chain with quorvel-patch, tar -x of the final archive.
#
# usage: run-downloads-bench.sh BENCH-FOLDER LOCAL-SERVICE QUORVEL-PATCH [SCENE-MB]
#   BENCH-FOLDER holds downloads_bench (an optimised build: cmake --preset
#   release && cmake --build --preset release --target downloads-bench)
set -euo pipefail
bench="$(cd "${1:?usage: run-downloads-bench.sh BENCH-FOLDER LOCAL-SERVICE QUORVEL-PATCH [SCENE-MB]}" && pwd)/downloads_bench"
service=${2:?local service}
patch=${3:?quorvel-patch}
mb=${4:-200}
for t in "$bench" "$service" "$patch" curl md5sum tar python3; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

echo "starting the local service with a ${mb} MB scene (the first start builds its archives) ..."
"$service" --port 0 --seed demo --data "$work/service" --scene-mb "$mb" --port-file "$work/port" >"$work/service.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 1; done
[ -s "$work/port" ] || { echo "the local service did not start" >&2; cat "$work/service.log" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

echo "app: download, verify, rebuild, extract ..."
app=$("$bench" "$base" 250 150 "$work/app" "$work/files.tsv" | awk '/^app_seconds/ {print $2}')

echo "reference: curl, md5sum, quorvel-patch, tar ..."
ref="$work/ref"
mkdir -p "$ref/files" "$ref/scene"
start=$(date +%s.%N)
i=0
while IFS=$'\t' read -r url sum ext; do
  [ "$url" = final ] && continue
  i=$((i + 1))
  curl -s -f -H 'range: bytes=0-' -o "$ref/files/$i$ext" "$url" &
done < "$work/files.tsv"
wait
i=0
while IFS=$'\t' read -r url sum ext; do
  [ "$url" = final ] && continue
  i=$((i + 1))
  got=$(md5sum "$ref/files/$i$ext" | cut -d' ' -f1 | python3 -c 'import sys,base64;print(base64.b64encode(bytes.fromhex(sys.stdin.read().strip())).decode())')
  [ "$got" = "$sum" ] || { echo "reference checksum mismatch for file $i" >&2; exit 1; }
done < "$work/files.tsv"
current=""
i=0
while IFS=$'\t' read -r url sum ext; do
  [ "$url" = final ] && continue
  i=$((i + 1))
  case "$ext" in
    .tar_zst) "$patch" -f "" "$ref/files/$i$ext" "$ref/src.tar" >/dev/null; current="$ref/src.tar" ;;
    .tar_delta) "$patch" -f "$current" "$ref/files/$i$ext" "$ref/out$i.tar" >/dev/null; current="$ref/out$i.tar" ;;
  esac
done < "$work/files.tsv"
md5sum "$current" >/dev/null
tar -x -f "$current" -C "$ref/scene"
end=$(date +%s.%N)
reference=$(python3 -c "print(f'{$end - $start:.3f}')")

ratio=$(python3 -c "print(f'{$app / $reference:.3f}')")
result=$(python3 -c "print('met' if $app <= $reference else 'NOT MET')")
printf '\n%-44s %9s %12s %8s %8s %s\n' "operation" "app s" "reference s" "ratio" "target" "result"
printf '%-44s %9s %12s %8s %8s %s\n' "download+verify+rebuild+extract (${mb} MB)" "$app" "$reference" "$ratio" "<= 1.0" "$result"
