#!/usr/bin/env bash
# Times opening a render's HLS stream with the app's player (createPlayer to
# playback start, in a window) against a whole mpv process that quits once
# playback has started, alternating, and prints the medians and the ratio
# with its target. ffprobe's reading of the same stream is reported beside.
# Run it under xvfb-run (the app's side draws into a window); neither side
# uses a sound device.
#
# usage: run-player-bench.sh BENCH-FOLDER LOCAL-SERVICE [PAIRS]
#   BENCH-FOLDER holds player_bench (cmake --preset release &&
#   cmake --build --preset release --target player-bench)
set -euo pipefail
bench="$(cd "${1:?usage: run-player-bench.sh BENCH-FOLDER LOCAL-SERVICE [PAIRS]}" && pwd)/player_bench"
service=${2:?local service}
pairs=${3:-7}
for t in "$bench" "$service" ffmpeg ffprobe mpv python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run it under xvfb-run -a -s '-screen 0 1600x1000x24'" >&2
  exit 1
fi

. "$(dirname "$0")/local-service.sh"

echo "making a 1280 x 720, 24 fps stream with sound (four one-second segments) ..."
mkdir -p "$work/hls"
(cd "$work/hls" && ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=24 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 24 \
  -c:a aac -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename 'seg%d.ts' master.m3u8)

start_local_service "$service" 60 --stream-dir "$work/hls"

"$bench" "$base" 401 --print >"$work/stream.txt"
url=$(sed -n 1p "$work/stream.txt")
cookie=$(sed -n 2p "$work/stream.txt")

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

restart=() frame=() ready=() ref=() probe=() ratios=()
for ((r = 1; r <= pairs; r++)); do
  echo "pair $r of $pairs ..."
  QT_QPA_PLATFORM=xcb "$bench" "$base" 401 >"$work/app.out" 2>"$work/app.err" || {
    echo "the app run failed:" >&2; cat "$work/app.err" >&2; exit 1; }
  restart+=("$(awk '/^restart_ms/ {print $2}' "$work/app.out")")
  frame+=("$(awk '/^first_frame_ms/ {print $2}' "$work/app.out")")
  ready+=("$(awk '/^initialized_ms/ {print $2}' "$work/app.out")")
  /usr/bin/time -f "%e" -o "$work/time.txt" mpv --no-config --no-video --ao=null --frames=1 \
    --http-header-fields="Cookie: $cookie" "$url" >/dev/null 2>"$work/mpv.err" || {
    echo "the mpv run failed:" >&2; cat "$work/mpv.err" >&2; exit 1; }
  ref+=("$(python3 -c "print(float('$(tail -1 "$work/time.txt")') * 1000)")")
  /usr/bin/time -f "%e" -o "$work/time.txt" ffprobe -v error -headers "Cookie: $cookie"$'\r\n' -show_streams "$url" \
    >/dev/null 2>"$work/probe.err" || { echo "the ffprobe run failed:" >&2; cat "$work/probe.err" >&2; exit 1; }
  probe+=("$(python3 -c "print(float('$(tail -1 "$work/time.txt")') * 1000)")")
  ratios+=("$(python3 -c "print(f'{${restart[-1]} / ${ref[-1]}:.3f}')")")
done

printf '\n%-58s %10s\n' "figure (median of $pairs)" "ms"
printf '%-58s %10.1f\n' "app: createPlayer to playback start" "$(median "${restart[@]}")"
printf '%-58s %10.1f\n' "app: createPlayer to the first frame drawn" "$(median "${frame[@]}")"
printf '%-58s %10.1f\n' "app: createPlayer to initialized" "$(median "${ready[@]}")"
printf '%-58s %10.1f\n' "reference: mpv until playback started (whole process)" "$(median "${ref[@]}")"
printf '%-58s %10.1f\n' "beside it: ffprobe -show_streams (whole process)" "$(median "${probe[@]}")"
m=$(median "${ratios[@]}")
echo "ratio of each pair, app / mpv: ${ratios[*]} (median $m; target <= 2.0: $(python3 -c "print('met' if $m <= 2.0 else 'NOT MET')"))"
