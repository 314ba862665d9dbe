#!/bin/bash
# Installs the Debian packages Sorvanta needs, asking apt only for those that
# are missing (a second run does nothing and needs no network).
#   bash scripts/install-deps.sh          building and running (scripts/run.sh)
#   bash scripts/install-deps.sh test     + the tests, fuzzing and the desktop test rig
#   bash scripts/install-deps.sh bench    + the benchmarks and the peer tools they run
set -euo pipefail
what="${1:-run}"
packages=(
    build-essential cmake ninja-build ccache pkg-config
    libpcre2-dev libglib2.0-dev locales
    qt6-base-dev           # the desktop application (Qt 6 Widgets)
    pkexec                 # asks for the password when the app relaunches with its rights
)
test_packages=(
    clang libclang-rt-14-dev googletest libgtest-dev
    xvfb xauth openbox trayer xdotool x11-utils imagemagick fonts-dejavu-core  # the desktop test rig
    desktop-file-utils appstream lintian  # the installed files' and the package's checks
    btrfs-progs ntfs-3g dmsetup  # the drive tests make and mount these file systems
)
bench_packages=(
    libbenchmark-dev
    jdupes fdupes     # the duplicate finder benchmark runs them side by side
    fd-find plocate   # the indexing benchmark runs them side by side
)
case "$what" in
    run) ;;
    test) packages+=("${test_packages[@]}") ;;
    bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
    *) echo "usage: $0 [run|test|bench]" >&2; exit 2 ;;
esac

installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
    awk '$2 == "installed" { print $1 }' || true)
missing=()
for package in "${packages[@]}"; do
    grep -qx -- "$package" <<<"$installed" || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
