#!/usr/bin/env bash
# start.sh BUILD: starts the loopback test server of a build's test session
# in the background (see testserver.py for what it serves), makes sure the
# session's test certificate exists and that the build's Wine prefix trusts
# it, and returns once the server answers.
# Writes BUILD/test-session/http-port, https-port, stall-port, the further
# ports that testserver.py names, and http.pid.
set -u
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
state="$build/test-session"
tls="$state/tls"
mkdir -p "$state/www" "$tls"

fail() { echo "test server: $*" >&2; exit 1; }

running_pid() {
    local pid
    pid="$(cat "$state/http.pid" 2>/dev/null)" || return 1
    [ -n "$pid" ] && grep -qs testserver.py "/proc/$pid/cmdline" && echo "$pid"
}

# Certificates of the authority that the prefix trusts, signed while its key
# still exists: FILE SUBJECT-ALT-NAMES START END (dates as YYYYMMDDHHMMSSZ).
sign_with_test_ca() {
    local name="$1" names="$2" start="$3" end="$4" cn="${2#*:}"
    cn="${cn%%,*}"
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
        "extendedKeyUsage=serverAuth" "subjectAltName=$names" >"$tls/$name.ext"
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$cn" \
        -keyout "$tls/$name.key" -out "$tls/$name.csr" >>"$tls/openssl.log" 2>&1 || fail "openssl (see $tls/openssl.log)"
    openssl ca -batch -config "$tls/ca.cnf" -cert "$tls/ca.pem" -keyfile "$tls/ca.key" -in "$tls/$name.csr" \
        -out "$tls/$name.pem" -startdate "$start" -enddate "$end" -extfile "$tls/$name.ext" -notext \
        >>"$tls/openssl.log" 2>&1 || fail "openssl (see $tls/openssl.log)"
    rm -f "$tls/$name.csr" "$tls/$name.ext"
}

make_certificates() {
    [ -s "$tls/server.pem" ] && [ -s "$tls/server.key" ] && [ -s "$tls/ca.pem" ] && [ -s "$tls/untrusted.pem" ] \
        && [ -s "$tls/iponly.pem" ] && [ -s "$tls/dnsonly.pem" ] && return 0
    command -v openssl >/dev/null || fail "openssl is missing (scripts/setup.sh installs it)"
    rm -rf "$tls"/* && mkdir -p "$tls/db"
    # A certificate authority of this build folder only; its key is deleted
    # once it has signed the server's certificates for 127.0.0.1: the good
    # one, and the faulty ones that the TLS tests are refused with.
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=Quillora Test Authority" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$tls/ca.key" -out "$tls/ca.pem" >"$tls/openssl.log" 2>&1 || fail "openssl (see $tls/openssl.log)"
    : >"$tls/db/index.txt" && echo 01 >"$tls/db/serial"
    printf '%s\n' "[ca]" "default_ca=test" "[test]" "database=$tls/db/index.txt" "new_certs_dir=$tls/db" \
        "serial=$tls/db/serial" "default_md=sha256" "policy=any" "unique_subject=no" "[any]" "commonName=supplied" \
        >"$tls/ca.cnf"
    local now soon
    now="$(date -u +%Y%m%d%H%M%SZ)" soon="$(date -u -d '+10 years' +%Y%m%d%H%M%SZ)"
    sign_with_test_ca server "IP:127.0.0.1,DNS:127.0.0.1" "$now" "$soon"
    sign_with_test_ca expired "IP:127.0.0.1,DNS:127.0.0.1" 20200101000000Z 20210101000000Z
    sign_with_test_ca future "IP:127.0.0.1,DNS:127.0.0.1" 20400101000000Z 20410101000000Z
    sign_with_test_ca wronghost "DNS:update.other.example" "$now" "$soon"
    # The address in one form only: which of them Windows (and Wine) takes
    # for https://127.0.0.1/ is what tells a release engineer what to write.
    sign_with_test_ca iponly "IP:127.0.0.1" "$now" "$soon"
    sign_with_test_ca dnsonly "DNS:127.0.0.1" "$now" "$soon"
    rm -rf "$tls/ca.key" "$tls/db" "$tls/ca.cnf"
    # One that no authority the prefix trusts has signed.
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=127.0.0.1" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1" \
        -keyout "$tls/untrusted.key" -out "$tls/untrusted.pem" >>"$tls/openssl.log" 2>&1 || fail "openssl (see $tls/openssl.log)"
}

trust_certificate() {
    local tool="$build/bin/trust_test_cert.exe"
    if [ ! -f "$tool" ] || [ ! -x "$build/wine-run.sh" ]; then
        echo "test server: $tool not built; HTTPS tests will fail" >&2
        return 0
    fi
    "$build/wine-run.sh" "$tool" "Z:${tls//\//\\}\\ca.pem" </dev/null >"$state/trust.log" 2>&1 \
        || echo "test server: trusting the test certificate failed (see $state/trust.log)" >&2
}

old="$(running_pid)" && { kill "$old" 2>/dev/null; sleep 0.2; }
rm -f "$state/http-port" "$state/https-port" "$state/stall-port" "$state/second-http-port" "$state/http.pid" \
    "$state/second-https-port" "$state"/tls-*-port
make_certificates
trust_certificate

python="$(command -v python3)" || fail "python3 is missing"
"$python" "$here/testserver.py" "$state" </dev/null >"$state/http.log" 2>&1 &
pid=$!
echo "$pid" >"$state/http.pid"

for _ in $(seq 100); do
    if [ -s "$state/http-port" ] && [ -s "$state/https-port" ]; then
        port="$(cat "$state/http-port")"
        curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" </dev/null && exit 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the server ended at once (see $state/http.log)"
    sleep 0.1
done
fail "no answer within 10 s (see $state/http.log)"
