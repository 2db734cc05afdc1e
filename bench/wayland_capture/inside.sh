# The benchmark's body, inside the Wayland session (see run.sh).
set -euo pipefail
out="$RAVO_SESSION_DIR/bench"
mkdir -p "$out"
export HOME="$out/home" XDG_CACHE_HOME="$out/home/.cache" XDG_CONFIG_HOME="$out/home/.config"
mkdir -p "$HOME"

# Milliseconds of one run of the command given.
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# One warm-up of each, then the runs interleaved so that load changes hit both alike.
"$RAVO_TOOL" -m -x "$out/warm.png"
grim "$out/warm-grim.png"
ravo_times=()
grim_times=()
for i in $(seq "$RUNS"); do
  ravo_times+=("$(time_ms "$RAVO_TOOL" -m -x "$out/ravo-$i.png")")
  grim_times+=("$(time_ms grim "$out/grim-$i.png")")
done
ravo_median=$(printf '%s\n' "${ravo_times[@]}" | median)
grim_median=$(printf '%s\n' "${grim_times[@]}" | median)
echo
echo "| full-screen capture, 1920x1080 (${RUNS} runs) | median | runs (ms) |"
echo "|---|---|---|"
echo "| ravo-screencapture -m -x (Screenshot portal) | ${ravo_median} ms | ${ravo_times[*]} |"
echo "| grim | ${grim_median} ms | ${grim_times[*]} |"
awk -v r="$ravo_median" -v g="$grim_median" 'BEGIN { printf "ratio: %.2f x grim (goal <= 1.5)\n", r / g }'

# The recording: start, wait, read ravo's CPU time, stop.
coproc RAVO { "$RAVO_EXE" --headless 2> "$out/ravo.err"; }
echo '{"id":1,"cmd":"start_video_recording","args":{"fullscreen":true,"withAudio":false}}' >&"${RAVO[1]}"
read -r -t 60 started <&"${RAVO[0]}"
case "$started" in
  *'"success":true'*) ;;
  *) echo "recording did not start: $started"; cat "$out/ravo.err"; exit 1 ;;
esac
ticks_before=$(awk '{ print $14 + $15 }' "/proc/$RAVO_PID/stat")
sleep "$SECONDS_TO_RECORD"
ticks_after=$(awk '{ print $14 + $15 }' "/proc/$RAVO_PID/stat")
echo '{"id":2,"cmd":"stop_video_recording","args":{}}' >&"${RAVO[1]}"
read -r -t 60 stopped <&"${RAVO[0]}"
exec {RAVO[1]}>&-
wait "$RAVO_PID" || true
file=$(printf '%s' "$stopped" | sed -n 's/.*"path":"\([^"]*\)".*/\1/p')
[ -n "$file" ] || { echo "recording did not stop cleanly: $stopped"; exit 1; }
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,codec_name,pix_fmt,width,height -of csv=p=0 "$file")
hz=$(getconf CLK_TCK)
echo
echo "| recording, ${SECONDS_TO_RECORD} s | result |"
echo "|---|---|"
echo "| stream (codec, width, height, pix_fmt, frames) | $frames |"
awk -v f="${frames##*,}" -v s="$SECONDS_TO_RECORD" 'BEGIN { printf "| frames delivered | %.1f %% of %d (goal >= 95 %%) |\n", 100 * f / (30 * s), 30 * s }'
awk -v t="$((ticks_after - ticks_before))" -v hz="$hz" -v s="$SECONDS_TO_RECORD" \
  'BEGIN { printf "| ravo process CPU while recording | %.1f %% of one core (goal < 5 %%) |\n", 100 * t / hz / s }'
