#!/usr/bin/env bash
# Three Wayland test sessions started at the same moment, as root, for a session user that does
# not exist yet and with another user's /tmp/out.png in place (the wlroots portal's fixed
# screenshot file): each one's portal screenshots work, and the foreign file is left as it was.
#   sessions_at_once_test.sh WITH_WAYLAND GTEST_PROGRAM [ARGS...]
set -uo pipefail
with_wayland=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (a new session user, a file of another user)" >&2
  exit 77
fi
user="ravo-wl-test-$$"
scratch=$(mktemp -d /var/tmp/ravo-sessions-test.XXXXXX)
foreign_made=0
if [ ! -e /tmp/out.png ]; then
  printf 'not ours' > /tmp/out.png
  chown nobody /tmp/out.png
  chmod 644 /tmp/out.png
  foreign_made=1
fi
before=$(sha256sum /tmp/out.png)
cleanup() {
  [ "$foreign_made" = 0 ] || rm -f /tmp/out.png
  userdel "$user" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

pids=()
for n in 1 2 3; do
  timeout 170 "$with_wayland" --user "$user" --backend-path "${RAVO_WAYLAND_STAND_INS:-}" -- "$@" \
    > "$scratch/session-$n.log" 2>&1 &
  pids+=($!)
done
failed=0
for n in 1 2 3; do
  if ! wait "${pids[$((n - 1))]}"; then
    echo "FAIL: session $n failed; its output:" >&2
    tail -n 40 "$scratch/session-$n.log" >&2
    failed=1
  elif ! grep -q '\[  PASSED  \] [1-9]' "$scratch/session-$n.log"; then
    echo "FAIL: session $n ran no test" >&2
    failed=1
  fi
done
if [ "$(sha256sum /tmp/out.png)" != "$before" ]; then
  echo "FAIL: a session changed /tmp/out.png outside its own /tmp" >&2
  failed=1
fi
exit $failed
