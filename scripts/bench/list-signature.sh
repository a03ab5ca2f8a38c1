#!/usr/bin/env bash
# Benchmark of the list signature's check: VerifyListSignature (CNG's SHA-256
# over the list's bytes and one ECDSA P-256 verification, under Wine) against
# "openssl dgst -sha256 -verify" of the same signed lists, of 1 MiB, 16 MiB
# and 128 MiB (the largest list the updater reads). RUNS runs each (default
# 5), medians and ratios. The probe's time is measured inside its process, so
# Wine's start-up is not counted.
#   scripts/bench/list-signature.sh     uses $QUILLORA_BUILD_DIR or ./build
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built signature_probe.exe
command -v openssl >/dev/null || bench_fail "openssl is missing: run scripts/setup.sh"
WORK="$BUILD/bench-list-signature"
mkdir -p "$WORK"
ensure_session

[ -s "$WORK/key.pem" ] || (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$WORK/key.pem" 2>/dev/null)
openssl ec -in "$WORK/key.pem" -pubout -out "$WORK/pub.pem" 2>/dev/null
openssl ec -in "$WORK/key.pem" -pubout -outform DER 2>/dev/null | base64 -w0 >"$WORK/pub.txt"

printf 'list size   VerifyListSignature   openssl dgst -verify   ratio   (medians of %s runs, s)\n' "$RUNS"
sizes="1 16 128"
[ "$QUICK" = 0 ] || sizes="1"
for mib in $sizes; do
    list="$WORK/list-$mib.xml"
    if [ "$(stat -c %s "$list" 2>/dev/null || echo 0)" != "$((mib * 1048576))" ]; then
        head -c "$((mib * 786432))" /dev/urandom | base64 -w 100 >"$list"
        truncate -s "$((mib * 1048576))" "$list"
    fi
    openssl dgst -sha256 -sign "$WORK/key.pem" -out "$list.sig" "$list"
    cat "$list" >/dev/null   # into the page cache for both
    wine_run "$BUILD/bin/signature_probe.exe" "$(winpath "$list")" "$(winpath "$list.sig")" "$(winpath "$WORK/pub.txt")" "$RUNS" \
        >"$WORK/probe-$mib.txt"
    awk '$2 != 0 { bad = 1 } END { exit bad }' "$WORK/probe-$mib.txt" || bench_fail "the probe did not verify the $mib MiB list: $(cat "$WORK/probe-$mib.txt")"
    ours="$(awk '{ printf "%.4f\n", $1 / 1000 }' "$WORK/probe-$mib.txt" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
    theirs="$(for _ in $(seq "$RUNS"); do seconds_of openssl dgst -sha256 -verify "$WORK/pub.pem" -signature "$list.sig" "$list"; echo; done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
    printf '%4d MiB    %8.3f              %8.3f               %5s\n' "$mib" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
    summary_row "list signature check, $mib MiB list" "$ours" "openssl dgst" "$theirs" "-" "openssl's time includes its start-up"
done
