#!/usr/bin/env bash
# Wizard download benchmark: the updater's wizard downloads a release from
# nginx on loopback (timed by wizard_download_probe from pressing Next on the
# check page to "File progress: complete", progress bars and the fingerprint
# check of every file included), against curl fetching the same files from
# the same server in one call (one connection) in the same run, and curl
# followed by sha1sum of what it fetched (the same work as the wizard's).
# The wizard runs twice per run: with the list as the publisher writes it
# (each file's SHA-1 and SHA-256 checked) and with the SHA-256 attributes
# taken out (SHA-1 only), so the second hash's cost is the difference.
# Two releases: 256 MiB in four files, and 2,000 files of 16 KiB.
# Prints the median of RUNS runs (default 5) of each and their ratios.
#   scripts/bench/wizard-download.sh      uses $QUILLORA_BUILD_DIR or ./build
#   RELEASES="big" scripts/bench/wizard-download.sh   only one of them
#   QUILLORA_TRACE=1 also prints when the page's file caption and percentage change.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe publisher.exe wizard_download_probe.exe
command -v curl >/dev/null || bench_fail "curl is missing (scripts/setup.sh installs it)"

WORK="$BUILD/bench-wizard-download"
mkdir -p "$WORK"
chmod 755 "$WORK"
ensure_session

# One release: its folder name, then "relative-path size-in-KiB" lines.
release_files() {
    case "$1" in
        big) printf '%s\n' "quillora.dat $((128 * 1024))" "bin/brushes.dll $((64 * 1024))" \
                 "bin/tool.dll $((48 * 1024))" "help/guide.dat $((16 * 1024))" ;;
        small) for i in $(seq 0 1999); do printf 'parts/p%02d/f%04d.dll 16\n' $((i / 100)) "$i"; done ;;
    esac
}
release_title() {
    case "$1" in
        big) echo "256 MiB in 4 files" ;;
        small) echo "2,000 files of 16 KiB" ;;
    esac
}
release_goal() {
    case "$1" in
        big) echo 1.2 ;;
        small) echo 2 ;;
    esac
}

bench_release() {
    local name="$1" work="$WORK/$1"
    local release="$work/release" www="$work/www" install="$work/install" fetched="$work/curl"
    local files=() f size
    while read -r f size; do files+=("$f"); done < <(release_files "$name")
    mkdir -p "$work"
    # The release, published as the server folder once (kept between runs).
    if [ ! -f "$work/published.sha256" ]; then
        rm -rf "$release" "$www"
        echo "making the release: $(release_title "$name")"
        while read -r f size; do
            mkdir -p "$(dirname "$release/$f")"
            head -c "$((size * 1024))" /dev/urandom >"$release/$f"
        done < <(release_files "$name")
        out="$(wine_run "$BUILD/bin/publisher.exe" "$(winpath "$release")" 1.1.0 --feature "Benchmark" \
            --server-folder "$(winpath "$www")")" || bench_fail "publisher failed: $out"
        cp "$www/updatelist.xml" "$work/list-both.xml"
        sed 's/ sha256="[0-9a-f]*"//' "$work/list-both.xml" >"$work/list-sha1.xml"
        touch "$work/published.sha256"
    fi
    chmod -R a+rX "$www"
    start_nginx "$www" "$work/nginx"

    rm -rf "$install"
    make_install "$install" "$NGINX_URL"
    # curl takes every URL of the release in one call, so it reuses its connection.
    : >"$work/curl.conf"
    for f in "${files[@]}"; do printf 'url = "%s%s"\noutput = "%s/%s"\n' "$NGINX_URL" "$f" "$fetched" "$f"; done >>"$work/curl.conf"

    local curl_times=() curl_sha_times=() ours_times=() sha1_times=() t0 line t t1
    for run in $(seq "$RUNS"); do
        rm -rf "$fetched"
        t0=$(now)
        curl -sf --create-dirs -K "$work/curl.conf"
        curl_times+=("$(since "$t0")")
        (cd "$fetched" && printf '%s\0' "${files[@]}" | xargs -0 sha1sum >/dev/null)
        curl_sha_times+=("$(since "$t0")")

        t1="$(wizard_run "$work/list-sha1.xml")"
        sha1_times+=("$t1")
        t="$(wizard_run "$work/list-both.xml")"
        ours_times+=("$t")
        printf 'run %d: curl %ss, curl + sha1sum %ss, wizard %ss (%s), with SHA-1 alone %ss\n' "$run" "${curl_times[-1]}" \
            "${curl_sha_times[-1]}" "$t" "$(sed 's/.*\(file=[^ ]* total=[^ ]*\).*/\1/' "$work/probe.line")" "$t1"
    done
    rm -rf "$fetched" "$install/update"

    local mc ms mo m1
    mc="$(median "${curl_times[@]}")"; ms="$(median "${curl_sha_times[@]}")"; mo="$(median "${ours_times[@]}")"
    m1="$(median "${sha1_times[@]}")"
    echo
    echo "$(release_title "$name") from nginx on loopback, median of $RUNS runs:"
    printf '  curl (to files, one call, one connection) %7.3f s\n' "$mc"
    printf '  curl, then sha1sum of the files           %7.3f s\n' "$ms"
    printf '  wizard download page (bars, SHA-1, SHA-256) %5.3f s\n' "$mo"
    printf '  the same with SHA-1 alone                 %7.3f s\n' "$m1"
    printf '  the second hash (SHA-256) costs           %7.3f s\n' "$(awk -v a="$mo" -v b="$m1" 'BEGIN { print a - b }')"
    echo "  time ratios: wizard / curl $(ratio "$mo" "$mc"), wizard / (curl + sha1sum) $(ratio "$mo" "$ms")"
    echo
    summary_row "wizard download, $(release_title "$name")" "$mo" "curl" "$mc" "$(release_goal "$name")" \
        "against curl + sha1sum of the files: $(ratio "$mo" "$ms")"
}

# One wizard download with this list served; prints its seconds and keeps
# the probe's line in $work/probe.line.
wizard_run() {
    local list="$1" line t
    cp "$list" "$www/updatelist.xml"
    rm -rf "$install/update"
    reset_settings "$install" "$NGINX_URL"
    line="$(wine_run "$BUILD/bin/wizard_download_probe.exe" "$(winpath "$install")")" || true
    [ -z "${QUILLORA_TRACE:-}" ] || grep -v 'seconds=' <<<"$line" >&2 || true
    line="$(grep 'seconds=' <<<"$line" || true)"
    t="$(sed -n 's/.*seconds=\([0-9.]*\) .*ok=1.*/\1/p' <<<"$line")"
    [ -n "$t" ] || bench_fail "the wizard's download failed: $line"
    # The finish page keeps its record of the staged files in update\update.
    diff -rq -x update "$install/update" "$release" >/dev/null || bench_fail "the wizard staged files that differ from the release"
    echo "$line" >"$work/probe.line"
    echo "$t"
}

for name in ${RELEASES:-big small}; do bench_release "$name"; done
