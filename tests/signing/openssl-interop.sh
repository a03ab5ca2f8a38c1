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

# A rotation to a second key: openssl verifies both signatures of the
# statement the README spells out, and the new key's signature of the list.
publisher --new-key "$work/next.pem" || fail "publisher --new-key (exit $?): $(cat "$work/out.txt")"
publisher "$work/release" 1.2.0 --server-folder "$work/www" --sign "$work/k.pem" --rotate-to "$work/next.pem" \
    || fail "publisher --rotate-to (exit $?): $(cat "$work/out.txt")"
chain="$work/www/listkeys.xml"
attribute() { grep -o " $1=\"[^\"]*\"" "$chain" | cut -d'"' -f2; }
[ "$(attribute number)" = 1 ] || fail "the first rotation is not numbered 1: $(cat "$chain")"
[ "$(attribute previous)" = "$derived" ] || fail "the rotation does not retire the signing key: $(cat "$chain")"
printf 'quillora list key rotation\nnumber=1\nprevious=%s\nkey=%s\n' "$(attribute previous)" "$(attribute key)" >"$work/statement.txt"
openssl ec -in "$work/next.pem" -pubout -out "$work/next.pub.pem" 2>/dev/null
[ "$(attribute key)" = "$(openssl ec -in "$work/next.pem" -pubout -outform DER 2>/dev/null | base64 -w0)" ] \
    || fail "the rotation does not name the new key: $(cat "$chain")"
for slot in by-previous:pub by-key:next.pub; do
    attribute "${slot%%:*}" | base64 -d >"$work/slot.sig"
    openssl dgst -sha256 -verify "$work/${slot#*:}.pem" -signature "$work/slot.sig" "$work/statement.txt" \
        >"$work/verify.txt" 2>&1 || fail "openssl does not verify the rotation's ${slot%%:*}: $(cat "$work/verify.txt")"
done
openssl dgst -sha256 -verify "$work/next.pub.pem" -signature "$work/www/updatelist.xml.sig" "$work/www/updatelist.xml" \
    >"$work/verify.txt" 2>&1 || fail "openssl does not verify the new key's signature of the list: $(cat "$work/verify.txt")"
echo "openssl verifies both signatures of the key rotation and the new key's signature of updatelist.xml"
