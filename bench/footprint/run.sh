#!/usr/bin/env bash
# Idle footprint of the desktop program: signed in (to the local development service), main
# window hidden, the editor window loaded ahead and waiting, nothing else running in it. PSS
# summed over the program's process tree (the program and the web engine's helper processes),
# with the web engine as the program sets it up, and beside it, in the same run, the same
# program with the engine left at its defaults (RAVO_ENGINE_DEFAULTS=1). Runs alternate between
# the two; each run is a fresh program in a fresh Xvfb and home.
#   bench/footprint/run.sh [build-dir] [runs] [settle-seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-7}"
settle="${3:-15}"
ravo="$build/src/host/ravo"
devserver="$build/tools/devserver/ravo-devserver"
ui="$root/ui/dist"
[ -x "$ravo" ] && [ -x "$devserver" ] || { echo "build it first: cmake --build $build --target ravo ravo-devserver" >&2; exit 1; }
[ -f "$ui/index.html" ] || { echo "build the UI first: (cd ui && npm run build)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ravo-footprint.XXXXXX")"
service=""
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$devserver" --port 0 --data "$work/service" >"$work/service.log" 2>&1 &
service=$!
base=""
for _ in $(seq 100); do
  base="$(grep -o 'listening on http://127\.0\.0\.1:[0-9]*' "$work/service.log" | cut -d' ' -f3 || true)"
  [ -n "$base" ] && break
  sleep 0.1
done
[ -n "$base" ] || { echo "the development service did not start" >&2; cat "$work/service.log" >&2; exit 1; }

# The program's variables for a home folder, as a user's session would have them.
program_env() {
  local home=$1
  echo "PATH=$PATH" "LANG=C.UTF-8" "HOME=$home" "XDG_CONFIG_HOME=$home/.config" "XDG_CACHE_HOME=$home/.cache" \
    "XDG_DATA_HOME=$home/.local/share" "XDG_RUNTIME_DIR=$home/runtime" "RAVO_UI_DIR=$ui" \
    "RAVO_API_BASE=$base" "RAVO_WEB_BASE=$base" "RAVO_HELP_BASE=$base"
  # The web engine's sandbox refuses to run as root; a user's session keeps it.
  [ "$(id -u)" -ne 0 ] || echo "QTWEBENGINE_DISABLE_SANDBOX=1"
}

# Signed in once, through the program's own command, into a home every run starts from.
template="$work/template"
mkdir -p "$template/runtime" && chmod 700 "$template/runtime"
echo '{"id":1,"cmd":"login","args":{"email":"demo@ravo.local","password":"ravo-demo"}}' |
  env -i $(program_env "$template") "$ravo" --headless >"$work/login.out" 2>&1 || true
grep -q '"auth_token": "' "$template/.config/ravo/config.json" 2>/dev/null ||
  { echo "signing in failed:" >&2; cat "$work/login.out" >&2; exit 1; }

# One fresh program; prints the JSON of pss.py once the waiting editor has loaded and the
# program has settled.
measure() {
  local label=$1 run=$2 extra=$3
  local home="$work/$label-$run"
  cp -a "$template" "$home"
  local log="$home/.local/share/app.ravo.desktop/logs/ravo.log"
  env -i $(program_env "$home") $extra setsid "$root/scripts/with-display" -- "$ravo" >"$home/out.log" 2>&1 &
  local wrapper=$!
  local ready=""
  for _ in $(seq 600); do
    if grep -q 'Window created: editor-' "$log" 2>/dev/null; then ready=1; break; fi
    kill -0 "$wrapper" 2>/dev/null || break
    sleep 0.1
  done
  sleep "$settle"
  local result
  if [ -z "$ready" ]; then
    result='{"error":"the waiting editor window was not created"}'
  elif grep -q 'Window created: login' "$log"; then
    result='{"error":"not signed in: the sign-in window opened"}'
  else
    result="$(python3 "$root/bench/footprint/pss.py" "$wrapper" "$(dirname "$ravo")/ravo-desktop")"
  fi
  kill -TERM -- "-$wrapper" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$wrapper" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$wrapper" 2>/dev/null || true
  wait "$wrapper" 2>/dev/null || true
  rm -rf "$home"
  echo "$result"
}

echo "load before: $(uptime)" >&2
for run in $(seq "$runs"); do
  echo "defaults $run: $(measure defaults "$run" RAVO_ENGINE_DEFAULTS=1)" >>"$work/results"
  echo "ours $run: $(measure ours "$run" "")" >>"$work/results"
  tail -n 2 "$work/results" | cut -c1-160 >&2
done
echo "load after: $(uptime)" >&2

python3 - "$work/results" "$runs" "$settle" <<'PY'
import json, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, rest = line.split(' ', 1)
    rows.setdefault(label, []).append(json.loads(rest.split(': ', 1)[1]))
print(f"Idle footprint, signed in, main window hidden, editor loaded ahead; {sys.argv[2]} runs each, "
      f"measured {sys.argv[3]} s after the waiting editor's window was created (medians). 'Alone': PSS with pages "
      "split only within the program's own processes, as on a machine where nothing else maps them; 'kernel': "
      "the kernel's PSS at that moment, which other programs mapping the same libraries lower.\n")
print("| web engine | PSS alone | PSS kernel | processes | per process, alone (median run) |")
print("|---|---|---|---|---|")
for label, name in (("defaults", "at its defaults (RAVO_ENGINE_DEFAULTS=1)"), ("ours", "as the program sets it up")):
    good = [r for r in rows.get(label, []) if 'total_kb' in r]
    errors = [r['error'] for r in rows.get(label, []) if 'error' in r]
    if not good:
        print(f"| {name} | failed: {'; '.join(errors)} | | | |")
        continue
    key = 'alone_kb' if all(r.get('alone_kb') for r in good) else 'total_kb'
    good.sort(key=lambda r: r[key])
    middle = good[len(good) // 2]
    parts = ', '.join(f"{p['what']} {(p['alone_kb'] if key == 'alone_kb' else p['pss_kb']) / 1024:.0f}"
                      for p in sorted(middle['processes'], key=lambda p: -p['pss_kb']))
    alone = (f"**{statistics.median(r['alone_kb'] for r in good) / 1024:.0f} MB** "
             f"({good[0]['alone_kb'] / 1024:.0f}-{good[-1]['alone_kb'] / 1024:.0f})") if key == 'alone_kb' else "n/a (not root)"
    kernel = statistics.median(r['total_kb'] for r in good) / 1024
    note = f" ({len(errors)} failed: {errors[0]})" if errors else ""
    print(f"| {name} | {alone}{note} | {kernel:.0f} MB | {len(middle['processes'])} | {parts} MB |")
PY
