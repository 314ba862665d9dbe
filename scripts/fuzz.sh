#!/bin/bash
# Builds every libFuzzer target (clang, ASan + UBSan) and runs each one over
# its seed corpus for the given number of seconds (default 15), or until it
# has run the given number of inputs, whichever comes first. Findings stop
# the run with the crashing input saved under build-fuzz/findings/.
#   bash scripts/fuzz.sh [seconds] [target-name-filter] [max-inputs]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
filter="${2:-}"
runs="${3:--1}"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORVANTA_SANITIZE=fuzzer -DSORVANTA_FUZZ=ON -DSORVANTA_TESTS=OFF >/dev/null
targets=$(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//' | grep -- "${filter:-_fuzz}")
# shellcheck disable=SC2086
ninja -C build-fuzz $targets
mkdir -p build-fuzz/findings
passed=0
failed=0
for source in fuzz/*_fuzz.cpp; do
    target=$(basename "$source" .cpp)
    [ -z "$filter" ] || [[ "$target" == *"$filter"* ]] || continue
    seeds="fuzz/corpus/${target%_fuzz}"
    work="build-fuzz/corpus-${target}"
    mkdir -p "$work"
    echo "== $target: ${seconds}s"
    if UBSAN_OPTIONS=halt_on_error=1 "build-fuzz/fuzz/$target" -max_total_time="$seconds" -runs="$runs" -max_len=65536 \
        -timeout=25 -rss_limit_mb=4096 -artifact_prefix="build-fuzz/findings/${target}-" \
        "$work" "$seeds" 2>"build-fuzz/${target}.log"; then
        tail -n 1 "build-fuzz/${target}.log"
        passed=$((passed + 1))
    else
        tail -n 40 "build-fuzz/${target}.log"
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
