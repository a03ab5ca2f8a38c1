#!/usr/bin/env bash
# Smaller updates benchmark: the project's own Updater.exe, publisher.exe and
# Peekframe.dll built at two commits (and README.md of both, a text with
# scattered edits) are published as an update from the older release. Prints
# two tables:
#   sizes: the bytes our update fetches against the changed files' size and
#          against zstd -19, xdelta3 -9, zstd -19 --long --patch-from and
#          bsdiff on the same pairs; our compressed copies against zstd -19;
#   times: the publisher with --delta-from, and the wizard from Next on the
#          check page to "complete" with the forms against the plain files
#          (nginx on loopback, median of RUNS runs);
# and has the older build's own updater, which knows no forms, stage the
# update from the same server folder as a witness. A second, older pair (the
# builds some 100 commits apart) gets a row of its own: the bytes of one
# wizard run against bsdiff's; when its commit does not build, the row says so
# and is left out.
#   scripts/bench/update-forms.sh                 uses $QUILLORA_BUILD_DIR or ./build
#   OLD_COMMIT=abc123 scripts/bench/update-forms.sh   the older build's commit
#                                                   (default: 36 commits back)
#   OLDEST_COMMIT=abc123 ...                        the second pair's older build
#                                                   (default: 100 commits back;
#                                                   "none" leaves the row out)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe publisher.exe Peekframe.dll wizard_download_probe.exe
for tool in zstd xdelta3 bsdiff; do
    command -v "$tool" >/dev/null || bench_fail "$tool is missing: scripts/setup.sh installs it"
done

WORK="$BUILD/bench-update-forms"
OLD_COMMIT="$(git -C "$TOP" rev-parse "${OLD_COMMIT:-HEAD~36}")" || bench_fail "no such commit: ${OLD_COMMIT:-HEAD~36}"
OLD_SRC="$WORK/old-$OLD_COMMIT"
OLDEST_COMMIT="${OLDEST_COMMIT:-HEAD~100}"
[ "$OLDEST_COMMIT" = none ] || OLDEST_COMMIT="$(git -C "$TOP" rev-parse "$OLDEST_COMMIT" 2>/dev/null)" || OLDEST_COMMIT=missing
# The programs lie in a folder of the release, so that the updater running
# the benchmark (the build's) is not among them.
FILES=(programs/Updater.exe programs/publisher.exe programs/Peekframe.dll README.md)
mkdir -p "$WORK"
chmod 755 "$WORK"

# An older build, made once per commit from an export of that commit, cached
# under the build folder; false, with its log named, when it does not build.
build_commit() {
    local commit="$1" src="$WORK/old-$1"
    [ -f "$src/build/bin/Peekframe.dll" ] && [ -f "$src/build/bin/Updater.exe" ] && [ -f "$src/build/bin/publisher.exe" ] && return
    echo "building Updater.exe, publisher.exe and Peekframe.dll of ${commit:0:12} (once, cached in $src; a few minutes)"
    rm -rf "$src" && mkdir -p "$src/src"
    git -C "$TOP" archive "$commit" | tar -x -C "$src/src"
    ln -s "$TOP/third_party" "$src/src/third_party"
    echo "  configuring (log: $WORK/old-configure.log)"
    cmake -S "$src/src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$src/src/cmake/mingw32-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release >"$WORK/old-configure.log" 2>&1 || { echo "  configuring ${commit:0:12} failed: see $WORK/old-configure.log"; return 1; }
    echo "  building (log: $WORK/old-build.log)"
    cmake --build "$src/build" -j "$(nproc)" --target Updater publisher Peekframe >"$WORK/old-build.log" 2>&1 \
        || { echo "  building ${commit:0:12} failed: see $WORK/old-build.log"; return 1; }
}

build_old() {
    build_commit "$OLD_COMMIT" || bench_fail "the older release at ${OLD_COMMIT:0:12} does not build"
}

# The releases of a pair in PAIR/old and PAIR/new, the older from SRC.
PAIR="$WORK"
lay_out_releases() {
    local src="$1"
    rm -rf "$PAIR/old" "$PAIR/new" && mkdir -p "$PAIR/old/programs" "$PAIR/new/programs"
    local f
    for f in Updater.exe publisher.exe Peekframe.dll; do
        cp "$src/build/bin/$f" "$PAIR/old/programs/$f"
        cp "$BUILD/bin/$f" "$PAIR/new/programs/$f"
    done
    cp "$src/src/README.md" "$PAIR/old/README.md"
    cp "$TOP/README.md" "$PAIR/new/README.md"
}

bytes_of() { stat -c %s "$1"; }

