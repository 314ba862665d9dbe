#!/bin/bash
# The terminal client end to end: index the drive holding a fresh folder,
# find a file in it by name, as plain text, NUL-separated and JSON, list the
# drives, delete the file for good, and fail with the engine's reason.
set -euo pipefail
cli="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
name="sorvanta-e2e-$$-$RANDOM.txt"
mkdir -p "$work/tree" && echo hello > "$work/tree/$name"

found=$("$cli" search --drive "$work/tree" "$name" 2>/dev/null)
[ "$found" = "$work/tree/$name" ] || { echo "search found: '$found'"; exit 1; }
ls "$XDG_CACHE_HOME"/Sorvanta/Cache/index-*-with-dirs.bin >/dev/null
"$cli" search --drive "$work/tree" -0 "$name" 2>/dev/null | tr '\0' '\n' | grep -qx "$work/tree/$name"
"$cli" search --drive "$work/tree" --json "$name" 2>/dev/null | grep -q "\"name\":\"$name\""
"$cli" drives | grep -q '^C  '
"$cli" drives --json | grep -q '"letter":"C","path":"/"'
"$cli" delete --permanently "$work/tree/$name"
[ ! -e "$work/tree/$name" ] || { echo "file still there"; exit 1; }
if "$cli" delete --permanently "$work/tree/$name" 2>"$work/err"; then echo "second delete succeeded"; exit 1; fi
grep -q '^sorvanta-cli: delete failed: .' "$work/err"
echo "cli end to end ok"
