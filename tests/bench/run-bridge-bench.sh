#!/usr/bin/env bash
# The loopback bridge under load: with 50 add-ons connected, ab -c 50 posts
# heartbeats and information requests to the bridge and the same bodies to
# the minimal reference server of bridge_bench, which answers the same bytes
# (information after the same two service fetches). Both run in one process,
# one after the other for each kind, in the same run; prints each side's
# median and 99th-percentile times and the ratio of the 99th percentiles.
#
# usage: run-bridge-bench.sh BRIDGE-BENCH LOCAL-SERVICE [HEARTBEATS] [INFOS]
#   BRIDGE-BENCH is bridge_bench (cmake --preset release &&
#   cmake --build --preset release --target bridge-bench)
# Needs ab (apache2-utils) and python3.
set -euo pipefail
bench=${1:?usage: run-bridge-bench.sh BRIDGE-BENCH LOCAL-SERVICE [HEARTBEATS] [INFOS]}
service=${2:?local service}
heartbeats=${3:-20000}
infos=${4:-2000}
for t in "$bench" "$service" ab python3; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done

. "$(dirname "$0")/local-service.sh"
start_local_service "$service" 120

mkdir -p "$work/out"
"$bench" "$base" "$work/out" >"$work/bench.log" 2>&1 &
stop_on_exit $!
for _ in $(seq 1 120); do [ -s "$work/out/ports" ] && break; sleep 1; done
[ -s "$work/out/ports" ] || { echo "bridge_bench did not start" >&2; cat "$work/bench.log" >&2; exit 1; }
bridge=$(awk '/^bridge/ {print $2}' "$work/out/ports")
reference=$(awk '/^reference/ {print $2}' "$work/out/ports")

# ab's "50%" and "99%" lines, in milliseconds.
run_ab() { # name port body count
  ab -q -c 50 -n "$4" -p "$3" -T 'application/json' "http://127.0.0.1:$2/" >"$work/$1.txt" 2>&1 \
    || { echo "ab failed on $1:" >&2; cat "$work/$1.txt" >&2; exit 1; }
  local failed
  failed=$(awk '/^Failed requests:/ {print $3}' "$work/$1.txt")
  [ "$failed" = 0 ] || { echo "$1: $failed failed requests" >&2; cat "$work/$1.txt" >&2; exit 1; }
  awk '$1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2} END {print p50, p99}' "$work/$1.txt"
}

# A short warm-up of each side, then the measured runs.
run_ab warm-bridge "$bridge" "$work/out/heartbeat.json" 500 >/dev/null
run_ab warm-reference "$reference" "$work/out/heartbeat.json" 500 >/dev/null
hb_bridge=$(run_ab hb-bridge "$bridge" "$work/out/heartbeat.json" "$heartbeats")
hb_reference=$(run_ab hb-reference "$reference" "$work/out/heartbeat.json" "$heartbeats")
info_bridge=$(run_ab info-bridge "$bridge" "$work/out/info.json" "$infos")
info_reference=$(run_ab info-reference "$reference" "$work/out/info.json" "$infos")

python3 - "$heartbeats" "$infos" "$hb_bridge" "$hb_reference" "$info_bridge" "$info_reference" <<'PY'
import sys
hb, infos = sys.argv[1], sys.argv[2]
rows = [("heartbeats (-n " + hb + ")", sys.argv[3], sys.argv[4]),
        ("information (-n " + infos + ")", sys.argv[5], sys.argv[6])]
print(f"\n{'ab -c 50, 50 add-ons connected':<32} {'bridge p50':>10} {'p99':>6} {'reference p50':>14} {'p99':>6} {'p99 ratio':>10} target")
for name, b, r in rows:
    b50, b99 = map(float, b.split())
    r50, r99 = map(float, r.split())
    ratio = b99 / max(r99, 1.0)
    print(f"{name:<32} {b50:10.0f} {b99:6.0f} {r50:14.0f} {r99:6.0f} {ratio:10.2f} <= 2 {'met' if ratio <= 2 else 'NOT MET'}")
print("times in ms (ab rounds to whole ms; a reference p99 under 1 ms counts as 1 ms)")
PY