# The other tools on the same pairs, file by file.
measure_tools() {
    local f tmp="$PAIR/tools"
    rm -rf "$tmp" && mkdir -p "$tmp/programs"
    NEW_BYTES=0 ZSTD_BYTES=0 XDELTA_BYTES=0 PATCHFROM_BYTES=0 BSDIFF_BYTES=0
    for f in "${FILES[@]}"; do
        local old="$PAIR/old/$f" new="$PAIR/new/$f"
        NEW_BYTES=$((NEW_BYTES + $(bytes_of "$new")))
        zstd -q -19 -f "$new" -o "$tmp/$f.zst"
        xdelta3 -9 -f -e -s "$old" "$new" "$tmp/$f.xd3"
        zstd -q -19 --long=27 -f --patch-from="$old" "$new" -o "$tmp/$f.pzst" 2>/dev/null
        bsdiff "$old" "$new" "$tmp/$f.bsdiff"
        ZSTD_BYTES=$((ZSTD_BYTES + $(bytes_of "$tmp/$f.zst")))
        XDELTA_BYTES=$((XDELTA_BYTES + $(bytes_of "$tmp/$f.xd3")))
        PATCHFROM_BYTES=$((PATCHFROM_BYTES + $(bytes_of "$tmp/$f.pzst")))
        BSDIFF_BYTES=$((BSDIFF_BYTES + $(bytes_of "$tmp/$f.bsdiff")))
    done
}

# The plain server folder: the same, its list without the forms.
plain_server() {
    rm -rf "$WORK/www-plain"
    cp -r "$WORK/www" "$WORK/www-plain"
    rm -rf "$WORK/www-plain/update-forms"
    python3 - "$WORK/www-plain/updatelist.xml" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, 'rb').read()
open(path, 'wb').write(re.sub(rb'  <forms>\r\n.*?  </forms>\r\n', b'', text, flags=re.S))
PY
}

# The files the wizard fetched (the list aside), summed from the updater's log;
# their paths are relative to the server's root, WORK.
fetched_bytes() {
    local install="$1" root="$2"
    tr -d '\r' <"$install/config/updater.log" | sed -n 's#.*GET http://127\.0\.0\.1:[0-9]*/\([^:]*\): status 20[06].*#\1#p' |
        grep -v 'updatelist\.xml$' | while read -r path; do bytes_of "$root/$path"; done | awk '{ s += $1 } END { print s + 0 }'
}

# One wizard run from the older release; prints "SECONDS BYTES". With a
# second argument, that updater runs instead of the build's.
wizard_run() {
    local url="$1" updater="${2:-}" install="$PAIR/install" f line t
    rm -rf "$install"
    make_install "$install" "$url"
    [ -z "$updater" ] || cp "$updater" "$install/Updater.exe"
    mkdir -p "$install/programs"
    for f in "${FILES[@]}"; do cp "$PAIR/old/$f" "$install/$f"; done
    line="$(wine_run "$BUILD/bin/wizard_download_probe.exe" "$(winpath "$install")")" || true
    t="$(sed -n 's/.*seconds=\([0-9.]*\) .*ok=1.*/\1/p' <<<"$line")"
    [ -n "$t" ] || bench_fail "the wizard's download failed: $line (log: $install/config/updater.log)"
    for f in "${FILES[@]}"; do
        cmp -s "$install/update/$f" "$PAIR/new/$f" || bench_fail "the wizard staged $f other than the release's"
    done
    if [ -f "$install/config/updater.log" ]; then echo "$t $(fetched_bytes "$install" "$WORK")"; else echo "$t -"; fi
}

build_old
lay_out_releases "$OLD_SRC"
ensure_session
echo "measuring zstd, xdelta3 and bsdiff on the same pairs"
measure_tools

rm -rf "$WORK/www"
publish_times=()
for run in $(seq "$RUNS"); do
    rm -rf "$WORK/www"
    t0=$(now)
    out="$(wine_run "$BUILD/bin/publisher.exe" "$(winpath "$WORK/new")" 1.1.0 --server-folder "$(winpath "$WORK/www")" \
        --delta-from "$(winpath "$WORK/old")")" || bench_fail "the publisher failed: $out"
    publish_times+=("$(since "$t0")")
