#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain build and one under
# AddressSanitizer and UndefinedBehaviorSanitizer; then runs every fuzz target for a bounded time.
# Exits non-zero on any failure.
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

# Every fuzz target for a bounded time, all at once; a finding fails the run and its log is shown.
echo "== build-fuzz: configure and build"
cmake -S . -B build-fuzz -G Ninja -DTINDREL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz -j "$jobs"
echo "== build-fuzz: each fuzz target for 60 s"
mkdir -p build-fuzz/logs
formats=(pgs hddvd vobsub_sub vobsub_idx dvdsup ifo bdnxml)
pids=()
for format in "${formats[@]}"; do
  TINDREL_FUZZ_NO_BUILD=1 scripts/fuzz "$format" 60 >"build-fuzz/logs/$format.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!formats[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${formats[$i]}: $(grep -aE '^#[0-9]+[[:space:]]+DONE' "build-fuzz/logs/${formats[$i]}.log")"
  else
    echo "fuzz ${formats[$i]}: FINDING (build-fuzz/logs/${formats[$i]}.log)"
    tail -n 60 "build-fuzz/logs/${formats[$i]}.log"
    failed=1
  fi
done
exit "$failed"
