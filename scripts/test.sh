#!/usr/bin/env bash
# The test command: sets up what is missing, builds, and runs every test
# under Wine (CTest starts and stops Xvfb, the Wine server and the loopback
# HTTP server itself). Ends with CTest's summary; non-zero when anything fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all
step "Running the tests under Wine (CTest; a few minutes)"
set +e
ctest --test-dir "$BUILD" --output-on-failure --timeout 900 -j "${QUILLORA_TEST_JOBS:-4}" "$@"
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
    printf '\nSome tests failed: the log is %s; screenshots are under %s.\n' \
        "$BUILD/Testing/Temporary/LastTest.log" "$BUILD/screenshots"
fi
exit "$rc"
