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
# update from the same server folder as a witness.
#   scripts/bench/update-forms.sh                 uses $QUILLORA_BUILD_DIR or ./build
#   OLD_COMMIT=abc123 scripts/bench/update-forms.sh   the older build's commit
#                                                   (default: 36 commits back)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe publisher.exe Peekframe.dll wizard_download_probe.exe
for tool in zstd xdelta3 bsdiff; do
    command -v "$tool" >/dev/null || bench_fail "$tool is missing: scripts/setup.sh installs it"
done

WORK="$BUILD/bench-update-forms"
OLD_COMMIT="$(git -C "$TOP" rev-parse "${OLD_COMMIT:-HEAD~36}")" || bench_fail "no such commit: ${OLD_COMMIT:-HEAD~36}"
OLD_SRC="$WORK/old-$OLD_COMMIT"
# The programs lie in a folder of the release, so that the updater running
# the benchmark (the build's) is not among them.
FILES=(programs/Updater.exe programs/publisher.exe programs/Peekframe.dll README.md)
mkdir -p "$WORK"
chmod 755 "$WORK"

# The older build, made once per commit from an export of that commit.
build_old() {
    [ -f "$OLD_SRC/build/bin/Peekframe.dll" ] && return
    echo "building the older release at ${OLD_COMMIT:0:12} (once; a few minutes)"
    rm -rf "$OLD_SRC" && mkdir -p "$OLD_SRC/src"
    git -C "$TOP" archive "$OLD_COMMIT" | tar -x -C "$OLD_SRC/src"
    ln -s "$TOP/third_party" "$OLD_SRC/src/third_party"
    cmake -S "$OLD_SRC/src" -B "$OLD_SRC/build" -DCMAKE_TOOLCHAIN_FILE="$OLD_SRC/src/cmake/mingw32-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release >"$WORK/old-configure.log" 2>&1 || bench_fail "configuring the older build: see $WORK/old-configure.log"
    cmake --build "$OLD_SRC/build" -j "$(nproc)" --target Updater publisher Peekframe >"$WORK/old-build.log" 2>&1 \
        || bench_fail "building the older release: see $WORK/old-build.log"
}

lay_out_releases() {
    rm -rf "$WORK/old" "$WORK/new" && mkdir -p "$WORK/old/programs" "$WORK/new/programs"
    local f
    for f in Updater.exe publisher.exe Peekframe.dll; do
        cp "$OLD_SRC/build/bin/$f" "$WORK/old/programs/$f"
        cp "$BUILD/bin/$f" "$WORK/new/programs/$f"
    done
    cp "$OLD_SRC/src/README.md" "$WORK/old/README.md"
    cp "$TOP/README.md" "$WORK/new/README.md"
}

bytes_of() { stat -c %s "$1"; }

# The other tools on the same pairs, file by file.
measure_tools() {
    local f tmp="$WORK/tools"
    rm -rf "$tmp" && mkdir -p "$tmp/programs"
    NEW_BYTES=0 ZSTD_BYTES=0 XDELTA_BYTES=0 PATCHFROM_BYTES=0 BSDIFF_BYTES=0
    for f in "${FILES[@]}"; do
        local old="$WORK/old/$f" new="$WORK/new/$f"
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

# The files the wizard fetched (the list aside), summed from the updater's log.
fetched_bytes() {
    local install="$1" root="$2"
    tr -d '\r' <"$install/config/updater.log" | sed -n 's#.*GET http://127\.0\.0\.1:[0-9]*/\([^:]*\): status 20[06].*#\1#p' |
        grep -v 'updatelist\.xml$' | while read -r path; do bytes_of "$root/$path"; done | awk '{ s += $1 } END { print s + 0 }'
}

# One wizard run from the older release; prints "SECONDS BYTES". With a
# second argument, that updater runs instead of the build's.
wizard_run() {
    local url="$1" updater="${2:-}" install="$WORK/install" f line t
    rm -rf "$install"
    make_install "$install" "$url"
    [ -z "$updater" ] || cp "$updater" "$install/Updater.exe"
    mkdir -p "$install/programs"
    for f in "${FILES[@]}"; do cp "$WORK/old/$f" "$install/$f"; done
    line="$(wine_run "$BUILD/bin/wizard_download_probe.exe" "$(winpath "$install")")" || true
    t="$(sed -n 's/.*seconds=\([0-9.]*\) .*ok=1.*/\1/p' <<<"$line")"
    [ -n "$t" ] || bench_fail "the wizard's download failed: $line (log: $install/config/updater.log)"
    for f in "${FILES[@]}"; do
        cmp -s "$install/update/$f" "$WORK/new/$f" || bench_fail "the wizard staged $f other than the release's"
    done
    if [ -f "$install/config/updater.log" ]; then echo "$t $(fetched_bytes "$install" "$WORK")"; else echo "$t -"; fi
}

build_old
lay_out_releases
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

summary_row "update forms: bytes fetched (against bsdiff)" "$OURS_BYTES" "bsdiff" "$BSDIFF_BYTES" 1 \
    "bytes; $(share "$OURS_BYTES") of the changed files"
summary_row "update forms: compressed copies (against zstd)" "$COPY_BYTES" "zstd -19" "$ZSTD_BYTES" 1 "bytes"
summary_row "update forms: publish the fixture" "$mp" "one minute" 60 1 "seconds"
summary_row "update forms: wizard with forms (against plain)" "$mf" "plain files" "$mw" 1 "seconds, loopback"
