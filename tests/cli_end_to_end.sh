#!/bin/bash
# The terminal client end to end: index a drive holding a fresh folder, find
# files in it by name, as plain text, NUL-separated and JSON, from the cache
# and interactively, list the drives, find duplicates, delete for good, and
# fail with the engine's reason and a non-zero status; an interactive session
# brings a restored index up to date and follows the drive. Names with control
# characters or bytes that are not UTF-8 are shown escaped on a terminal (a
# pseudo-terminal through `script`) and exact everywhere else; warnings (cache not saved, files the
# duplicate scan could not read) go to standard error.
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
# Files named with control characters (below the tree), and how a terminal
# shows each; the last one's folder holds a backslash, which is shown doubled.
ctl="ctl-$token-"
ctlNames=("$ctl"$'line\nbreak' "$ctl"$'esc\e[31mred' "$ctl"$'tab\there' "$ctl"$'del\x7f' "$ctl"$'c1\xc2\x9bcsi'
    "${ctl}plain é ok" "back\\slash-$token/${ctl}inside")
ctlShown=("${ctl}line\\nbreak" "${ctl}esc\\x1b[31mred" "${ctl}tab\\there" "${ctl}del\\x7f" "${ctl}c1\\xc2\\x9bcsi"
    "${ctl}plain é ok" "back\\\\slash-$token/${ctl}inside")
mkdir "$tree/back\\slash-$token"
for n in "${ctlNames[@]}"; do : > "$tree/$n"; done
# A name that is not UTF-8 (byte 0x80) beside its look-alike with a real U+FFFD.
bad="$tree/bad-$token-"$'\x80'".txt"
lookalike="$tree/bad-$token-"$'\xef\xbf\xbd'".txt"
echo bad > "$bad"
echo alike > "$lookalike"
fail() { echo "FAIL: $*"; exit 1; }

# First search: no cache yet, so it indexes (progress on standard error).
found=$("$cli" search --drive "$tree" "$name" 2>"$work/progress")
grep -q "^Indexed " "$work/progress" || fail "no progress shown: $(cat "$work/progress")"
! grep -q "could not be saved" "$work/progress" || fail "cache reported unsaved: $(cat "$work/progress")"
[ "$(echo "$found" | head -1)" = "$tree/$name" ] || fail "search found: '$found'"
ls "$XDG_CACHE_HOME"/Sorvanta/Cache/index-*-with-dirs.bin >/dev/null
# Second search: from the cache, nothing indexed.
"$cli" search --drive "$tree" "$name" 2>"$work/progress" | grep -qx "$tree/docs/$inner/$name.copy"
! grep -q "Indexing" "$work/progress" || fail "indexed again although a cache fits"
"$cli" search --drive "$tree" -0 "$name" 2>/dev/null | tr '\0' '\n' | grep -qx "$tree/$name"
# The drive named by a relative path (as the shell gives it), and options
# before the command.
(cd "$tree/docs" && "$cli" search --drive ../docs/.. "$name" 2>/dev/null) | grep -qx "$tree/$name" ||
    fail "relative --drive"
"$cli" --drive "$tree" search "$name" 2>/dev/null | grep -qx "$tree/$name" || fail "options before the command"
"$cli" search --drive "$tree" --json "$name" 2>/dev/null | grep -q "\"name\":\"$name\""
# Files only is another index: the folder "inner" is not in it.
"$cli" search --drive "$tree" --files-only "$name.copy" 2>/dev/null | grep -qx "$tree/docs/$inner/$name.copy"
! "$cli" search --drive "$tree" --files-only "$inner" 2>/dev/null | grep -q . || fail "folder in a files-only index"
# Kinds: --type admits the named categories only.
"$cli" search --drive "$tree" --type folder "$inner" 2>/dev/null | grep -qx "$tree/docs/$inner" || fail "--type folder"
[ "$("$cli" search --drive "$tree" --type document,image "$token" 2>/dev/null | grep -c "$inner$")" = 0 ] ||
    fail "--type document,image listed a folder"
"$cli" search --drive "$tree" --type document,image "$name.copy" 2>/dev/null | grep -qx "$tree/docs/$inner/$name.copy" ||
    fail "--type document,image"
