#!/usr/bin/env bash
# Starts and stops the two loopback proxies of the proxy tests (tinyproxy,
# installed by scripts/setup.sh): a plain one and one that asks for Basic
# credentials ("quill" / "feather"). Run by CTest as a fixture:
# "proxy.sh start BUILD" and "proxy.sh stop BUILD". Each listens on a free
# port of 127.0.0.1, written to BUILD/test-session/proxy-plain-port and
# proxy-auth-port, and is stopped by its own process id.
set -u
action="$1"; build="$2"
state="$build/test-session/proxy"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

start_one() {
    local name="$1" auth="$2" port
    port="$(free_port)"
    {
        echo "Port $port"
        echo "Listen 127.0.0.1"
        echo "Timeout 30"
        echo "MaxClients 64"
        echo "LogLevel Info"
        echo "LogFile \"$state/$name.log\""
        echo "Allow 127.0.0.1"
        echo "DisableViaHeader Yes"
        [ -n "$auth" ] && echo "BasicAuth $auth"
    } >"$state/$name.conf"
    : >"$state/$name.log"
    chmod 666 "$state/$name.log"
    tinyproxy -d -c "$state/$name.conf" </dev/null >"$state/$name.out" 2>&1 &
    echo $! >"$state/$name.pid"
    for _ in $(seq 50); do
        curl -s -o /dev/null --max-time 1 -x "http://127.0.0.1:$port" "http://127.0.0.1:$port/" </dev/null && break
        kill -0 "$(cat "$state/$name.pid")" 2>/dev/null || { echo "tinyproxy ($name) ended at once (see $state/$name.out)" >&2; exit 1; }
        sleep 0.1
    done
    echo "$port" >"$build/test-session/proxy-$name-port"
}

stop_one() {
    local name="$1" pid
    pid="$(cat "$state/$name.pid" 2>/dev/null)" || return 0
    if [ -n "$pid" ] && grep -qs tinyproxy "/proc/$pid/cmdline"; then
        kill "$pid" 2>/dev/null
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$state/$name.pid" "$build/test-session/proxy-$name-port"
}

case "$action" in
    start)
        command -v tinyproxy >/dev/null || { echo "tinyproxy is missing: run scripts/setup.sh (it installs it)" >&2; exit 1; }
        mkdir -p "$state"
        chmod 777 "$state"
        start_one plain ""
        start_one auth "quill feather"
        echo "proxies: plain on $(cat "$build/test-session/proxy-plain-port"), with credentials on $(cat "$build/test-session/proxy-auth-port")"
        ;;
    stop) stop_one plain; stop_one auth; echo "proxies stopped" ;;
    *) echo "usage: proxy.sh start|stop BUILD" >&2; exit 2 ;;
esac
