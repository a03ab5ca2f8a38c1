#!/usr/bin/env bash
# Makes the signing fixtures with openssl, on Linux, so that the tests check
# the updater against signatures and keys of the standard tool rather than
# against its own: P-256 key pairs (kept once made; a rebuild signs anew),
# their public keys as one line of base64, and update lists with their
# detached signatures. Run by CMake at configure time: make-fixtures.sh OUT
set -euo pipefail
out="$1"
fail() { printf 'make-fixtures: %s\n' "$1" >&2; exit 1; }
command -v openssl >/dev/null || fail "openssl is missing; run scripts/setup.sh (it installs it)"
mkdir -p "$out"
cd "$out"

# Key "b" is PKCS#8 ("BEGIN PRIVATE KEY"), the others SEC1 ("BEGIN EC
# PRIVATE KEY"): openssl writes both, and the publisher reads both.
for k in a b c d; do
    if [ ! -s "$k.pem" ]; then
        if [ "$k" = b ]; then
            openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$k.pem" 2>/dev/null
        else
            openssl ecparam -name prime256v1 -genkey -noout -out "$k.pem" 2>/dev/null
        fi || fail "openssl could not make the key $k"
        chmod 600 "$k.pem"
    fi
    openssl ec -in "$k.pem" -pubout -outform DER 2>/dev/null | base64 -w0 > "$k.pub" || fail "openssl could not write the public key $k"
done

# Keys the publisher must refuse: encrypted (both PEM forms) and of another curve.
[ -s enc-sec1.pem ] || openssl ec -in a.pem -aes128 -passout pass:fixture -out enc-sec1.pem 2>/dev/null || fail "openssl could not encrypt a key"
[ -s enc-pkcs8.pem ] || openssl pkcs8 -topk8 -in a.pem -passout pass:fixture -out enc-pkcs8.pem 2>/dev/null || fail "openssl could not encrypt a key"
[ -s p384.pem ] || openssl ecparam -name secp384r1 -genkey -noout -out p384.pem 2>/dev/null || fail "openssl could not make a P-384 key"

payload='1.1.0 data'
printf '%s' "$payload" > quillora.dat
sha1=$(printf '%s' "$payload" | sha1sum | cut -d' ' -f1)

# list NAME VERSION [ROOT-ATTRIBUTES]
list() {
    cat > "$1.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<update version="$2"$3>
  <features><f>Signed release</f></features>
  <item><name>Quillora $2</name><type>update</type><sub-items>
    <file><name>quillora.dat</name><type>file</type><path>\\quillora.dat</path><size>${#payload}</size><fingerprint>$sha1</fingerprint></file>
  </sub-items></item>
</update>
XML
}
list list 1.1.0 ""
list other 1.2.0 ""
list expired 1.1.0 ' expires="2001-01-01"'
list future 1.1.0 ' expires="2999-12-31"'
list baddate 1.1.0 ' expires="2999-02-30"'
list noexpiry 1.1.0 ' expires=""'

sign() { openssl dgst -sha256 -sign "$2.pem" -out "$1.xml.$2.sig" "$1.xml" || fail "openssl could not sign $1.xml with $2"; }
for k in a b c d; do sign list "$k"; done
for n in other expired future baddate noexpiry; do sign "$n" a; done
# Rotations of the list key: the statement that both keys sign, and its
# signatures by each key named (rot-N-PREVIOUS-KEY.by-SIGNER.sig).
# rotate N PREVIOUS KEY SIGNER...
rotate() {
    local n="$1" previous="$2" key="$3" stem="rot-$1-$2-$3"
    shift 3
    printf 'quillora list key rotation\nnumber=%s\nprevious=%s\nkey=%s\n' "$n" "$(cat "$previous.pub")" "$(cat "$key.pub")" > "$stem.txt"
    for signer in "$@"; do
        openssl dgst -sha256 -sign "$signer.pem" -out "$stem.by-$signer.sig" "$stem.txt" || fail "openssl could not sign $stem.txt with $signer"
    done
}
rotate 1 a c a c d
rotate 2 c d c d
rotate 1 d c d c
echo "signing fixtures in $out"
