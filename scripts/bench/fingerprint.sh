#!/usr/bin/env bash
# Benchmark of GetFileFingerprint (under Wine) against sha1sum and
# openssl sha1 on the same 256 MiB file: five runs each, medians and ratios.
# The updater's time is measured inside the probe process, so Wine's start-up
# is not counted; one whole run with start-up is reported beside it.
# Usage: scripts/bench/fingerprint.sh   (after a build; QUILLORA_BUILD_DIR as for the tests; RUNS=N;
#        QUICK=1 a 4 MiB file, to show that the benchmark works)
set -euo pipefail
TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${QUILLORA_BUILD_DIR:-$TOP/build}"
PROBE="$BUILD/bin/fingerprint_probe.exe"
[ -f "$PROBE" ] || { echo "no $PROBE: build first (scripts/test.sh)" >&2; exit 1; }
source "$TOP/scripts/wine-env.sh"
wine_env "$BUILD"

WORK="$BUILD/bench-fingerprint"
mkdir -p "$WORK"
MIB=256
[ "${QUICK:-0}" = 0 ] || MIB=4
FILE="$WORK/data-${MIB}m.bin"
if [ "$(stat -c %s "$FILE" 2>/dev/null || echo 0)" != $((MIB * 1048576)) ]; then
    head -c $((MIB * 1048576)) /dev/urandom >"$FILE"
fi
WINFILE="$(winepath -w "$FILE" 2>/dev/null)"
RUNS="${RUNS:-5}"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds_of() { # command... -> wall seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 </dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

cat "$FILE" >/dev/null # into the page cache for every contender

# Our fingerprint: five runs inside one process (milliseconds each).
wine "$PROBE" "$WINFILE" "$RUNS" </dev/null >"$WORK/probe.txt" 2>&1
tr -d '\r' <"$WORK/probe.txt" >"$WORK/probe.clean"
ENGINE="$(sed -n 's/^engine //p' "$WORK/probe.clean")"
OURS_DIGEST="$(awk 'NR == 2 { print $2 }' "$WORK/probe.clean")"
OURS=$(awk 'NR > 1 { printf "%.4f\n", $1 / 1000 }' "$WORK/probe.clean" | median)
WITH_START=$(seconds_of wine "$PROBE" "$WINFILE" 1)

SHA1SUM=$(for _ in $(seq $RUNS); do seconds_of sha1sum "$FILE"; done | median)
OPENSSL=$(for _ in $(seq $RUNS); do seconds_of openssl sha1 "$FILE"; done | median)
REF_DIGEST="$(sha1sum "$FILE" | cut -d' ' -f1)"

grep -qw sha_ni /proc/cpuinfo && SHA_NOTE="this processor has SHA instructions" || SHA_NOTE="this processor has no SHA instructions: the SHA-NI engine cannot run here, nor does openssl use them"
printf 'file: %d MiB, %d runs each, medians (s); %s\n' "$MIB" "$RUNS" "$SHA_NOTE"
printf '  GetFileFingerprint (engine: %s)  %.3f   (one whole run with Wine start-up: %.3f)\n' "$ENGINE" "$OURS" "$WITH_START"
printf '  sha1sum                                  %.3f\n' "$SHA1SUM"
printf '  openssl sha1                             %.3f\n' "$OPENSSL"
awk -v o="$OURS" -v s="$SHA1SUM" -v p="$OPENSSL" 'BEGIN { printf "ratios: ours/sha1sum %.2f   ours/openssl %.2f\n", o / s, o / p }'
if [ "$OURS_DIGEST" != "$REF_DIGEST" ]; then
    echo "DIGEST DIFFERS: $OURS_DIGEST vs $REF_DIGEST" >&2
    exit 1
fi
echo "digest agrees with sha1sum"
if [ -n "${BENCH_SUMMARY:-}" ]; then
    awk -v o="$OURS" -v s="$SHA1SUM" -v p="$OPENSSL" -v e="$ENGINE" -v n="$SHA_NOTE" -v m="$MIB" 'BEGIN {
        printf "fingerprint, %d MiB (engine: %s)\t%.3f\tsha1sum\t%.3f\t%.2f\t1.0\t%s\n", m, e, o, s, o / s, n
        printf "fingerprint, %d MiB (engine: %s)\t%.3f\topenssl sha1\t%.3f\t%.2f\t1.2\t\n", m, e, o, p, o / p
    }' >>"$BENCH_SUMMARY"
fi