# A link to a folder is listed, never entered.
"$cli" search --drive "$tree" "link-$token" 2>/dev/null | grep -qx "$tree/docs/link-$token"
! "$cli" search --drive "$tree" "linked-$name" 2>/dev/null | grep -q "docs/link-$token/" || fail "walk followed a link"
# Interactive: one query a line, until the end of the input.
printf '%s\n\n%s\n' "$name.copy" "linked-$name" | "$cli" interactive --drive "$tree" 2>/dev/null >"$work/answers"
grep -qx "$tree/docs/$inner/$name.copy" "$work/answers" || fail "interactive: $(cat "$work/answers")"
grep -qx "$tree/elsewhere/linked-$name" "$work/answers" || fail "interactive: $(cat "$work/answers")"
# Interactive with -0: every answer ends with an empty record, one with no
# hits and one with a bad query (its error on standard error) too.
printf '%s\n' "$name.copy" "nothing-$token-zz" "regex:[" "linked-$name" |
    "$cli" interactive -0 --drive "$tree" 2>/dev/null | tr '\0' '\n' >"$work/answers"
printf '%s\n' "$tree/docs/$inner/$name.copy" "" "" "" "$tree/elsewhere/linked-$name" "" | cmp -s - "$work/answers" ||
    fail "interactive -0: $(od -c "$work/answers" | head)"

# A session keeps a restored index current: a file made after the cache was
# written is listed once the run behind the prompt ends (nothing is shown
# about it: the cache answered at once), and with the right to follow the
# drive (CAP_SYS_ADMIN), a file made during the session soon after, by a
# live update. The prompt is driven through a coprocess, query by query.
echo since > "$tree/made-since-$token.txt"
coproc session { exec "$cli" interactive --drive "$tree" 2>"$work/session-err"; }
session_pid=$session_PID
answer=()
ask() {  # one query; its hits into `answer`, up to the empty record
    printf '%s\n' "$1" >&"${session[1]}"
    answer=()
    local line
    while IFS= read -r -t 60 -u "${session[0]}" line && [ -n "$line" ]; do answer+=("$line"); done
}
listed_in_session() {  # query, path: asks again until listed (a bound, not a timing)
    local tries=600 hit
    while [ "$tries" -gt 0 ]; do
        ask "$1"
        for hit in "${answer[@]}"; do [ "$hit" = "$2" ] && return 0; done
        tries=$((tries - 1))
        sleep 0.1
    done
    return 1
}
listed_in_session "made-since-$token" "$tree/made-since-$token.txt" ||
    fail "interactive never listed a file made after the cache: $(cat "$work/session-err")"
