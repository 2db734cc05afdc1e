#!/usr/bin/env bash
# A test session ends within 15 s of its command even when the command leaves a process that
# ignores SIGTERM, says that it had to kill it, passes the command's status on, and leaves
# nothing of its own running.
#   session_teardown_test.sh SESSION_SCRIPT [options...]
set -uo pipefail
session=("$@")
scratch=$(mktemp -d /var/tmp/ravo-teardown-test.XXXXXX)
chmod 777 "$scratch"
trap 'rm -rf "$scratch"' EXIT

# The stubborn one writes its pid where the test can read it (outside any private /tmp).
timeout 120 "${session[@]}" -- sh -c "
  sh -c 'trap \"\" TERM; exec sleep 600' &
  echo \$! > '$scratch/pid'
  date +%s > '$scratch/command-ended'
  exit 7" 2> "$scratch/stderr"
status=$?
ended=$(date +%s)
failed=0
if [ "$status" = 77 ]; then
  echo "skipped: the session's programs are not installed" >&2
  exit 77
fi
if [ "$status" = 124 ]; then
  echo "FAIL: the session did not end within 120 s" >&2
  failed=1
elif [ -s "$scratch/command-ended" ] && [ $((ended - $(cat "$scratch/command-ended"))) -gt 15 ]; then
  echo "FAIL: the session took $((ended - $(cat "$scratch/command-ended"))) s to end after its command" >&2
  failed=1
fi
if [ "$status" != 7 ]; then
  echo "FAIL: the session answered $status instead of the command's 7" >&2
  failed=1
fi
pid=$(cat "$scratch/pid" 2> /dev/null)
if [ -z "$pid" ]; then
  echo "FAIL: the command did not run" >&2
  failed=1
else
  # Gone, or a zombie that only waits for init to collect it.
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2> /dev/null | cut -d' ' -f1)
  if [ -n "$state" ] && [ "$state" != Z ]; then
    echo "FAIL: the process that ignores SIGTERM ($pid) is still running" >&2
    kill -KILL "$pid" 2> /dev/null
    failed=1
  fi
  if ! grep -q "killing what did not end .*$pid (sleep 600)" "$scratch/stderr"; then
    echo "FAIL: the session did not say that it killed $pid" >&2
    failed=1
  fi
fi
if [ "$failed" != 0 ]; then
  echo "--- the session's standard error:" >&2
  cat "$scratch/stderr" >&2
fi
exit $failed
