#!/bin/bash
# The terminal client end to end: index a drive holding a fresh folder, find
# files in it by name, as plain text, NUL-separated and JSON, from the cache
# and interactively, list the drives, find duplicates, delete for good, and
# fail with the engine's reason and a non-zero status.
#
# As root, the test runs in a private mount namespace with a RAM disk of its
# own as the drive (small, and it can hold another file system mounted inside
# it, which the walk must not enter); otherwise it indexes the drive holding
# the temporary folder (also with SORVANTA_E2E_NO_NAMESPACE=1).
set -euo pipefail
cli="$1"
work=$(mktemp -d)
trap 'umount -R "$work/tree" 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data"
mkdir -p "$work/tree"

if [ "${SORVANTA_E2E_INNER:-}" != 1 ] && [ -z "${SORVANTA_E2E_NO_NAMESPACE:-}" ] && [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
    exec env SORVANTA_E2E_INNER=1 SORVANTA_E2E_WORK="$work" unshare -m --propagation private "$0" "$@"
fi
if [ "${SORVANTA_E2E_INNER:-}" = 1 ]; then
    rm -rf "$work"
    work="$SORVANTA_E2E_WORK"
    export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
    mount -t tmpfs sorvanta-e2e "$work/tree"
    ramDisk=1
else
    ramDisk=0
fi

tree="$work/tree"
token="e2e$$x$RANDOM"
name="sorvanta-$token.txt"
inner="inner-$token"
mkdir -p "$tree/docs/$inner" "$tree/elsewhere"
echo hello > "$tree/$name"
echo inner > "$tree/docs/$inner/$name.copy"
echo far > "$tree/elsewhere/linked-$name"
ln -s "$tree/elsewhere" "$tree/docs/link-$token"
fail() { echo "FAIL: $*"; exit 1; }

# First search: no cache yet, so it indexes (progress on standard error).
found=$("$cli" search --drive "$tree" "$name" 2>"$work/progress")
grep -q "^Indexed " "$work/progress" || fail "no progress shown: $(cat "$work/progress")"
[ "$(echo "$found" | head -1)" = "$tree/$name" ] || fail "search found: '$found'"
ls "$XDG_CACHE_HOME"/Sorvanta/Cache/index-*-with-dirs.bin >/dev/null
# Second search: from the cache, nothing indexed.
"$cli" search --drive "$tree" "$name" 2>"$work/progress" | grep -qx "$tree/docs/$inner/$name.copy"
! grep -q "Indexing" "$work/progress" || fail "indexed again although a cache fits"
"$cli" search --drive "$tree" -0 "$name" 2>/dev/null | tr '\0' '\n' | grep -qx "$tree/$name"
"$cli" search --drive "$tree" --json "$name" 2>/dev/null | grep -q "\"name\":\"$name\""
# Files only is another index: the folder "inner" is not in it.
"$cli" search --drive "$tree" --files-only "$name.copy" 2>/dev/null | grep -qx "$tree/docs/$inner/$name.copy"
! "$cli" search --drive "$tree" --files-only "$inner" 2>/dev/null | grep -q . || fail "folder in a files-only index"
# A link to a folder is listed, never entered.
"$cli" search --drive "$tree" "link-$token" 2>/dev/null | grep -qx "$tree/docs/link-$token"
! "$cli" search --drive "$tree" "linked-$name" 2>/dev/null | grep -q "docs/link-$token/" || fail "walk followed a link"
# Interactive: one query a line, until the end of the input.
printf '%s\n\n%s\n' "$name.copy" "linked-$name" | "$cli" interactive --drive "$tree" 2>/dev/null >"$work/answers"
grep -qx "$tree/docs/$inner/$name.copy" "$work/answers" || fail "interactive: $(cat "$work/answers")"
grep -qx "$tree/elsewhere/linked-$name" "$work/answers" || fail "interactive: $(cat "$work/answers")"

"$cli" drives | grep -q '^C  '
"$cli" drives --json | grep -q '"letter":"C","path":"/"'

if [ "$ramDisk" = 1 ]; then
    # Another file system mounted inside the drive is not walked into.
    mkdir "$tree/mounted-$token"
    mount -t tmpfs sorvanta-e2e-inner "$tree/mounted-$token"
    echo x > "$tree/mounted-$token/under-mount-$name"
    "$cli" index --drive "$tree" 2>/dev/null
    "$cli" search --drive "$tree" "mounted-$token" 2>/dev/null | grep -qx "$tree/mounted-$token"
    ! "$cli" search --drive "$tree" "under-mount" 2>/dev/null | grep -q . || fail "walk entered another file system"
    # Two files of identical content, large enough to count.
    head -c 1100000 /dev/zero > "$tree/big-one"
    cp "$tree/big-one" "$tree/docs/big-two"
    "$cli" index --drive "$tree" 2>/dev/null
    "$cli" duplicates --drive "$tree" 2>/dev/null >"$work/groups"
    grep -q "^2 files of 1100000 bytes each" "$work/groups" || fail "duplicates: $(cat "$work/groups")"
    grep -qx "  $tree/docs/big-two" "$work/groups" || fail "duplicates: $(cat "$work/groups")"
fi

"$cli" delete --permanently "$tree/$name"
[ ! -e "$tree/$name" ] || fail "file still there"
if "$cli" delete --permanently "$tree/$name" 2>"$work/err"; then fail "second delete succeeded"; fi
grep -q '^sorvanta-cli: delete failed: Delete failed: path not found. (0x00000002 ' "$work/err"
# A drive that does not exist: the engine's reason, status 1.
set +e
"$cli" search --drive Q anything >/dev/null 2>"$work/err"
status=$?
set -e
[ "$status" = 1 ] || fail "status $status for a failed index"
grep -q "^sorvanta-cli: indexing failed: Fallback indexing failed because drive root is not accessible." "$work/err"
# A wrong command line: status 2.
set +e
"$cli" frobnicate >/dev/null 2>&1
status=$?
set -e
[ "$status" = 2 ] || fail "status $status for an unknown command"
echo "cli end to end ok"
