#!/usr/bin/env bash
# Starts and stops what every test run needs: a virtual display (Xvfb) and the
# Wine servers of the build's two prefixes (32-bit and 64-bit), plus the
# loopback HTTP test server when it exists. Run by CTest as a fixture:
# "session.sh start BUILD" and "session.sh stop BUILD". Everything started
# here is stopped by its own id.
set -u
action="$1"; build="$2"
top="$(cd "$(dirname "$0")/../.." && pwd)"
state="$build/test-session"
source "$top/scripts/wine-env.sh"
wine_env "$build"

# A persistent Wine server for the current prefix, its services, and the
# settings every test relies on. A server left by CTest's listing of the test
# cases (it ends a few seconds after its last program) is ended first, so that
# the one started here is the one that stays.
start_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] || { echo "no Wine prefix in $WINEPREFIX: run scripts/test.sh" >&2; exit 1; }
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    # A program that crashes ends at once instead of waiting behind Wine's
    # crash dialog, so a test sees the crash and goes on.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    # Xvfb runs no window manager; Wine would wait for one each time a window
    # is hidden (seconds per closed dialog) unless its windows are unmanaged.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
    # Japanese and Chinese pages show their glyphs also in the sheet's own
    # header and title texts.
    wine_link_cjk_fonts
}

start() {
    mkdir -p "$state"
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    [ -e "/tmp/.X11-unix/X$n" ] || { echo "Xvfb did not start on :$n (see $state/xvfb.log)" >&2; exit 1; }
    echo ":$n" >"$build/test-display"
    export DISPLAY=":$n"
    start_prefix
    # The 64-bit prefix, where the 64-bit thumbnail extension is tested.
    with_wine_env "$build" 64 start_prefix || exit 1
    if [ -x "$top/tools/testserver/start.sh" ]; then
        "$top/tools/testserver/start.sh" "$build" || { echo "the test HTTP server did not start" >&2; exit 1; }
    fi
    echo "test session: display :$n, prefix $WINEPREFIX"
}

stop() {
    [ -x "$top/tools/testserver/stop.sh" ] && "$top/tools/testserver/stop.sh" "$build"
    wineserver -k </dev/null >/dev/null 2>&1 || true
    with_wine_env "$build" 64 wineserver -k </dev/null >/dev/null 2>&1
    if [ -f "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid"
    fi
    rm -f "$build/test-display"
    echo "test session stopped"
}

case "$action" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: session.sh start|stop BUILD" >&2; exit 2 ;;
esac
