#!/usr/bin/env bash
# Deferred install benchmark: "Updater.exe /install" (whole process: Wine
# start-up, the copy of the staging folder over the install folder, removing
# the staging folder, starting Quillora) against "cp -r" of the same staging
# folder into a copy of the same install folder, in the same run. The staging
# folder: 256 MiB in four files and 2,000 files of 16 KiB in 20 folders.
# Prints the median of RUNS runs (default 5) of each and their ratio.
#   scripts/bench/install-copy.sh      uses $QUILLORA_BUILD_DIR or ./build
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe quillora.exe
WORK="$BUILD/bench-install-copy"
mkdir -p "$WORK"
ensure_session

staging="$WORK/staging"
if [ ! -f "$WORK/ready" ]; then
    rm -rf "$staging" && mkdir -p "$staging/bin" "$staging/help"
    for f in quillora.dat:128 bin/brushes.dll:64 bin/tool.dll:48 help/guide.dat:16; do
        head -c "$((${f#*:} * 1024 * 1024))" /dev/urandom >"$staging/${f%:*}"
    done
    for ((i = 0; i < 2000; i++)); do
        mkdir -p "$staging/brushes/set$((i / 100))"
        head -c 16384 /dev/urandom >"$staging/brushes/set$((i / 100))/brush$i.qlb"
    done
    touch "$WORK/ready"
fi
staged_mib=$(du -sm "$staging" | cut -f1)
staged_files=$(find "$staging" -type f | wc -l)

# The install folder before the update: the updater, the stand-in Quillora
# (told to exit at once once started), the older files, the recorded update.
base="$WORK/base"
rm -rf "$base" && mkdir -p "$base/config"
cp "$BUILD/bin/Updater.exe" "$BUILD/bin/quillora.exe" "$base/"
cp -r "$staging/." "$base/" 2>/dev/null
printf 'older' >"$base/quillora.dat"
: >"$base/quillora.quit"

ours_times=(); cp_times=(); cp_rm_times=()
for run in $(seq "$RUNS"); do
    target="$WORK/cp-target"
    rm -rf "$target" "$WORK/cp-staging" && cp -r "$base" "$target" && cp -r "$staging" "$WORK/cp-staging"
    sync
    t0=$(now)
    cp -r "$WORK/cp-staging/." "$target/"
    cp_times+=("$(since "$t0")")
    rm -rf "$WORK/cp-staging"
    cp_rm_times+=("$(since "$t0")")

    install="$WORK/install"
    rm -rf "$install" && cp -r "$base" "$install" && cp -r "$staging" "$install/update"
    printf '[Settings]\r\nversion=1.1.0\r\nupdate-cache=%s\r\n' "$(winpath "$install/update")" >"$install/config/update.ini"
    sync
    t0=$(now)
    wine_run "$(winpath "$install/Updater.exe")" /install >/dev/null || bench_fail "/install failed"
    ours_times+=("$(since "$t0")")
    [ ! -e "$install/update" ] || bench_fail "/install left the staging folder"
    cmp -s "$install/quillora.dat" "$staging/quillora.dat" || bench_fail "/install did not copy quillora.dat"
    printf 'run %d: cp -r %ss (with rm -r of the staging folder %ss), Updater.exe /install %ss\n' "$run" \
        "${cp_times[-1]}" "${cp_rm_times[-1]}" "${ours_times[-1]}"
done
rm -rf "$WORK/cp-target" "$WORK/install"

mc="$(median "${cp_times[@]}")"; mr="$(median "${cp_rm_times[@]}")"; mo="$(median "${ours_times[@]}")"
echo
echo "staging folder of $staged_files files, $staged_mib MiB; median of $RUNS runs:"
printf '  cp -r of the staging folder              %7.3f s\n' "$mc"
printf '  cp -r, then rm -r of the staging folder  %7.3f s\n' "$mr"
printf '  Updater.exe /install (whole process)     %7.3f s\n' "$mo"
echo "  time ratios: /install / cp -r $(ratio "$mo" "$mc"), /install / (cp -r + rm -r) $(ratio "$mo" "$mr")"
summary_row "/install copy, $staged_files files of $staged_mib MiB" "$mo" "cp -r" "$mc" - \
    "/install/(cp -r + rm -r) $(ratio "$mo" "$mr")"