! grep -q "Indexing" "$work/session-err" || fail "interactive indexed before answering although a cache fits"
capEff=$(awk '/^CapEff/ {print $2}' /proc/self/status)
if (((16#$capEff >> 21) & 1)); then
    echo while > "$tree/made-while-$token.txt"
    listed_in_session "made-while-$token" "$tree/made-while-$token.txt" ||
        fail "interactive did not follow a file made during the session: $(cat "$work/session-err")"
else
    echo "skipped: following the drive live needs CAP_SYS_ADMIN"
fi
exec {session[1]}>&-
wait "$session_pid" || fail "the interactive session ended with $?"
[ ! -s "$work/session-err" ] || fail "interactive warned: $(cat "$work/session-err")"
rm "$tree/made-since-$token.txt" "$tree/made-while-$token.txt" 2>/dev/null || true

# Control characters: escaped on a terminal, exact through a pipe and with -0.
# script runs its command with $SHELL, which may be a shell without $'...'
# quoting (root's login shell on a plain machine), so it is set to bash.
SHELL=/bin/bash script -qec "$(printf '%q ' "$cli" search --drive "$tree" "$ctl") 2>/dev/null" /dev/null </dev/null |
    tr -d '\r' >"$work/tty"
! grep -q $'[\x01-\x09\x0b-\x1f\x7f]\|\xc2\x9b' "$work/tty" || fail "raw control characters on a terminal: $(od -c "$work/tty")"
for n in "${ctlShown[@]}"; do echo "$tree/$n"; done | sort | cmp -s - <(sort "$work/tty") ||
    fail "terminal shows: $(cat "$work/tty")"
"$cli" search --drive "$tree" -0 "$ctl" 2>/dev/null | sort -z >"$work/nul"
for n in "${ctlNames[@]}"; do printf '%s\0' "$tree/$n"; done | sort -z | cmp -s - "$work/nul" ||
    fail "-0: $(od -c "$work/nul" | head)"
piped=$("$cli" search --drive "$tree" "$ctl" 2>/dev/null)
for n in "${ctlNames[@]}"; do
    [[ "$piped" == *"$tree/$n"* ]] || fail "piped: $(printf '%q' "$piped")"
done

# The name that is not UTF-8: its original bytes through a pipe, so the path
# printed deletes that very file; \udc80 in the JSON; \x80 on a terminal.
"$cli" search --drive "$tree" -0 "bad-$token-" 2>/dev/null | LC_ALL=C sort -z >"$work/nul"
printf '%s\0' "$bad" "$lookalike" | LC_ALL=C sort -z | cmp -s - "$work/nul" || fail "bytes: $(od -c "$work/nul" | head)"
"$cli" search --drive "$tree" --json "bad-$token-" 2>/dev/null | grep -qF "{\"name\":\"bad-$token-\\udc80.txt\"" ||
    fail "json: $("$cli" search --drive "$tree" --json "bad-$token-" 2>/dev/null)"
SHELL=/bin/bash script -qec "$(printf '%q ' "$cli" search --drive "$tree" "bad-$token-"$'\x80') 2>/dev/null" /dev/null </dev/null |
    tr -d '\r' | grep -qxF "$tree/bad-$token-\x80.txt" || fail "terminal does not show the byte escaped"
"$cli" search --drive "$tree" -0 "bad-$token-"$'\x80' 2>/dev/null | xargs -0 "$cli" delete --permanently
[ ! -e "$bad" ] || fail "the file named by its bytes is still there"
[ -e "$lookalike" ] || fail "the look-alike was deleted"

# An index that cannot be saved (the cache folder's parent is a file, which
# stops root too) is still used, with a warning.
: >"$work/cache-file"
found=$(XDG_CACHE_HOME="$work/cache-file" "$cli" search --drive "$tree" "$name" 2>"$work/err")
[ "$(echo "$found" | head -1)" = "$tree/$name" ] || fail "search without cache found: '$found'"
grep -qx "sorvanta-cli: the index could not be saved to the cache in $work/cache-file/Sorvanta/Cache; the next run indexes again" \
    "$work/err" || fail "no cache warning: $(cat "$work/err")"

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
    # With -0, an empty record ends the group.
    "$cli" duplicates --drive "$tree" -0 2>/dev/null | tr '\0' '\n' >"$work/groups"
    [ "$(sort "$work/groups" | tr '\n' '|')" = "|$tree/big-one|$tree/docs/big-two|" ] &&
        [ "$(tail -n1 "$work/groups")" = "" ] || fail "duplicates -0: $(od -c "$work/groups" | head)"
    # A small pair counts only with --min-size 0 (no lower limit); a third
    # copy nobody may read is skipped, and said to be.
    echo "small pair $token" > "$tree/small-one"
    cp "$tree/small-one" "$tree/docs/small-two"
    cp "$tree/small-one" "$tree/docs/small-locked"
    chmod 000 "$tree/docs/small-locked"
    "$cli" index --drive "$tree" 2>/dev/null
    "$cli" duplicates --drive "$tree" 2>/dev/null >"$work/groups"
    ! grep -q small "$work/groups" || fail "small files below the default minimum: $(cat "$work/groups")"
    "$cli" duplicates --drive "$tree" --min-size 0 2>"$work/err" >"$work/groups"
    grep -qx "  $tree/docs/small-two" "$work/groups" || fail "--min-size 0: $(cat "$work/groups")"
    [ ! -s "$work/err" ] || fail "duplicates warned: $(cat "$work/err")"
    # Root reads any file: the scan runs without the rights that allow it.
    noFileRights=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
    if "${noFileRights[@]}" head -c1 "$tree/docs/small-locked" >/dev/null 2>&1; then
        echo "skipped: a mode-000 file stays readable here"
    else
        "${noFileRights[@]}" "$cli" duplicates --drive "$tree" --min-size 0 2>"$work/err" >"$work/groups"
        grep -q "^2 files of $(stat -c %s "$tree/small-one") bytes each" "$work/groups" || fail "duplicates: $(cat "$work/groups")"
        grep -qx "sorvanta-cli: Duplicate scan skipped 1 file that could not be read." "$work/err" ||
            fail "no unreadable warning: $(cat "$work/err")"
    fi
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
# A wrong command line: status 2; a word a command does not take is no
# query of another.
set +e
"$cli" frobnicate >/dev/null 2>&1
status=$?
"$cli" drives extra >/dev/null 2>&1
extraStatus=$?
# An answer that cannot be written is a failure.
"$cli" search --drive "$tree" "$token" >/dev/full 2>"$work/err"
fullStatus=$?
set -e
[ "$status" = 2 ] || fail "status $status for an unknown command"
[ "$extraStatus" = 2 ] || fail "status $extraStatus for a word drives does not take"
[ "$fullStatus" = 1 ] || fail "status $fullStatus for output that could not be written"
grep -q "^sorvanta-cli: writing the output failed: " "$work/err" || fail "no write failure said: $(cat "$work/err")"
echo "cli end to end ok"
