#!/usr/bin/env bash
# The publisher's key and signature as openssl sees them: openssl reads the
# private key that "publisher --new-key" wrote, derives the very public key
# the publisher printed, and verifies the list signature that "--sign" made.
# Run by CTest inside the test session: openssl-interop.sh BUILD
set -u
build="$1"
source "$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-env.sh"
wine_env "$build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { printf 'FAILED: %s\n' "$1" >&2; exit 1; }
publisher() { wine "$build/bin/publisher.exe" "$@" </dev/null >"$work/out.txt" 2>&1; }

publisher --new-key "$work/k.pem" || fail "publisher --new-key (exit $?): $(cat "$work/out.txt")"
printed="$(tail -n 1 "$work/out.txt" | tr -d '\r')"
derived="$(openssl ec -in "$work/k.pem" -pubout -outform DER 2>/dev/null | base64 -w0)" \
    || fail "openssl cannot read the publisher's private key"
[ "$printed" = "$derived" ] || fail "the printed public key ($printed) is not openssl's ($derived)"
echo "openssl reads the publisher's key and derives the printed public key"

mkdir -p "$work/release" && printf '1.1.0 data' >"$work/release/quillora.dat"
publisher "$work/release" 1.1.0 --server-folder "$work/www" --sign "$work/k.pem" --expires-in 5 \
    || fail "publisher --sign (exit $?): $(cat "$work/out.txt")"
openssl ec -in "$work/k.pem" -pubout -out "$work/pub.pem" 2>/dev/null
openssl dgst -sha256 -verify "$work/pub.pem" -signature "$work/www/updatelist.xml.sig" "$work/www/updatelist.xml" \
    >"$work/verify.txt" 2>&1 || fail "openssl does not verify the publisher's signature: $(cat "$work/verify.txt")"
echo "openssl verifies the publisher's signature of updatelist.xml"
