#!/usr/bin/env bash
# stop.sh BUILD: stops the test server that start.sh started for this build,
# by its process id.
set -u
state="$1/test-session"
pid="$(cat "$state/http.pid" 2>/dev/null)" || exit 0
if [ -n "$pid" ] && grep -qs testserver.py "/proc/$pid/cmdline"; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
rm -f "$state/http.pid" "$state/http-port" "$state/https-port" "$state/stall-port" "$state/second-http-port" \
    "$state/second-https-port" "$state"/tls-*-port
