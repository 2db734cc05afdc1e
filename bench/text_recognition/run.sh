#!/usr/bin/env bash
# Text recognition of a 1920x1080 page: Ravo's engine against the tesseract command, first with
# OpenMP as the library sets it up, then with one thread (OMP_THREAD_LIMIT=1).
#   bench/text_recognition/run.sh [build-dir] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-7}"
bench="$build/bench/text_recognition/text_recognition_bench"
[ -x "$bench" ] || { echo "build it first: cmake --build $build --target text_recognition_bench" >&2; exit 1; }
"$bench" --runs "$runs"
echo
OMP_THREAD_LIMIT=1 "$bench" --runs "$runs"
