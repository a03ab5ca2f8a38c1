#!/usr/bin/env bash
# Download benchmark: CHttpDownloader (download_probe under Wine) against curl,
# both fetching the same 256 MiB file from nginx on loopback in the same run,
# beside WinINet's own best case (1 MiB reads, nothing written).
# Prints the median of RUNS runs (default 5) of each and their ratios.
#   scripts/bench/download.sh            uses $QUILLORA_BUILD_DIR or ./build
#   QUICK=1 a 2 MiB file, to show that the benchmark works
set -euo pipefail

TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${QUILLORA_BUILD_DIR:-$TOP/build}"
RUNS="${RUNS:-5}"
if [ "${QUICK:-0}" = 0 ]; then SIZE_MIB="${SIZE_MIB:-256}"; else SIZE_MIB="${SIZE_MIB:-2}"; fi
PROBE="$BUILD/bin/download_probe.exe"
WORK="$BUILD/bench-download"

fail() { echo "download benchmark: $*" >&2; exit 1; }
[ -f "$PROBE" ] || fail "$PROBE is missing: build first (scripts/test.sh or setup_all)"
[ -x "$BUILD/wine-run.sh" ] || fail "$BUILD/wine-run.sh is missing: configure the build first"
command -v nginx >/dev/null || fail "nginx is missing (scripts/setup.sh installs nginx-light)"
command -v curl >/dev/null || fail "curl is missing (scripts/setup.sh installs it)"

mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/out"
chmod 755 "$WORK" "$WORK/www"
file="$WORK/www/file.bin"
if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ne $((SIZE_MIB * 1024 * 1024)) ]; then
    echo "making a $SIZE_MIB MiB file of random bytes"
    head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$file"
fi
chmod 644 "$file"

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$port;
        root $WORK/www;
    }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" </dev/null >"$WORK/nginx/stdout.log" 2>&1 &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true' EXIT
url="http://127.0.0.1:$port/file.bin"
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done
curl -sf -o /dev/null -r 0-0 "$url" || fail "nginx did not answer (see $WORK/nginx/error.log)"

target="$WORK/out/file.bin"
wintarget="Z:${target//\//\\}"
probe() { "$BUILD/wine-run.sh" "$PROBE" "$@" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*seconds=\([0-9.]*\) ok=1.*/\1/p'; }

curl_times=(); null_times=(); ours_times=(); raw_times=(); ours_wall=()
for run in $(seq "$RUNS"); do
    null_times+=("$(curl -s -o /dev/null -w '%{time_total}' "$url")")
    curl_times+=("$(curl -s -o "$target" -w '%{time_total}' "$url")")
    [ "$(stat -c %s "$target")" -eq $((SIZE_MIB * 1024 * 1024)) ] || fail "curl fetched a wrong size"
    rm -f "$target"
    start=$(date +%s.%N)
    t="$(probe get "$url" "$wintarget")"
    ours_wall+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')")
    [ -n "$t" ] || fail "download_probe failed"
    cmp -s "$target" "$file" || fail "the downloaded file differs from the served one"
    ours_times+=("$t")
    rm -f "$target"
    t="$(probe raw "$url")"
    [ -n "$t" ] || fail "download_probe raw failed"
    raw_times+=("$t")
    printf 'run %d: curl %ss, CHttpDownloader %ss, WinINet best case %ss\n' "$run" "${curl_times[-1]}" \
        "${ours_times[-1]}" "${raw_times[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mc="$(median "${curl_times[@]}")"; mo="$(median "${ours_times[@]}")"; mr="$(median "${raw_times[@]}")"
mw="$(median "${ours_wall[@]}")"; mn="$(median "${null_times[@]}")"
rate() { awk -v s="$SIZE_MIB" -v t="$1" 'BEGIN { printf "%d", s / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%6.2f", a / b }'; }
echo
echo "$SIZE_MIB MiB from nginx on loopback, median of $RUNS runs:"
printf '  curl (to a file)                         %7.3f s  %6s MiB/s\n' "$mc" "$(rate "$mc")"
printf '  curl (to /dev/null)                      %7.3f s  %6s MiB/s\n' "$mn" "$(rate "$mn")"
printf '  CHttpDownloader (1024-byte blocks, file) %7.3f s  %6s MiB/s   (whole process under Wine: %.3f s)\n' \
    "$mo" "$(rate "$mo")" "$mw"
printf '  WinINet best case (1 MiB reads, no file) %7.3f s  %6s MiB/s\n' "$mr" "$(rate "$mr")"
echo "  time ratios:"
echo "    CHttpDownloader / curl               $(ratio "$mo" "$mc")"
echo "    CHttpDownloader / WinINet best case  $(ratio "$mo" "$mr")"
echo "    WinINet best case / curl             $(ratio "$mr" "$mc")"
if [ -n "${BENCH_SUMMARY:-}" ]; then
    printf 'download, CHttpDownloader, %s MiB\t%s\tcurl\t%s\t%s\t1.0\tWinINet best case / curl %s\n' "$SIZE_MIB" "$mo" "$mc" \
        "$(ratio "$mo" "$mc" | tr -d ' ')" "$(ratio "$mr" "$mc" | tr -d ' ')" >>"$BENCH_SUMMARY"
    printf 'download, WinINet best case (1 MiB reads, no file)\t%s\tcurl\t%s\t%s\t-\tthe platform alone\n' "$mr" "$mc" \
        "$(ratio "$mr" "$mc" | tr -d ' ')" >>"$BENCH_SUMMARY"
fi
