#!/usr/bin/env bash
# Starts Firebase's own Auth emulator offline on free loopback ports and
# prints "ready <port> <pid>" once it answers; stop it by that pid.
#
#   tests/auth/firebase_emulator.sh <work folder> [project id]
#
# The emulator comes from scripts/install-deps.sh (firebase-tools in the
# user's cache folder, or QUORVEL_FIREBASE_TOOLS_DIR). Exit status 3 means
# it is not installed or Node.js is missing, so the caller can skip.
set -euo pipefail

work=${1:?work folder}
project=${2:-demo-quorvel}
tools_dir="${QUORVEL_FIREBASE_TOOLS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-hub/firebase-tools}"
firebase="$tools_dir/node_modules/.bin/firebase"

if ! command -v node >/dev/null 2>&1; then
  echo "Node.js is not installed" >&2
  exit 3
fi
if [ ! -x "$firebase" ]; then
  echo "firebase-tools is not installed in $tools_dir (run scripts/install-deps.sh)" >&2
  exit 3
fi

mkdir -p "$work"
# Three free ports: the auth emulator, the emulator hub and its logging
# service (their defaults would collide between parallel runs).
read -r auth_port hub_port log_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
for s in socks:
    s.close()
')
cat >"$work/firebase.json" <<EOF
{"emulators": {"auth": {"host": "127.0.0.1", "port": $auth_port},
               "hub": {"host": "127.0.0.1", "port": $hub_port},
               "logging": {"host": "127.0.0.1", "port": $log_port},
               "ui": {"enabled": false}, "singleProjectMode": true}}
EOF

cd "$work"
# The UI must stay off and nothing may ask for a login or an update: the run is offline.
CI=1 NO_UPDATE_NOTIFIER=1 FIREBASE_CLI_DISABLE_UPDATE_CHECK=true \
  "$firebase" emulators:start --only auth --project "$project" >"$work/emulator.log" 2>&1 &
pid=$!

for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the Auth emulator ended at start-up:" >&2
    cat "$work/emulator.log" >&2
    exit 1
  fi
  if python3 -c "import urllib.request,sys; urllib.request.urlopen('http://127.0.0.1:$auth_port/', timeout=1)" 2>/dev/null; then
    echo "ready $auth_port $pid"
    exit 0
  fi
  sleep 0.2
done
echo "the Auth emulator did not answer within 60 s" >&2
kill "$pid" 2>/dev/null || true
exit 1
