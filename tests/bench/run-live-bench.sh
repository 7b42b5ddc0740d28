#!/usr/bin/env bash
# Bursts take and version deltas from the local service to the app's realtime
# channel (its events counted, or handed to 200 watched take and version
# holders on a real cache database) and, in the same run, to the parse-only
# client (the event-stream client and the event reader, nothing handed on),
# alternating, and prints each run's figures: the p99 lateness of a 1 ms
# probe timer on the UI thread, the UI thread's CPU time per event and the
# last delta's lag behind its send time.
#
# usage: run-live-bench.sh LIVE-BENCH LOCAL-SERVICE [COUNT] [RATE] [RUNS]
set -euo pipefail
bench=${1:?usage: run-live-bench.sh LIVE-BENCH LOCAL-SERVICE [COUNT] [RATE] [RUNS]}
service=${2:?local service}
count=${3:-10000}
rate=${4:-1000}
runs=${5:-3}

. "$(dirname "$0")/local-service.sh"

start_local_service "$service" 120

for i in $(seq 1 "$runs"); do
  "$bench" "$base" channel "$count" "$rate"
  "$bench" "$base" holders "$count" "$rate"
  "$bench" "$base" parse "$count" "$rate"
done
# Render and composable deltas wait 10 ms each on their holders' queues: a
# pass at 90 per second, reported apart.
for i in $(seq 1 "$runs"); do
  "$bench" "$base" slow 900 90
done
