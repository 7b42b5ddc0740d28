#!/usr/bin/env bash
# Installs what is missing, builds the app and the local stand-in of the
# cloud service, starts the service on loopback and the app against it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if [ -x "$bin/tools/local-service/quorvel-local-service" ]; then
  port_file=$(mktemp)
  # A render ordered in the app moves on by one stage every 2 s, as on the farm.
  "$bin/tools/local-service/quorvel-local-service" --port 0 --port-file "$port_file" --render-step-ms 2000 &
  service_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$port_file" ] && break
    sleep 0.1
  done
  port=$(cat "$port_file")
  rm -f "$port_file"
  export QUORVEL_SERVICE_URL="http://127.0.0.1:${port}"
  export FIREBASE_AUTH_EMULATOR_HOST="127.0.0.1:${port}"
  # Crash reports of the run land in the local service (GET /_test/envelopes).
  export QUORVEL_CRASH_REPORT_DSN="http://00000000000000000000000000000000@127.0.0.1:${port}/0"
  echo "Local service on ${QUORVEL_SERVICE_URL}"
fi

"$bin/src/app/quorvel-hub" "$@"
