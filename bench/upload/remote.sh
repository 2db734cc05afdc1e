#!/usr/bin/env bash
# `ravo upload --to ftp|sftp` against `curl -T` to the same loopback server, same file:
# medians of wall time and peak resident memory over several runs, side by side.
#   bench/upload/remote.sh [BUILD_DIR] [SIZE_MIB] [RUNS]      (defaults: build 512 5)
# The FTP server is the tests' pyftpdlib script, the SFTP server OpenSSH's sshd with a fresh
# host key, both on 127.0.0.1 in a scratch folder. Each run replaces the file of the run before.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
build=$(realpath "${1:-build}")
size_mib=${2:-512}
runs=${3:-5}
ravo="$build/src/host/ravo"
[ -x "$ravo" ] || { echo "no $ravo: build first" >&2; exit 1; }

scratch=$(mktemp -d /var/tmp/ravo-upload-bench.XXXXXX)
# What the servers receive goes to memory: written to the same disk, it would leave hundreds of
# megabytes to flush, and the program's own sync of its history file (a few kilobytes) would
# pay for them, a cost no remote server puts on it.
served=$(mktemp -d /dev/shm/ravo-upload-bench.XXXXXX 2> /dev/null || mktemp -d /var/tmp/ravo-upload-served.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$scratch" "$served"
}
trap cleanup EXIT

# The file: incompressible bytes, so no layer gains by compressing.
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$scratch/payload.bin"

# FTP.
mkdir -p "$served/ftp"
coproc FTP { exec /usr/bin/python3 "$source/tests/support/ftp_server.py" --root "$served/ftp" --user shot --password secret; }
pids+=("$FTP_PID")
read -r ftp_port <&"${FTP[0]}"

# SFTP: the current user signs in with a fresh key.
mkdir -p "$scratch/ssh" "$scratch/home/.ssh" "$served/sftp"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/home/.ssh/id_ed25519"
cp "$scratch/home/.ssh/id_ed25519.pub" "$scratch/ssh/authorized_keys"
ssh_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
cat > "$scratch/ssh/sshd_config" << CONFIG
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $scratch/ssh/host_key
PidFile none
AuthorizedKeysFile $scratch/ssh/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin yes
LogLevel ERROR
Subsystem sftp internal-sftp
CONFIG
/usr/sbin/sshd -D -e -f "$scratch/ssh/sshd_config" &
pids+=("$!")
echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1-2 "$scratch/ssh/host_key.pub")" > "$scratch/home/.ssh/known_hosts"
for _ in $(seq 50); do (echo > "/dev/tcp/127.0.0.1/$ssh_port") 2> /dev/null && break; sleep 0.1; done

# The program's settings, changed through its own settings command.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
settings=$(printf '{"id":1,"cmd":"get_settings"}\n' | "$ravo" --headless | python3 -c '
import json, sys
for line in sys.stdin:
    reply = json.loads(line)
    if reply.get("id") == 1:
        print(json.dumps(reply["value"]))
        break')

peak_and_time() {  # prints "seconds peak_kib" of the command
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" > /dev/null 2> "$scratch/err" || {
    echo "failed: $* ($(tail -1 "$scratch/err"))" >&2
    exit 1
  }
  cat "$scratch/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_protocol() {  # protocol, then the curl address prefix and its options
  local protocol=$1 prefix=$2
  shift 2
  local i
  : > "$scratch/ravo.times"
  : > "$scratch/curl.times"
  for i in $(seq "$runs"); do
    peak_and_time "$ravo" upload --to "$protocol" "$scratch/payload.bin" >> "$scratch/ravo.times"
    peak_and_time curl -sS "$@" -T "$scratch/payload.bin" "${prefix}curl-payload.bin" >> "$scratch/curl.times"
  done
  local ravo_s curl_s ravo_m curl_m
  ravo_s=$(cut -d' ' -f1 "$scratch/ravo.times" | median)
  curl_s=$(cut -d' ' -f1 "$scratch/curl.times" | median)
  ravo_m=$(cut -d' ' -f2 "$scratch/ravo.times" | median)
  curl_m=$(cut -d' ' -f2 "$scratch/curl.times" | median)
  awk -v p="$protocol" -v rs="$ravo_s" -v cs="$curl_s" -v rm="$ravo_m" -v cm="$curl_m" -v mib="$size_mib" -v n="$runs" 'BEGIN {
    printf "%-5s %d MiB, median of %d: ravo %.2f s (%.0f MiB/s, peak %.1f MiB)  curl -T %.2f s (%.0f MiB/s, peak %.1f MiB)  ravo/curl throughput %.2fx\n",
      p, mib, n, rs, mib / rs, rm / 1024, cs, mib / cs, cm / 1024, cs / rs }'
}

# The settings hold one server at a time: FTP's first, then SFTP's.
set_server() {  # storage port path user password
  local request
  request=$(python3 -c '
import json, sys
settings = json.loads(sys.argv[1])
settings.update(storage_type=sys.argv[2], ftp_host="127.0.0.1", ftp_port=int(sys.argv[3]), ftp_path=sys.argv[4],
                ftp_username=sys.argv[5], ftp_password=sys.argv[6])
print(json.dumps({"id": 3, "cmd": "save_settings", "args": {"settings": settings}}))' "$settings" "$@")
  printf '%s\n' "$request" | "$ravo" --headless > /dev/null
}

set_server ftp "$ftp_port" / shot secret
run_protocol ftp "ftp://shot:secret@127.0.0.1:$ftp_port/"
set_server sftp "$ssh_port" "$served/sftp" "$(id -un)" ""
# curl checks the host key against the same known_hosts, and signs in with the same key.
run_protocol sftp "sftp://$(id -un)@127.0.0.1:$ssh_port$served/sftp/" --key "$HOME/.ssh/id_ed25519" \
  --pubkey "$HOME/.ssh/id_ed25519.pub"
