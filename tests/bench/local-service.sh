# Sourced by the run-*.sh scripts: the run's temporary folder ($work) and the
# local service on a free port with the demo seed, both gone when the script
# exits, whichever way it exits.
#
#   start_local_service SERVICE WAIT-SECONDS [ARGS...]
#     starts SERVICE with its data in $work/service and ARGS, waits up to
#     WAIT-SECONDS for the port it took and sets $base to its address; its
#     output goes to $work/service.log, shown when it does not start.
#   stop_on_exit PID
#     stops another process the script started when the script exits.

work=$(mktemp -d)
bench_pids=()
bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap bench_cleanup EXIT

stop_on_exit() { bench_pids+=("$1"); }

start_local_service() {
  local service=$1 seconds=$2
  shift 2
  "$service" --port 0 --seed demo --data "$work/service" "$@" --port-file "$work/port" >"$work/service.log" 2>&1 &
  stop_on_exit $!
  local i
  for ((i = 0; i < seconds * 5; i++)); do [ -s "$work/port" ] && break; sleep 0.2; done
  [ -s "$work/port" ] || { echo "the local service did not start" >&2; cat "$work/service.log" >&2; exit 1; }
  # shellcheck disable=SC2034 # read by the script that sources this
  base="http://127.0.0.1:$(cat "$work/port")"
}
