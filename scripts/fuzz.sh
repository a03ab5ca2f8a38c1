#!/usr/bin/env bash
# Fuzzing of the readers of outside bytes (tests/fuzz).
#   scripts/fuzz.sh --list                 the targets, and how each is built
#   scripts/fuzz.sh TARGET SECONDS [SEED]  a long run: carries on after a
#                                          finding until the time is up, keeps
#                                          what it learnt in BUILD/fuzz/learnt/TARGET
#                                          and prints what it found
#   scripts/fuzz.sh --test TARGET SECONDS  the test command's short run (seed 1,
#                                          nothing kept): fails on a finding
# Each run starts with the target's corpus, tests/fuzz/corpus/TARGET: the seeds
# and every case a finding left (fixed since), replayed first. A finding's
# input is saved under BUILD/fuzz/found/TARGET; once its fault is fixed, copy
# it into the corpus so that every test run replays it.
# The build must be there (scripts/test.sh makes it).
set -uo pipefail
TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUILLORA_BUILD_DIR:-$TOP/build}"
NATIVE_TARGETS=(patch programpatch xz der version pipe multipart)
WINE_TARGETS=(list signature journal manifest settings url offer thumbnail listkeys listkey rollback)
NATIVE_BIN="$BUILD/fuzz-native"
WINE_PROGRAM="$BUILD/fuzz/bin/quillora_fuzz.exe"
CORPUS="$TOP/tests/fuzz/corpus"

usage() {
    sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
}

kind_of() {
    local t
    for t in "${NATIVE_TARGETS[@]}"; do [ "$t" = "$1" ] && { echo native; return; }; done
    for t in "${WINE_TARGETS[@]}"; do [ "$t" = "$1" ] && { echo wine; return; }; done
    echo none
}

windows_path() {
    local p="$1"
    echo "Z:${p//\//\\}"
}

# run_native TARGET SECONDS SEED WORK FOUND LOG: one libFuzzer run; its exit code.
run_native() {
    local target="$1" seconds="$2" seed="$3" work="$4" found="$5" log="$6"
    local program="$NATIVE_BIN/fuzz_$target"
    [ -x "$program" ] || { echo "fuzz: $program is not built (run scripts/test.sh, or cmake --build $BUILD)" >&2; return 3; }
    mkdir -p "$work" "$found" "$CORPUS/$target"
    local dictionary=()
    [ -f "$TOP/tests/fuzz/native/$target.dict" ] && dictionary=(-dict="$TOP/tests/fuzz/native/$target.dict")
    # New inputs go to the first folder only; the corpus in the repository is read.
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        "$program" "$work" "$CORPUS/$target" -max_total_time="$seconds" -seed="$seed" -rss_limit_mb=2048 \
        -malloc_limit_mb=1024 -timeout=10 -max_len=65536 -print_final_stats=1 -artifact_prefix="$found/" "${dictionary[@]}" >"$log" 2>&1
}

# run_wine TARGET SECONDS SEED KEEP FOUND LOG: one run of the mutation loop under Wine.
run_wine() {
    local target="$1" seconds="$2" seed="$3" keep="$4" found="$5" log="$6" rc
    [ -f "$WINE_PROGRAM" ] || { echo "fuzz: $WINE_PROGRAM is not built (run scripts/test.sh, or cmake --build $BUILD)" >&2; return 3; }
    source "$TOP/scripts/wine-env.sh"
    wine_env "$BUILD"
    mkdir -p "$found" "$CORPUS/$target"
    local args=("$target" --seconds "$seconds" --seed "$seed" --corpus "$(windows_path "$CORPUS/$target")"
                --found "$(windows_path "$found")")
    if [ -n "$keep" ]; then
        mkdir -p "$keep"
        args+=(--corpus "$(windows_path "$keep")" --keep "$(windows_path "$keep")")
    fi
    # The output goes through a file: a Wine daemon that inherits a pipe keeps its reader waiting.
    wine "$WINE_PROGRAM" "${args[@]}" </dev/null >"$log" 2>&1
    rc=$?
    tr -d '\r' <"$log" >"$log.txt" && mv "$log.txt" "$log"
    if grep -q '^FOUND ' "$log"; then
        symbolize_wine "$log"
        return 1
    fi
    grep -q 'no finding$' "$log" && return 0
    echo "fuzz: the program ended (exit code $rc) without its closing line: it was killed or crashed unseen" >>"$log"
    return 1
}

