#!/usr/bin/env bash
# Deferred install benchmark: "Updater.exe /install" (whole process: Wine
# start-up, reading every staged file again against the finish page's
# record and flushing it to the disk, putting them in place under the journal, removing the staging folder,
# starting Quillora) against "cp -r" of the same staging folder into a copy
# of the same install folder, and against a loop that renames the same files
# in one process (the limit: no byte copied), all in the same run. The
# staging folder: 256 MiB in four files and 2,000 files of 16 KiB in 20
# folders. Prints the medians of RUNS runs (default 5) and their ratios, then
# the peak memory of /install for that update and for one of ten times as
# many files.
#   scripts/bench/install-copy.sh      uses $QUILLORA_BUILD_DIR or ./build
#   QUICK=1 20 small files only, to show that the benchmark works
#   KEEP_ROLLBACK=0 the installations keep no rollback set (default 1: they
#                   do, and that costs the reading of both sides' fingerprints)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe quillora.exe
WORK="$BUILD/bench-install-copy$QUICK_SUFFIX"
KEEP_ROLLBACK="${KEEP_ROLLBACK:-1}"
SMALL=2000; BIG=1
[ "$QUICK" = 0 ] || { SMALL=20; BIG=0; }
mkdir -p "$WORK"
ensure_session

# make_staging FOLDER SMALL-FILES WITH-BIG: random files laid out as a release.
make_staging() {
    python3 - "$1" "$2" "$3" <<'PY'
import os, sys
root, small, big = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
if big:
    for name, mib in (("quillora.dat", 128), ("bin/brushes.dll", 64), ("bin/tool.dll", 48), ("help/guide.dat", 16)):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
for i in range(small):
    folder = os.path.join(root, "brushes", "set%d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "brush%d.qlb" % i), "wb") as f:
        f.write(os.urandom(16384))
PY
}

# write_manifest STAGING: the record the finish page writes beside the files
# (size, fingerprint, item path).
write_manifest() {
    python3 - "$1" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
lines = ["Quillora staged update 1", "installed-version\t1.0.0"]
for folder, dirs, names in sorted(os.walk(root)):
    if folder == root and "update" in dirs:
        dirs.remove("update")
    for name in sorted(names):
        path = os.path.join(folder, name)
        digest = hashlib.sha1()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        item = "\\" + os.path.relpath(path, root).replace("/", "\\")
        lines.append("file\t%d\t%s\t%s" % (os.stat(path).st_size, digest.hexdigest(), item))
os.makedirs(os.path.join(root, "update"), exist_ok=True)
with open(os.path.join(root, "update", "manifest"), "w", encoding="utf-8", newline="\n") as f:
    f.write("\n".join(lines) + "\n")
PY
}

# prepare_install STAGING TARGET: the install folder before the update, with
# the updater, the stand-in Quillora (told to exit at once), the older files
# and the update recorded as pending.
prepare_install() {
    local staging="$1" target="$2"
    rm -rf "$target" && mkdir -p "$target/config"
    cp "$BUILD/bin/Updater.exe" "$BUILD/bin/quillora.exe" "$target/"
    # An older copy of every file is installed, as when a release replaces
    # its files.
    cp -r "$staging/." "$target/" && rm -rf "$target/update"
    printf 'older' >"$target/brushes/set0/brush0.qlb"
    : >"$target/quillora.quit"
    cp -a "$staging" "$target/update"
    printf '[Settings]\r\nversion=1.1.0\r\nupdate-cache=%s\r\nKeepRollback=%s\r\n' "$(winpath "$target/update")" \
        "$KEEP_ROLLBACK" >"$target/config/update.ini"
}

# staging_left INSTALL: true when the staging folder holds anything but the
# rollback set that the installation keeps.
staging_left() {
    [ -n "$(cd "$1" && find update -type f 2>/dev/null | grep -v '^update/update/rollback/')" ]
}

staging="$WORK/staging"
if [ ! -f "$WORK/ready" ]; then
    echo "making the staging folder ($SMALL files of 16 KiB$([ "$BIG" = 0 ] || echo ' and 256 MiB in 4 files')) ..."
    rm -rf "$staging" && mkdir -p "$staging"
    make_staging "$staging" "$SMALL" "$BIG"
    write_manifest "$staging"
    touch "$WORK/ready"
fi
staged_mib=$(du -sm "$staging" | cut -f1)
staged_files=$(find "$staging" -path "$staging/update" -prune -o -type f -print | wc -l)

ours_times=(); cp_times=(); rename_times=()
for run in $(seq "$RUNS"); do
    target="$WORK/cp-target"
    prepare_install "$staging" "$target"
    rm -rf "$WORK/cp-staging" && cp -r "$staging" "$WORK/cp-staging" && rm -rf "$WORK/cp-staging/update"
    sync
    t0=$(now)
    cp -r "$WORK/cp-staging/." "$target/"
    cp_times+=("$(since "$t0")")

    # The same files renamed into place, one process, nothing copied.
    rm -rf "$target" "$WORK/cp-staging"
    prepare_install "$staging" "$target"
    sync
    rename_times+=("$(python3 - "$target/update" "$target" <<'PY'
import os, sys, time
staging, target = sys.argv[1], sys.argv[2]
files = []
for folder, dirs, names in os.walk(staging):
    if folder == staging and "update" in dirs:
        dirs.remove("update")
    files += [os.path.relpath(os.path.join(folder, n), staging) for n in names]
t0 = time.time()
for f in files:
    os.replace(os.path.join(staging, f), os.path.join(target, f))
print("%.3f" % (time.time() - t0))
PY
)")
    rm -rf "$target"

    install="$WORK/install"
    prepare_install "$staging" "$install"
    sync
    read -r t rc _ < <(run_with_peak "$install" /install)
    [ "$rc" -eq 0 ] || bench_fail "/install failed (exit code $rc)"
    ours_times+=("$t")
    staging_left "$install" && bench_fail "/install left the staging folder"
    cmp -s "$install/brushes/set0/brush0.qlb" "$staging/brushes/set0/brush0.qlb" || bench_fail "/install did not put brush0.qlb in place"
    printf 'run %d: cp -r %ss, rename loop %ss, Updater.exe /install %ss\n' "$run" \
        "${cp_times[-1]}" "${rename_times[-1]}" "${ours_times[-1]}"
done
rm -rf "$WORK/install"

# Quillora's downtime: from the moment the running Quillora's mutex is gone
# to the moment the new one has started (the stand-in logs both), against
# the bare renames of the same files under Wine in one process.
downtime_times=(); wine_rename_times=()
for run in $(seq "$RUNS"); do
    target="$WORK/rename-target"
    prepare_install "$staging" "$target"
    sync
    out="$(wine_run "$BUILD/bin/rename_loop_probe.exe" "$(winpath "$target/update")" "$(winpath "$target")" \
        "$(winpath "$target/update/update/backup")")" || bench_fail "the rename loop failed: $out"
    wine_rename_times+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")")
    rm -rf "$target"

    install="$WORK/install"
    prepare_install "$staging" "$install"
    rm -f "$install/quillora.quit"
    sync
    "$BUILD/wine-run.sh" "$(winpath "$install/quillora.exe")" >/dev/null 2>&1 &
    quillora_pid=$!
    for _ in $(seq 300); do grep -qs started "$install/quillora-starts.log" && break; sleep 0.05; done
    grep -qs started "$install/quillora-starts.log" || bench_fail "the stand-in Quillora did not start"
    "$BUILD/wine-run.sh" "$(winpath "$install/Updater.exe")" /install >/dev/null 2>&1 &
    updater_pid=$!
    sleep 1
    : >"$install/quillora.quit"
    wait "$quillora_pid" || true
    wait "$updater_pid" || bench_fail "/install failed"
    for _ in $(seq 300); do [ "$(grep -c started "$install/quillora-starts.log")" -ge 2 ] && break; sleep 0.05; done
    downtime="$(awk '/^exited/ { sub(/.*at=/, ""); gone = $0 } /^started/ && gone { sub(/.*at=/, ""); printf "%.3f", ($0 - gone) / 1e6; exit }' \
        "$install/quillora-starts.log")"
    [ -n "$downtime" ] || bench_fail "the new Quillora did not start (see $install/quillora-starts.log)"
    staging_left "$install" && bench_fail "/install left the staging folder"
    downtime_times+=("$downtime")
    printf 'run %d: Quillora away %ss, rename loop under Wine %ss\n' "$run" "$downtime" "${wine_rename_times[-1]}"
