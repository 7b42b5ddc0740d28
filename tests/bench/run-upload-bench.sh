#!/usr/bin/env bash
# Times the app's new-source-version upload of a large .blend (upload_bench:
# checksum, upload slot, multipart upload, as AssetUploadController runs them)
# against the same three steps done by md5sum, curl posting CreateUploadSlot
# and curl -F posting the slot's fields and the file. Each side takes a fresh
# slot (slots are single-use); the sides alternate, and the medians, their
# ratio and the app's resident memory growth are printed. The memory growth is
# measured for a large and a small file: a file read whole would show as the
# difference.
#
# usage: run-upload-bench.sh BENCH-FOLDER LOCAL-SERVICE [MIB] [RUNS] [SMALL-MIB]
#   BENCH-FOLDER holds upload_bench (cmake --preset release &&
#   cmake --build --preset release --target upload-bench)
# Needs curl, python3, md5sum and about 2 x (MIB + RUNS x MIB) of temporary space.
set -euo pipefail
bench="$(cd "${1:?usage: run-upload-bench.sh BENCH-FOLDER LOCAL-SERVICE [MIB] [RUNS] [SMALL-MIB]}" && pwd)/upload_bench"
service=${2:?local service}
mib=${3:-200}
runs=${4:-5}
small=${5:-20}
for t in "$bench" "$service" curl python3 md5sum; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

. "$(dirname "$0")/local-service.sh"

start_local_service "$service" 120

file="$work/asset.blend"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$file"
smallfile="$work/small.blend"
head -c "$((small * 1024 * 1024))" /dev/urandom > "$smallfile"
token=$("$bench" "$base" "$file" --token)

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# The reference: the checksum, a slot of the same class, the form with the
# slot's fields in their order and the file. curl would wait a second for a
# "100 Continue" the service never sends, so Expect is left out.
reference() {
  local checksum slot url
  checksum=$(python3 -c 'import base64, sys; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())' \
    "$(md5sum "$file" | cut -d' ' -f1)")
  slot=$(curl -s -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "{\"query\":\"mutation CreateUploadSlot { __typename }\",\"operationName\":\"CreateUploadSlot\",\"variables\":{\"upload_slot_in\":{\"checksum\":\"$checksum\",\"file_class\":\"asset_blend\"}}}" \
    "$base/graphql")
  mapfile -t form < <(python3 -c '
import json, sys
s = json.loads(sys.argv[1])["data"]["createUploadSlot"]["upload_params"]
print(s["url"])
for k, v in json.loads(s["fields"]).items():
    print(f"{k}={v if isinstance(v, str) else json.dumps(v)}")
' "$slot")
  local args=()
  for field in "${form[@]:1}"; do args+=(-F "$field"); done
  status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Expect:' "${args[@]}" \
    -F "file=@$file;type=application/octet-stream" "${form[0]}")
  [ "$status" = 204 ] || { echo "curl got $status" >&2; exit 1; }
}

app=() ref=() rss=()
for ((r = 1; r <= runs; r++)); do
  echo "pair $r of $runs: app ..."
  "$bench" "$base" "$file" >"$work/app.out" 2>"$work/app.err" || { echo "the app run failed:" >&2; cat "$work/app.out" "$work/app.err" >&2; exit 1; }
  app+=("$(awk '/^app_seconds/ {print $2}' "$work/app.out")")
  rss+=("$(awk '/^rss_growth_mb/ {print $2}' "$work/app.out")")
  echo "pair $r of $runs: md5sum + curl ..."
  start=$(date +%s.%N)
  reference
  end=$(date +%s.%N)
  ref+=("$(python3 -c "print(f'{$end - $start:.3f}')")")
done
grep '^final_state' "$work/app.out" | cut -c1-200

smallrss=()
for ((r = 1; r <= runs; r++)); do
  "$bench" "$base" "$smallfile" >"$work/small.out" 2>"$work/small.err" || { cat "$work/small.err" >&2; exit 1; }
  smallrss+=("$(awk '/^rss_growth_mb/ {print $2}' "$work/small.out")")
done

a=$(median "${app[@]}")
c=$(median "${ref[@]}")
m=$(median "${rss[@]}")
s=$(median "${smallrss[@]}")
python3 - "$mib" "$a" "$c" "$m" "$runs" "$small" "$s" <<'PY'
import sys
mib, app, ref, rss, runs, small, srss = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5], int(sys.argv[6]), float(sys.argv[7])
ratio = app / ref
print(f"\n{'operation (median of ' + runs + ' pairs)':<44} {'app s':>8} {'ref s':>8} {'app MiB/s':>10} {'ref MiB/s':>10} {'app/ref':>8} target")
print(f"{'new source version, ' + str(mib) + ' MiB .blend':<44} {app:8.3f} {ref:8.3f} {mib / app:10.1f} {mib / ref:10.1f} {ratio:8.3f} <= 1.1 {'met' if ratio <= 1.1 else 'NOT MET'}")
speed = ref / app
print(f"{'speed against md5sum + curl -F':<44} {speed:8.3f} x{'':>38} >= 0.95 {'met' if speed >= 0.95 else 'NOT MET'}")
print(f"{'resident memory growth, ' + str(mib) + ' MiB file':<44} {rss:8.1f} MiB{'':>27} <= 64 {'met' if rss <= 64 else 'NOT MET'}")
print(f"{'resident memory growth, ' + str(small) + ' MiB file':<44} {srss:8.1f} MiB")
print(f"{'difference':<44} {rss - srss:8.1f} MiB{'':>27} <= 16 {'met' if rss - srss <= 16 else 'NOT MET'}")
PY
