#!/bin/bash
# The installed layout end to end: `cmake --install` into a fresh prefix, then
# the installed programs run from there (sorvanta-cli finds a file, sorvanta
# answers --version and --help without a display), a C program builds against the
# installed header and library through pkg-config and runs, the desktop entry
# and the AppStream file pass their validators, the polkit action names the
# installed helper, and (as root with the rights) the installed helper starts
# the installed application from libexec/.
#   install_end_to_end.sh BUILD_DIR VERSION C_CLIENT_SOURCE CC [C_FLAGS...]
set -euo pipefail
build="$1" version="$2" client="$3" cc="$4"
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in desktop-file-validate appstreamcli pkg-config; do
    command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/install-deps.sh test)"
done

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
pc=$(find "$prefix" -name sorvanta.pc)
[ -n "$pc" ] || fail "no sorvanta.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for file in bin/sorvanta-cli include/sorvanta/engine.h share/man/man1/sorvanta-cli.1.gz \
    share/bash-completion/completions/sorvanta-cli share/doc/sorvanta/copyright; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -L "$libdir/libsorvanta.so" ] || fail "no development link libsorvanta.so"
soname=$(readelf -d "$libdir/libsorvanta.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ -n "$soname" ] && [ -f "$libdir/$soname" ] || fail "library soname '$soname' not installed"
zcat "$prefix/share/man/man1/sorvanta-cli.1.gz" | grep -q '^\.SH SYNOPSIS' || fail "man page unreadable"
bash -n "$prefix/share/bash-completion/completions/sorvanta-cli" || fail "completion script"

# The terminal client, from the prefix alone (its library found beside it).
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$work/tree"
name="installed-$$-$RANDOM.txt"
: > "$work/tree/$name"
found=$("$prefix/bin/sorvanta-cli" search --drive "$work/tree" "$name" 2>"$work/progress") ||
    fail "sorvanta-cli search: $(cat "$work/progress")"
[ "$(head -1 <<<"$found")" = "$work/tree/$name" ] || fail "sorvanta-cli found '$found'"

# A C program built against the installed files only.
export PKG_CONFIG_PATH="$(dirname "$pc")"
[ "$(pkg-config --modversion sorvanta)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion sorvanta)"
# shellcheck disable=SC2046
"$cc" -std=c99 "$@" $(pkg-config --cflags sorvanta) "$client" -o "$work/c_client" $(pkg-config --libs sorvanta) ||
    fail "compiling against the installed header"
[ "$(LD_LIBRARY_PATH="$libdir" "$work/c_client")" = "C client ok" ] || fail "the C client"

[ -x "$prefix/bin/sorvanta" ] || { echo "installed without the desktop application: done"; exit 0; }

# The desktop application.
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/sorvanta" --version) || fail "sorvanta --version failed"
[ "$answer" = "Sorvanta $version" ] || fail "sorvanta --version said '$answer'"
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/sorvanta" --help | grep -q '^usage: sorvanta ' || fail "sorvanta --help"
desktop-file-validate "$prefix/share/applications/sorvanta.desktop" || fail "desktop entry"
grep -qx 'Categories=Utility;FileTools;' "$prefix/share/applications/sorvanta.desktop" || fail "categories"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml || fail "AppStream metainfo"
for file in share/icons/hicolor/scalable/apps/sorvanta.svg share/icons/hicolor/48x48/apps/sorvanta.png \
    "share/sorvanta/user interface/logos/SVG/Sorvanta.svg" share/man/man1/sorvanta.1.gz; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
helper="$prefix/libexec/sorvanta/sorvanta-elevate"
[ -x "$helper" ] || fail "no helper under libexec/sorvanta"
grep -q "org.freedesktop.policykit.exec.path\">$helper<" "$prefix"/share/polkit-1/actions/*.policy ||
    fail "the polkit action does not name $helper"

# The helper finds the application of the installed layout (not beside it).
# CAP_DAC_READ_SEARCH and CAP_SYS_ADMIN (0x200004), which the helper hands on.
capabilities=$((16#$(awk '/^CapEff:/ { print $2 }' /proc/self/status)))
if [ "$(id -u)" = 0 ] && [ $((capabilities & 0x200004)) = $((0x200004)) ]; then
    chmod -R go+rX "$work"
    PKEXEC_UID=$(id -u nobody) "$helper" -- --version >"$work/helper.out" 2>"$work/helper.err" ||
        fail "the helper: $(cat "$work/helper.err")"
    [ "$(cat "$work/helper.out")" = started ] || fail "helper said '$(cat "$work/helper.out")'"
    [ "$(cat "$work/helper.err")" = "Sorvanta $version" ] || fail "started app said '$(cat "$work/helper.err")'"
fi
echo "installed layout ok"
