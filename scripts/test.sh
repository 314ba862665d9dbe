#!/bin/bash
# Sets everything up and runs the tests: a short run of every fuzz target,
# the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${SORVANTA_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh test
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
jobs=$(nproc)

bash scripts/fuzz.sh "${SORVANTA_FUZZ_SECONDS:-15}"

# Laid out for /usr, as CI packages this build (.ci/run).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANTA_SANITIZE=address \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE concurrency
ctest --test-dir build-asan --output-on-failure -L concurrency

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANTA_SANITIZE=thread >/dev/null
ninja -C build-tsan sorvanta_concurrency_tests sorvanta_mount_concurrency_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -L concurrency
