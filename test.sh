#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain build and one under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

run_configuration() {
  local dir=$1; shift
  echo "== $dir: configure and build"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
  echo "== $dir: tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

run_configuration build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_configuration build-asan -DCMAKE_BUILD_TYPE=Debug -DTINDREL_SANITIZE=ON -DTINDREL_BENCHMARKS=OFF
