#!/usr/bin/env bash
# Benchmark of Peekframe's thumbnails, in a 32-bit and a 64-bit process under
# Wine: an 8000 x 8000 document made into a 96-pixel thumbnail through the
# extractor and through the provider (from a stream), eight of them at once,
# and 50 thumbnails of 256 pixels of a 1200 x 900 drawing; with the peak
# working set of the process. Against ImageMagick's "convert -resize" of the
# same picture on Linux. RUNS runs each (default 5), medians. The probe's
# time is measured inside its process, so Wine's start-up is not counted.
#   scripts/bench/thumbnail.sh     uses $QUILLORA_BUILD_DIR or ./build
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built thumbnail_probe.exe Peekframe.dll samples/large.qlx samples/drawing.qlx
[ -f "$BUILD/x64/bin/thumbnail_probe.exe" ] || bench_fail "$BUILD/x64/bin/thumbnail_probe.exe is missing: build first (scripts/test.sh)"
command -v convert >/dev/null || bench_fail "ImageMagick's convert is missing: run scripts/setup.sh"
WORK="$BUILD/bench-thumbnail"
mkdir -p "$WORK"
ensure_session

# probe BITS MODE DOCUMENT EDGE THREADS ROUNDS: "SECONDS MADE SIZE PEAK-MIB" of the median run.
probe() {
    local bits="$1" runner="$BUILD/wine-run.sh" bin="$BUILD/bin" out="$WORK/probe-$1-$2-$4-$5.txt"
    shift
    if [ "$bits" = 64 ]; then runner="$BUILD/wine-run64.sh"; bin="$BUILD/x64/bin"; fi
    : >"$out"
    for _ in $(seq "$RUNS"); do
        "$runner" "$(winpath "$bin/thumbnail_probe.exe")" "$1" "$(winpath "$2")" "$3" "$4" "$5" 2>/dev/null | tr -d '\r' \
            | grep -E '^[0-9.]+ [0-9]+ ' >>"$out" || bench_fail "the $bits-bit probe failed ($*)"
    done
    sort -g "$out" | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'
}

large="$BUILD/bin/samples/large.qlx"
drawing="$BUILD/bin/samples/drawing.qlx"
theirs_large="$(for _ in $(seq "$RUNS"); do seconds_of convert "png:$large" -resize 96x96 "$WORK/large-96.png"; echo; done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
theirs_drawing="$(for _ in $(seq "$RUNS"); do seconds_of convert "png:$drawing" -resize 256x256 "$WORK/drawing-256.png"; echo; done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"

printf '%-58s %8s %6s %10s %9s   (medians of %s runs)\n' "case" "seconds" "made" "size" "peak MiB" "$RUNS"
for bits in 32 64; do
    for mode in extractor provider; do
        read -r s n size peak < <(probe "$bits" "$mode" "$large" 96 1 1)
        printf '%-58s %8s %6s %10s %9s\n' "$bits-bit $mode, 8000 x 8000 to 96" "$s" "$n" "$size" "$peak"
        summary_row "thumbnail $bits-bit $mode, 8000x8000 to 96 (peak $peak MiB)" "$s" "convert -resize" "$theirs_large" "-" \
            "convert's time includes its start-up"
    done
    read -r s n size peak < <(probe "$bits" extractor "$large" 96 8 1)
    printf '%-58s %8s %6s %10s %9s\n' "$bits-bit extractor, 8000 x 8000 to 96, eight threads at once" "$s" "$n" "$size" "$peak"
    read -r s n size peak < <(probe "$bits" provider "$drawing" 256 1 50)
    printf '%-58s %8s %6s %10s %9s\n' "$bits-bit provider, 1200 x 900 to 256, 50 in a row" "$s" "$n" "$size" "$peak"
    summary_row "thumbnail $bits-bit provider, 1200x900 to 256, 50 in a row" "$s" "50 x convert" \
        "$(awk -v t="$theirs_drawing" 'BEGIN { print t * 50 }')" "-" "convert's time includes its start-up"
done
printf '%-58s %8s\n' "convert -resize 96x96 of the 8000 x 8000 picture (Linux)" "$theirs_large"
printf '%-58s %8s\n' "convert -resize 256x256 of the 1200 x 900 picture (Linux)" "$theirs_drawing"
