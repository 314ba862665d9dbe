#!/bin/bash
# Installs the Debian packages that building, testing and running need.
set -euo pipefail
packages=(
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
    googletest libgtest-dev libbenchmark-dev
    libpcre2-dev libglib2.0-dev
    locales
    jdupes fdupes  # the duplicate finder benchmark runs them side by side
    fd-find plocate  # the indexing benchmark runs them side by side
)
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
