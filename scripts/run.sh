#!/bin/bash
# Sets everything up, builds, and runs Sorvanta: the desktop application when
# a display is available and the application is built, otherwise the
# terminal client (an interactive search over this machine's index).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${SORVANTA_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANTA_TESTS=OFF >/dev/null
ninja -C build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/sorvanta ]; then
    exec build/sorvanta "$@"
fi
exec build/sorvanta-cli "${@:-interactive}"