# The source lines of a finding's places in the program.
symbolize_wine() {
    local offsets base offset
    offsets="$(grep '^FOUND ' "$1" | grep -o 'program+0x[0-9a-f]*' | cut -d+ -f2)"
    [ -n "$offsets" ] || return 0
    base="$(i686-w64-mingw32-objdump -p "$WINE_PROGRAM" | awk '/^ImageBase/ {print "0x" $2}')"
    for offset in $offsets; do
        printf '    at %s ' "$offset" >>"$1"
        i686-w64-mingw32-addr2line -f -C -i -e "$WINE_PROGRAM" "$(printf '0x%x' $((base + offset)))" \
            | sed "s|$TOP/||" | paste -sd' ' >>"$1"
    done
}

# What one run did, in one line.
summary_native() {
    local runs rate cov
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -n 1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$1" | tail -n 1)"
    cov="$(grep -o 'cov: [0-9]*' "$1" | tail -n 1 | cut -d' ' -f2)"
    echo "${runs:-?} runs (${rate:-?}/s), ${cov:-?} coverage points"
}

finding_native() {
    grep -E '^SUMMARY: |^==[0-9]+==ERROR: |runtime error:|ERROR: libFuzzer' "$1" | head -n 3
    grep -E '^    #[0-9]+ ' "$1" | grep -v -E 'libFuzzer|compiler-rt|__sanitizer|fuzzer::' | head -n 4
    sed -n 's/^artifact_prefix=.*; Test unit written to /input saved as /p' "$1"
}

short_run() {
    local target="$1" seconds="$2" kind scratch log rc
    kind="$(kind_of "$target")"
    [ "$kind" = none ] && { echo "fuzz: no target \"$target\" (scripts/fuzz.sh --list)"; return 2; }
    scratch="$(mktemp -d "${TMPDIR:-/tmp}/quillora-fuzz.XXXXXX")"
    log="$scratch/log"
    if [ "$kind" = native ]; then
        run_native "$target" "$seconds" 1 "$scratch/work" "$BUILD/fuzz/found-test/$target" "$log"
        rc=$?
        if [ "$rc" -eq 0 ]; then echo "fuzz $target (native): $(summary_native "$log"); no finding"
        else echo "fuzz $target (native): FOUND"; finding_native "$log"; tail -n 40 "$log"; fi
    else
        run_wine "$target" "$seconds" 1 "" "$BUILD/fuzz/found-test/$target" "$log"
        rc=$?
        cat "$log"
    fi
    rm -rf "$scratch"
    return "$rc"
}

long_run() {
    local target="$1" seconds="$2" seed="${3:-$RANDOM}" kind work found logs end left round=0 findings=0 rc
    kind="$(kind_of "$target")"
    [ "$kind" = none ] && { echo "fuzz: no target \"$target\" (scripts/fuzz.sh --list)"; return 2; }
    work="$BUILD/fuzz/learnt/$target"
    found="$BUILD/fuzz/found/$target"
    logs="$BUILD/fuzz/logs/$target"
    mkdir -p "$work" "$found" "$logs"
    end=$(( $(date +%s) + seconds ))
    echo "fuzz $target ($kind): $seconds s from seed $seed; corpus $CORPUS/$target and $work"
    while left=$(( end - $(date +%s) )); [ "$left" -gt 0 ] && [ "$findings" -lt 20 ]; do
        round=$((round + 1))
        local log="$logs/run-$round.log"
        if [ "$kind" = native ]; then
            run_native "$target" "$left" "$((seed + round))" "$work" "$found" "$log"
            rc=$?
            echo "  run $round (seed $((seed + round))): $(summary_native "$log")"
            [ "$rc" -ne 0 ] && { findings=$((findings + 1)); finding_native "$log" | sed 's/^/    /'; }
        else
            run_wine "$target" "$left" "$((seed + round))" "$work" "$found" "$log"
            rc=$?
            sed -n 's/^fuzz [a-z]*: /  run '"$round"' (seed '"$((seed + round))"'): /p' "$log"
            [ "$rc" -ne 0 ] && { findings=$((findings + 1)); grep -E '^FOUND |^    at |^fuzz: ' "$log" | sed 's/^/  /'; }
        fi
        [ "$rc" -eq 3 ] && return 3
    done
    echo "fuzz $target: $round run(s), $findings finding(s); inputs found: $(ls "$found" | wc -l) in $found; logs in $logs"
    [ "$findings" -eq 0 ]
}

main() {
    case "${1:-}" in
        --list)
            for t in "${NATIVE_TARGETS[@]}"; do echo "$t native (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"; done
            for t in "${WINE_TARGETS[@]}"; do echo "$t wine (seeded mutation loop, trapping undefined-behaviour checks)"; done ;;
        --test)
            [ $# -eq 3 ] || usage
            short_run "$2" "$3" ;;
        ""|-h|--help) usage ;;
        *)
            [ $# -ge 2 ] && [ $# -le 3 ] || usage
            long_run "$@" ;;
    esac
}

# One line, read whole before it runs: an edit of this file meanwhile cannot
# reach a run.
main "$@"; exit
