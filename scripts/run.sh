#!/usr/bin/env bash
# Installs what is missing, builds the app and the local stand-in of the
# cloud service, starts the service on loopback and the app against it.
#
#   ./scripts/run.sh                 the app; the sign-in confirms itself after 3 s
#   ./scripts/run.sh --demo          plays the main road in the app (screenshots in build/demo)
#   ./scripts/run.sh --real-blender  leaves PATH alone, so the app finds a real Blender 4.4
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
real_blender=0
app_args=()
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    --real-blender) real_blender=1 ;;
    *) app_args+=("$arg") ;;
  esac
done

./scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

cmake --preset release >/dev/null
# Only what this command runs; each benchmark builds what it needs with its
# own target (`cmake --build --preset release --target <name>-bench`).
cmake --build --preset release -j "$(nproc)" --target quorvel-hub quorvel-local-service quorvel-fake-blender

bin=build/release

if [ "$demo" = 1 ]; then
  # The driver starts its own service, app and stand-in Blender, on this
  # display when there is one, else under Xvfb.
  exec /usr/bin/python3 tests/e2e/main_road.py --build "$bin" --out build/demo --demo
fi

# The stream of the demo video render (made once).
stream="$bin/demo-stream"
if [ ! -f "$stream/master.m3u8" ]; then
  mkdir -p "$stream"
  (cd "$stream" && ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=640x360:rate=24 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 24 -c:a aac \
    -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename 'seg%d.ts' master.m3u8)
fi

service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

port_file=$(mktemp)
# The phone app's confirmation comes by itself 3 s after each QR code, and a
# render ordered in the app moves on by one stage every 2 s, as on the farm.
"$bin/tools/local-service/quorvel-local-service" --seed demo --port 0 --port-file "$port_file" \
  --confirm-login-after 3 --stream-dir "$stream" --render-step-ms 2000 &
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

if [ "$real_blender" = 0 ]; then
  # The stand-in Blender first on PATH; it keeps its add-ons in a state file
  # and logs every call, its pid among them: `kill -USR1 <pid>` plays a save.
  export PATH="$PWD/$bin/tools/fake-blender:$PATH"
  export FAKE_BLENDER_STATE="$PWD/$bin/fake-blender-state.json"
  export FAKE_BLENDER_LOG="$PWD/$bin/fake-blender.log"
  export FAKE_BLENDER_SAVE_TOUCH=1
  echo "Stand-in Blender log: ${FAKE_BLENDER_LOG} (its \"pid N\" line gives the pid for kill -USR1)"
fi

"$bin/src/app/quorvel-hub" "${app_args[@]}"
