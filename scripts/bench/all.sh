#!/usr/bin/env bash
# Runs every benchmark of the project in one go and prints their figures side
# by side: the fingerprint against sha1sum and openssl, the download against
# curl (with WinINet's best case beside it), the wizard's download against
# curl, the silent check of 10,000 installed files against sha1sum of them,
# the deferred install against cp -r, the list signature's check against
# openssl, Peekframe's thumbnails against ImageMagick, and the update's
# patches and compressed copies against zstd, xdelta3 and bsdiff (sizes in
# bytes), and the publisher on large incompressible files against xz. Each
# figure is the median of RUNS runs (default 3); each benchmark's own output
# goes to BUILD/bench-logs.
#   scripts/bench/all.sh            uses $QUILLORA_BUILD_DIR or ./build
#   RUNS=5 scripts/bench/all.sh     more runs, steadier medians
#   scripts/bench/all.sh --quick    tiny sizes and one run: shows that every
#                                   benchmark still works (the test command
#                                   runs this); the figures mean nothing.
#                                   Benchmarks without tiny sizes (QUICK=1)
#                                   are left out: see QUICK_LEFT_OUT.
# Exit code 1 when a benchmark failed.
set -euo pipefail
if [ "${1:-}" = --quick ]; then
    export QUICK=1 RUNS=1
fi
export RUNS="${RUNS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe quillora.exe publisher.exe download_probe.exe fingerprint_probe.exe wizard_download_probe.exe \
    signature_probe.exe per_file_cost_probe.exe rename_loop_probe.exe thumbnail_probe.exe Peekframe.dll
LOGS="$BUILD/bench-logs$QUICK_SUFFIX"
mkdir -p "$LOGS"
export BENCH_SUMMARY="$LOGS/summary.tsv"
: >"$BENCH_SUMMARY"
# One display and Wine server for all of them.
ensure_session

t_all=$(now)
# No tiny sizes yet: the thumbnails' documents are fixed, and the forms'
# benchmark builds an older release of the project first.
QUICK_LEFT_OUT=" thumbnail update-forms "
failed=0
for bench in fingerprint download wizard-download publish-large per-file-cost check-scale install-copy list-signature thumbnail update-forms; do
    printf '%-16s ' "$bench"
    if [ "$QUICK" != 0 ] && [[ "$QUICK_LEFT_OUT" == *" $bench "* ]]; then
        echo "left out of the quick run (no tiny sizes)"
        continue
    fi
    t0=$(now)
    if "$TOP/scripts/bench/$bench.sh" >"$LOGS/$bench.log" 2>&1; then
        echo "done in $(since "$t0") s"
    else
        echo "FAILED after $(since "$t0") s (see $LOGS/$bench.log)"
        failed=1
        printf '%s\t-\t-\t-\t-\t-\tfailed, see %s\n' "$bench" "$LOGS/$bench.log" >>"$BENCH_SUMMARY"
    fi
done

echo
echo "Medians of $RUNS runs, seconds unless the note says bytes ($(since "$t_all") s in all):"
awk -F '\t' '
    function met(r, g) { if (g == "-" || r == "-") return "-"; return (r + 0 <= g + 0) ? "met" : "not met" }
    BEGIN { printf "%-52s %8s  %-13s %8s %6s  %-15s %s\n", "benchmark", "ours", "against", "theirs", "ratio", "goal", "note"
            printf "%-52s %8s  %-13s %8s %6s  %-15s %s\n", "---------", "----", "-------", "------", "-----", "----", "----" }
    { goal = ($6 == "-") ? "-" : sprintf("<= %s %s", $6, met($5, $6))
      printf "%-52s %8s  %-13s %8s %6s  %-15s %s\n", $1, $2, $3, $4, $5, goal, $7 }
' "$BENCH_SUMMARY"
[ "$failed" = 0 ] || { echo "A benchmark failed: its log under $LOGS says why." >&2; exit 1; }
