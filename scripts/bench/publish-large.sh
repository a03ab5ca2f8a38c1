#!/usr/bin/env bash
# Publishing benchmark: the publisher lays out a server folder (plain files,
# compressed copies where they pay, the list) for 256 MiB of incompressible
# files in four files, against "xz -T0 -6" compressing the same files once,
# in the same run. Beside it, the bytes of the forms the publisher wrote.
# Prints the median of RUNS runs (default 5) of each and their ratio.
#   scripts/bench/publish-large.sh     uses $QUILLORA_BUILD_DIR or ./build
#   QUICK=1 4 MiB, to show that the benchmark works
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built publisher.exe
command -v xz >/dev/null || bench_fail "xz is missing (scripts/setup.sh installs xz-utils)"

WORK="$BUILD/bench-publish-large$QUICK_SUFFIX"
KIB=$((QUICK == 0 ? 256 * 1024 : 4096))
FILES=("quillora.dat $((KIB / 2))" "bin/brushes.dll $((KIB / 4))" "bin/tool.dll $((KIB * 3 / 16))" "help/guide.dat $((KIB / 16))")
release="$WORK/release"
mkdir -p "$WORK"
chmod 755 "$WORK"
ensure_session

if [ ! -f "$WORK/ready" ]; then
    echo "making $((KIB / 1024)) MiB of random bytes in ${#FILES[@]} files"
    rm -rf "$release"
    for entry in "${FILES[@]}"; do
        read -r f size <<<"$entry"
        mkdir -p "$(dirname "$release/$f")"
        head -c "$((size * 1024))" /dev/urandom >"$release/$f"
    done
    touch "$WORK/ready"
fi
paths=()
for entry in "${FILES[@]}"; do read -r f _ <<<"$entry"; paths+=("$release/$f"); done

ours=(); theirs=()
for run in $(seq "$RUNS"); do
    www="$WORK/www"
    rm -rf "$www"
    t0=$(now)
    out="$("$BUILD/wine-run.sh" "$BUILD/bin/publisher.exe" "$(winpath "$release")" 1.1.0 --feature Benchmark \
        --server-folder "$(winpath "$www")" 2>&1 | tr -d '\r')" || bench_fail "the publisher failed: $out"
    ours+=("$(since "$t0")")
    [ -f "$www/updatelist.xml" ] || bench_fail "the publisher wrote no updatelist.xml (killed?); its output: $out"
    forms="$(sed -n 's/^ *forms: //p' <<<"$out")"
    t0=$(now)
    xz -T0 -6 -c "${paths[@]}" >/dev/null
    theirs+=("$(since "$t0")")
    printf 'run %d: publisher %ss (%s), xz -T0 -6 %ss\n' "$run" "${ours[-1]}" "$forms" "${theirs[-1]}"
done
rm -rf "$WORK/www"

mo="$(median "${ours[@]}")"; mx="$(median "${theirs[@]}")"
echo
echo "$((KIB / 1024)) MiB of incompressible files in ${#FILES[@]} files, median of $RUNS runs:"
printf '  publisher --server-folder       %8.3f s  (%s)\n' "$mo" "$forms"
printf '  xz -T0 -6 of the same files     %8.3f s\n' "$mx"
echo "  time ratio: publisher / xz $(ratio "$mo" "$mx") (goal at most 2)"
summary_row "publisher, $((KIB / 1024)) MiB incompressible, 4 files" "$mo" "xz -T0 -6" "$mx" 2 "forms: $forms"
