#!/bin/bash
# The shared library must export the interface's functions and nothing else.
set -eu
lib="$1"
header="$2"
expected=$(grep '^SORVANTA_API ' "$header" | grep -o '^[^(]*(' | sed 's/($//; s/.*[ *]//' | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort)
if [ "$expected" != "$actual" ]; then
    echo "exported names differ from the header:"
    diff <(echo "$expected") <(echo "$actual") 2>/dev/null || { echo "expected:"; echo "$expected"; echo "actual:"; echo "$actual"; }
    exit 1
fi
count=$(echo "$actual" | wc -l)
[ "$count" -eq 18 ] || { echo "expected 18 exports, found $count"; exit 1; }
echo "exports match the header ($count names)"