done
rm -rf "$WORK/install"

# Peak memory as the update grows ten times (small files only, so that the
# count is what grows).
peak_of() {
    local files="$1" dir="$WORK/peak-$1"
    if [ ! -f "$dir.ready" ]; then
        echo "making a staging folder of $files files ..." >&2
        rm -rf "$dir" && mkdir -p "$dir"
        make_staging "$dir" "$files" 0
        write_manifest "$dir"
        touch "$dir.ready"
    fi
    prepare_install "$dir" "$WORK/peak-install"
    read -r _ rc peak < <(run_with_peak "$WORK/peak-install" /install)
    [ "$rc" -eq 0 ] || bench_fail "/install of $files files failed"
    rm -rf "$WORK/peak-install"
    echo "$peak"
}
peak_small="$(peak_of "$SMALL")"
peak_large="$(peak_of $((SMALL * 10)))"

mc="$(median "${cp_times[@]}")"; mr="$(median "${rename_times[@]}")"; mo="$(median "${ours_times[@]}")"
echo
echo "staging folder of $staged_files files, $staged_mib MiB; median of $RUNS runs:"
printf '  cp -r of the staging folder                  %7.3f s\n' "$mc"
printf '  rename loop of the same files, one process   %7.3f s\n' "$mr"
printf '  Updater.exe /install (whole process)         %7.3f s\n' "$mo"
echo "  time ratios: /install / cp -r $(ratio "$mo" "$mc") (goal at most 0.5), rename loop / cp -r $(ratio "$mr" "$mc")"
echo "  peak memory of /install: $SMALL files ${peak_small} KiB, $((SMALL * 10)) files ${peak_large} KiB (ratio $(ratio "$peak_large" "$peak_small"))"
md="$(median "${downtime_times[@]}")"; mw="$(median "${wine_rename_times[@]}")"
printf '  Quillora away during /install                %7.3f s\n' "$md"
printf '  the same renames under Wine, one process     %7.3f s\n' "$mw"
echo "  time ratios: away / rename loop under Wine $(ratio "$md" "$mw") (goal at most 1.3), away / cp -r $(ratio "$md" "$mc")"
summary_row "/install, $staged_files files of $staged_mib MiB" "$mo" "cp -r" "$mc" 0.5 \
    "rename loop ${mr}s; peak ${peak_small} KiB, x10 files ${peak_large} KiB"
summary_row "/install, Quillora away (mutex gone to new start)" "$md" "renames, Wine" "$mw" 1.3 \
    "against cp -r: $(ratio "$md" "$mc")"
