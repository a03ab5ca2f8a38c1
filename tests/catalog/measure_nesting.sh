#!/usr/bin/env bash
# Finds how many item levels the parser and the item tree survive on a
# thread with a 1 MiB stack (the limits' own checks left out), by bisection
# with nesting_probe.exe. Usage: measure_nesting.sh [BUILD]
set -u
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${QUILLORA_BUILD_DIR:-$top/build}}"
source "$top/scripts/wine-env.sh"
wine_env "$build"
probe="$build/bin/nesting_probe.exe"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

survives() {
    timeout 120 wine "$probe" "$1" </dev/null >"$out" 2>&1
}

low=100 high=100000
survives "$low" || { echo "even $low levels fail"; exit 1; }
while survives "$high"; do low=$high; high=$((high * 2)); done
while [ $((high - low)) -gt 1 ]; do
    mid=$(((low + high) / 2))
    if survives "$mid"; then low=$mid; else high=$mid; fi
done
echo "deepest that came through: $low item levels ($((2 * low + 1)) nested elements); $high levels fail"
