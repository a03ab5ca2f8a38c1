# Shared parts of the benchmark scripts: the build, medians and ratios, a
# loopback nginx, the display and Wine server of the build, and the summary
# row each script adds to BENCH_SUMMARY (a file) when all.sh runs it.
# Sourced; sets TOP, BUILD, RUNS, QUICK.
TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${QUILLORA_BUILD_DIR:-$TOP/build}"
RUNS="${RUNS:-5}"
# QUICK=1: tiny sizes, to show that each benchmark still works (the test
# command runs them so); its figures say nothing. Quick work goes to folders
# of their own ("-quick").
QUICK="${QUICK:-0}"
QUICK_SUFFIX=""
[ "$QUICK" = 0 ] || QUICK_SUFFIX="-quick"
source "$TOP/scripts/wine-env.sh"
wine_env "$BUILD"

BENCH_CLEANUPS=()
bench_cleanup() {
    local i
    for ((i = ${#BENCH_CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${BENCH_CLEANUPS[$i]}" || true; done
    BENCH_CLEANUPS=()
}
trap bench_cleanup EXIT
on_exit() { BENCH_CLEANUPS+=("$1"); }

bench_fail() { echo "$(basename "$0"): $*" >&2; exit 1; }
# How many files the download fetches at once (the product's own constant).
download_connections() {
    local n
    n="$(sed -n 's/^const int kDownloadConnections = \([0-9]*\);.*/\1/p' "$TOP/updater/transfer/StagingDownload.h")"
    [ -n "$n" ] || bench_fail "kDownloadConnections not found in updater/transfer/StagingDownload.h"
    echo "$n"
}
need_built() { local f; for f in "$@"; do [ -f "$BUILD/bin/$f" ] || bench_fail "$BUILD/bin/$f is missing: build first (scripts/test.sh)"; done; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }
# Wall seconds of a command, its output discarded.
seconds_of() { local t0; t0=$(now); "$@" >/dev/null 2>&1 </dev/null; since "$t0"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# One row of the side-by-side table: what, ours (s), against what, theirs (s),
# the goal as the largest ratio that meets it ("-" for none), a note.
summary_row() {
    [ -n "${BENCH_SUMMARY:-}" ] || return 0
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")" "$5" "${6:-}" >>"$BENCH_SUMMARY"
}

# A display and a running Wine server for the build: the test session's when
# one runs, else one started here and stopped on exit.
ensure_session() {
    if [ -f "$BUILD/test-display" ] && [ -f "$BUILD/test-session/xvfb.pid" ] &&
        kill -0 "$(cat "$BUILD/test-session/xvfb.pid")" 2>/dev/null; then
        export DISPLAY="$(cat "$BUILD/test-display")"
        wineserver -p </dev/null >/dev/null 2>&1 || true
        return
    fi
    "$TOP/tests/infra/session.sh" start "$BUILD" >/dev/null || bench_fail "the test session did not start"
    on_exit "'$TOP/tests/infra/session.sh' stop '$BUILD' >/dev/null 2>&1"
    export DISPLAY="$(cat "$BUILD/test-display")"
}

# Runs a program of the build under Wine; its output through a file (a Wine
# daemon holding a pipe would keep the reader waiting).
wine_run() { "$BUILD/wine-run.sh" "$@" 2>/dev/null | tr -d '\r'; }

# run_with_peak FOLDER ARGS...: runs FOLDER's Updater.exe with ARGS under
# Wine; prints "SECONDS EXITCODE PEAK-KIB", the peak being the largest VmHWM
# seen of that Updater.exe's process while it ran.
run_with_peak() {
    local dir="$1" t0 pid peak=0 hwm proc
    shift
    t0=$(now)
    "$BUILD/wine-run.sh" "$(winpath "$dir/Updater.exe")" "$@" >/dev/null 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        for proc in /proc/[0-9]*; do
            [ "$(cat "$proc/comm" 2>/dev/null)" = "Updater.exe" ] || continue
            tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -qF "$(winpath "$dir")" || continue
            hwm="$(awk '/^VmHWM:/ { print $2 }' "$proc/status" 2>/dev/null)"
            [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak="$hwm"
        done
        sleep 0.02
    done
    local rc=0
    wait "$pid" || rc=$?
    echo "$(since "$t0") $rc $peak"
}

# nginx serving a folder on loopback; sets NGINX_URL (with trailing slash).
start_nginx() {
    local root="$1" state="$2" port
    command -v nginx >/dev/null || bench_fail "nginx is missing (scripts/setup.sh installs nginx-light)"
    mkdir -p "$state"
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    cat >"$state/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $state/nginx.pid;
error_log $state/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $state/body;
    proxy_temp_path $state/proxy;
    fastcgi_temp_path $state/fastcgi;
    uwsgi_temp_path $state/uwsgi;
    scgi_temp_path $state/scgi;
    types { application/octet-stream bin dll dat; text/xml xml; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$port;
        root $root;
    }
}
CONF
    nginx -c "$state/nginx.conf" -p "$state" </dev/null >"$state/stdout.log" 2>&1 &
    local pid=$!
    on_exit "kill $pid 2>/dev/null; wait $pid 2>/dev/null"
    NGINX_URL="http://127.0.0.1:$port/"
    for _ in $(seq 50); do curl -s -o /dev/null "$NGINX_URL" && break; sleep 0.1; done
    curl -s -o /dev/null "$NGINX_URL" || bench_fail "nginx did not answer (see $state/error.log)"
}

# An install folder at 1.0.0 with the build's updater, asking BASE-URL.
make_install() {
    local folder="$1" url="$2"
    mkdir -p "$folder/config"
    cp "$BUILD/bin/Updater.exe" "$folder/"
    reset_settings "$folder" "$url"
}
reset_settings() {
    printf '[Settings]\r\nUpdateURL=%s\r\nversion=1.0.0\r\n' "$2" >"$1/config/update.ini"
}
