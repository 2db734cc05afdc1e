# Bounded ending of the processes a test session started (sourced by scripts/with-*).
# Nothing here waits without a limit: a process that ignores SIGTERM gets SIGKILL after a few
# seconds, and the session says so on standard error.

# Whether process $1 still runs (a zombie has ended: it only waits to be collected).
process_alive() {
  local stat
  { read -r stat < "/proc/$1/stat"; } 2> /dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# "pid (command line)" for each process given, for messages.
describe_processes() {
  local pid line
  for pid in "$@"; do
    line=$(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null) || line=""
    printf ' %s (%s)' "$pid" "${line% }"
  done
}

# The pids given that still run, one a line.
still_running() {
  local pid
  for pid in "$@"; do process_alive "$pid" && echo "$pid"; done
  return 0
}

# waits_for_end TENTHS PID...: whether all end within TENTHS tenths of a second.
waits_for_end() {
  local tenths=$1 tick left
  shift
  for ((tick = 0; tick <= tenths; tick++)); do
    left=$(still_running "$@")
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  return 1
}

# stop_processes LABEL GRACE PID...: SIGTERM to each, up to GRACE seconds for all to end, then
# SIGKILL to what is left (reported on standard error as LABEL's), and up to 5 s more for those.
stop_processes() {
  local label=$1 grace=$2 pids
  shift 2
  mapfile -t pids < <(still_running "$@")
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2> /dev/null || true
  waits_for_end $((grace * 10)) "${pids[@]}" && return 0
  mapfile -t pids < <(still_running "${pids[@]}")
  [ ${#pids[@]} -gt 0 ] || return 0
  echo "$label: killing what did not end ${grace} s after SIGTERM:$(describe_processes "${pids[@]}")" >&2
  kill -KILL "${pids[@]}" 2> /dev/null || true
  waits_for_end 50 "${pids[@]}" && return 0
  echo "$label: still running after SIGKILL:$(describe_processes $(still_running "${pids[@]}"))" >&2
  return 1
}

# marked_processes NAME=VALUE [MOUNT_NAMESPACE]: the processes whose environment holds exactly
# NAME=VALUE, or that live in the given mount namespace (as /proc/PID/ns/mnt reads), other than
# this shell. A session exports such a mark to everything it starts, so a leftover is found even
# when it has left the session's process group; the namespace finds those that cleared it.
marked_processes() {
  local mark=$1 namespace=${2:-} file pid
  {
    grep -lsxzF -- "$mark" /proc/[0-9]*/environ
    if [ -n "$namespace" ]; then
      # The link reads "mnt:[N]": its brackets are taken as they are, not as a pattern.
      find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/mnt' -lname "${namespace//[/\\[}" 2> /dev/null
    fi
  } | while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%%/*}
    [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] && process_alive "$pid" && echo "$pid"
  done | sort -un
}

# stop_marked LABEL GRACE NAME=VALUE [MOUNT_NAMESPACE]: stop_processes on every marked process,
# twice over, since a dying parent may start one more child on its way out.
stop_marked() {
  local label=$1 grace=$2 mark=$3 namespace=${4:-} round pids
  for round in 1 2; do
    mapfile -t pids < <(marked_processes "$mark" "$namespace")
    [ ${#pids[@]} -gt 0 ] || return 0
    stop_processes "$label" "$grace" "${pids[@]}" || true
  done
}
