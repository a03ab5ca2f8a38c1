#!/usr/bin/env bash
# wrapper-selftest.sh BUILD PROBE: the test wrapper (BUILD/wine-run.sh) passes
# a case only when its program wrote GoogleTest's result for it, and runs a
# case once more when its program crashed after passing. PROBE is the
# program of cases made for this (WrapperProbe.cpp).
set -u
build="$1"; probe="$2"
log="$(mktemp)"; marker="$(mktemp -u)"
trap 'rm -f "$log" "$marker"' EXIT
failures=0

# check CASE EXPECTED-EXIT(0 or nonzero) [TEXT THE WRAPPER MUST SAY]...
check() {
    local name="$1" expected="$2" rc text
    shift 2
    QUILLORA_PROBE_MARKER="Z:${marker//\//\\}" "$build/wine-run.sh" "$probe" "--gtest_filter=WrapperProbe.$name" \
        --gtest_color=no >"$log" 2>&1
    rc=$?
    if { [ "$expected" = 0 ] && [ "$rc" -ne 0 ]; } || { [ "$expected" != 0 ] && [ "$rc" -eq 0 ]; }; then
        echo "FAILED: WrapperProbe.$name ended with $rc; expected ${expected/nonzero/a failure}"
        failures=$((failures + 1))
    fi
    for text in "$@"; do
        grep -qF "$text" "$log" || { echo "FAILED: WrapperProbe.$name: the wrapper did not say \"$text\""; failures=$((failures + 1)); }
    done
    echo "--- WrapperProbe.$name (exit code $rc):"; sed 's/^/    /' "$log"
}

check Passes 0
check Fails nonzero
check KillsItsOwnProgram nonzero "without writing GoogleTest's result for this case"
check CrashesOnItsWayOut nonzero "running the case once more" "crashed on the way out twice"
check CrashesOnceOnItsWayOut 0 "running the case once more"
[ "$failures" -eq 0 ] && echo "the test wrapper tells every ending apart" && exit 0
echo "$failures check(s) of the test wrapper failed"
exit 1