done
COPY_BYTES=0
for f in "$WORK"/www/update-forms/*.xz; do COPY_BYTES=$((COPY_BYTES + $(bytes_of "$f"))); done
plain_server
chmod -R a+rX "$WORK/www" "$WORK/www-plain"
start_nginx "$WORK" "$WORK/nginx"

forms_times=() plain_times=()
for run in $(seq "$RUNS"); do
    read -r t OURS_BYTES < <(wizard_run "${NGINX_URL}www/")
    forms_times+=("$t")
    read -r t PLAIN_BYTES < <(wizard_run "${NGINX_URL}www-plain/")
    plain_times+=("$t")
    printf 'run %d: wizard with forms %ss (%s bytes), plain files %ss (%s bytes)\n' "$run" "${forms_times[-1]}" \
        "$OURS_BYTES" "${plain_times[-1]}" "$PLAIN_BYTES"
done
# The witness: the older release's own updater, which knows no forms, on the
# same server folder.
read -r t OLDER_BYTES < <(wizard_run "${NGINX_URL}www/" "$OLD_SRC/build/bin/Updater.exe")
echo "the updater of ${OLD_COMMIT:0:12} on the server folder with forms: staged every file byte for byte ($OLDER_BYTES bytes fetched)"
mp="$(median "${publish_times[@]}")"; mf="$(median "${forms_times[@]}")"; mw="$(median "${plain_times[@]}")"

share() { awk -v a="$1" -v b="$NEW_BYTES" 'BEGIN { printf "%5.1f %%", 100 * a / b }'; }
echo
echo "The update from ${OLD_COMMIT:0:12} to the build: ${FILES[*]}, $NEW_BYTES bytes changed"
printf '  %-44s %10s  %s\n' "form" "bytes" "share of the changed files"
printf '  %-44s %10d  %s\n' "whole files (what the updater fetched before)" "$PLAIN_BYTES" "$(share "$PLAIN_BYTES")"
printf '  %-44s %10d  %s\n' "whole files, zstd -19" "$ZSTD_BYTES" "$(share "$ZSTD_BYTES")"
printf '  %-44s %10d  %s\n' "our compressed copies (xz)" "$COPY_BYTES" "$(share "$COPY_BYTES")"
printf '  %-44s %10d  %s\n' "xdelta3 -9 patches" "$XDELTA_BYTES" "$(share "$XDELTA_BYTES")"
printf '  %-44s %10d  %s\n' "zstd -19 --long --patch-from patches" "$PATCHFROM_BYTES" "$(share "$PATCHFROM_BYTES")"
printf '  %-44s %10d  %s\n' "bsdiff patches" "$BSDIFF_BYTES" "$(share "$BSDIFF_BYTES")"
printf '  %-44s %10d  %s\n' "our update (what the wizard fetched)" "$OURS_BYTES" "$(share "$OURS_BYTES")"
echo
echo "Times, median of $RUNS runs:"
printf '  %-44s %8.3f s  (goal: under 60 s)\n' "publisher with --delta-from" "$mp"
printf '  %-44s %8.3f s\n' "wizard, Next to complete, with the forms" "$mf"
printf '  %-44s %8.3f s  (ratio %s, goal: at most 1)\n' "wizard, Next to complete, plain files" "$mw" "$(ratio "$mf" "$mw")"
echo

summary_row "update forms: bytes fetched (against bsdiff)" "$OURS_BYTES" "bsdiff" "$BSDIFF_BYTES" 0.5 \
    "bytes; $(share "$OURS_BYTES") of the changed files"
summary_row "update forms: compressed copies (against zstd)" "$COPY_BYTES" "zstd -19" "$ZSTD_BYTES" 1 "bytes"
summary_row "update forms: publish the fixture" "$mp" "one minute" 60 1 "seconds"
summary_row "update forms: wizard with forms (against plain)" "$mf" "plain files" "$mw" 1 "seconds, loopback"

# The second, older pair: the same files from a build some 100 commits back,
# one publish and one wizard run.
if [ "$OLDEST_COMMIT" = none ]; then
    exit 0
elif [ "$OLDEST_COMMIT" = missing ]; then
    echo "the second pair's older commit does not exist: its row is left out"
    exit 0
elif ! build_commit "$OLDEST_COMMIT"; then
    echo "the build of ${OLDEST_COMMIT:0:12} failed: the second pair's row is left out"
    exit 0
fi
PAIR="$WORK/older"
mkdir -p "$PAIR" && chmod 755 "$PAIR"
lay_out_releases "$WORK/old-$OLDEST_COMMIT"
echo "measuring zstd, xdelta3 and bsdiff on the second pair (${OLDEST_COMMIT:0:12} to the build)"
measure_tools
echo "publishing the second pair"
rm -rf "$PAIR/www"
t0=$(now)
out="$(wine_run "$BUILD/bin/publisher.exe" "$(winpath "$PAIR/new")" 1.1.0 --server-folder "$(winpath "$PAIR/www")" \
    --delta-from "$(winpath "$PAIR/old")")" || bench_fail "the publisher failed on the second pair: $out"
older_publish="$(since "$t0")"
chmod -R a+rX "$PAIR"
echo "the wizard on the second pair"
read -r t OURS_BYTES < <(wizard_run "${NGINX_URL}older/www/")
echo
echo "The update from ${OLDEST_COMMIT:0:12} to the build: ${FILES[*]}, $NEW_BYTES bytes changed"
printf '  %-44s %10s  %s\n' "form" "bytes" "share of the changed files"
printf '  %-44s %10d  %s\n' "bsdiff patches" "$BSDIFF_BYTES" "$(share "$BSDIFF_BYTES")"
printf '  %-44s %10d  %s  (ratio %s against bsdiff)\n' "our update (what the wizard fetched)" "$OURS_BYTES" \
    "$(share "$OURS_BYTES")" "$(ratio "$OURS_BYTES" "$BSDIFF_BYTES")"
printf '  %-44s %8.3f s  (one run)\n' "publisher with --delta-from" "$older_publish"
summary_row "update forms, older pair: bytes fetched (against bsdiff)" "$OURS_BYTES" "bsdiff" "$BSDIFF_BYTES" 0.5 \
    "bytes; $(share "$OURS_BYTES") of the changed files"
