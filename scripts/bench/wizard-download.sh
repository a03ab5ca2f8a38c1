#!/usr/bin/env bash
# Wizard download benchmark: the updater's wizard downloads a release from
# nginx on loopback (timed by wizard_download_probe from pressing Next on the
# check page to "File progress: complete", progress bars and the fingerprint
# check of every file included), against curl fetching the same files from
# the same server in one call in the same run: over one connection, and for
# the many small files also with "--parallel --parallel-max N", N the
# download's own number of connections; and curl followed by sha1sum of
# what it fetched (the same work as the wizard's).
# The wizard runs twice per run: with the list as the publisher writes it
# (each file's SHA-1 and SHA-256 checked) and with the SHA-256 attributes
# taken out (SHA-1 only), so the second hash's cost is the difference.
# Releases:
#   big           256 MiB in four files
#   small         2,000 files of 16 KiB
#   small-latency the same 2,000 files from the test server, which waits
#                 20 ms before each answer, as a line with that latency would
# The small files come as pieces of the release's pack, in a few range
# requests: a run whose diagnostic log does not show that road fails.
# Prints the median of RUNS runs (default 5) of each and their ratios.
#   scripts/bench/wizard-download.sh      uses $QUILLORA_BUILD_DIR or ./build
#   RELEASES="big" scripts/bench/wizard-download.sh   only some of them
#   QUICK=1 tiny sizes (a check that the benchmark works)
#   QUILLORA_TRACE=1 also prints when the page's file caption and percentage change.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe publisher.exe wizard_download_probe.exe
command -v curl >/dev/null || bench_fail "curl is missing (scripts/setup.sh installs it)"

WORK="$BUILD/bench-wizard-download$QUICK_SUFFIX"
mkdir -p "$WORK"
chmod 755 "$WORK"
ensure_session
# The download's own number of connections, for curl's parallel transfers.
CONNECTIONS="$(download_connections)"
DELAY_MS=20
# Quick: a 1/256 of the big release, 50 small files.
BIG_KIB=$((QUICK == 0 ? 256 * 1024 : 1024))
SMALL_COUNT=$((QUICK == 0 ? 2000 : 50))

# One release: "relative-path size-in-KiB" lines (the latency release is
# the small one).
release_files() {
    case "$1" in
        big) printf '%s\n' "quillora.dat $((BIG_KIB / 2))" "bin/brushes.dll $((BIG_KIB / 4))" \
                 "bin/tool.dll $((BIG_KIB * 3 / 16))" "help/guide.dat $((BIG_KIB / 16))" ;;
        small | small-latency)
            for i in $(seq 0 $((SMALL_COUNT - 1))); do printf 'parts/p%02d/f%04d.dll 16\n' $((i / 100)) "$i"; done ;;
    esac
}
release_title() {
    case "$1" in
        big) echo "$((BIG_KIB / 1024)) MiB in 4 files" ;;
        small) echo "$SMALL_COUNT files of 16 KiB" ;;
        small-latency) echo "$SMALL_COUNT files of 16 KiB, $DELAY_MS ms per request" ;;
    esac
}
# The goals: the largest ratio to curl over one connection, and to curl's
# parallel transfers ("-" for none).
release_goal() {
    case "$1" in
        big) echo 1.5 ;;
        small) echo 2 ;;
        small-latency) echo - ;;
    esac
}
release_parallel_goal() {
    case "$1" in
        small) echo - ;;
        small-latency) echo 0.5 ;;
    esac
}

# Publishes a release into a server folder; a publisher that fails, or
# ends without writing the list (a program killed under Wine ends with 0),
# is named with its exit code, its time and its output.
publish_release() {
    local release="$1" www="$2" out rc=0 t0
    t0=$(now)
    out="$("$BUILD/wine-run.sh" "$BUILD/bin/publisher.exe" "$(winpath "$release")" 1.1.0 --feature "Benchmark" \
        --server-folder "$(winpath "$www")" 2>&1 | tr -d '\r')" || rc=$?
    if [ "$rc" -ne 0 ] || [ ! -f "$www/updatelist.xml" ]; then
        bench_fail "the publisher failed after $(since "$t0") s (exit code $rc$([ -f "$www/updatelist.xml" ] || echo ', no updatelist.xml written')); its output:
${out:-(none)}"
    fi
    echo "published in $(since "$t0") s"
}

bench_release() {
    local name="$1" work="$WORK/${1%-latency}"
    local release="$work/release" www="$work/www" install="$work/install-$1" fetched="$work/curl-$1"
    local files=() f size
    while read -r f size; do files+=("$f"); done < <(release_files "$name")
    mkdir -p "$work"
    # The release, published as the server folder once (kept between runs).
    if [ ! -f "$work/published.pack" ]; then
        rm -rf "$release" "$www"
        echo "making the release: $(release_title "$name")"
        while read -r f size; do
            mkdir -p "$(dirname "$release/$f")"
            head -c "$((size * 1024))" /dev/urandom >"$release/$f"
        done < <(release_files "$name")
        publish_release "$release" "$www"
        cp "$www/updatelist.xml" "$work/list-both.xml"
        sed 's/ sha256="[0-9a-f]*"//' "$work/list-both.xml" >"$work/list-sha1.xml"
        touch "$work/published.pack"
    fi
    chmod -R a+rX "$www"
    # served: the folder the server serves (wizard_run puts the list there).
    local url server served="$www"
    if [ "$name" = small-latency ]; then
        # The test server's folder of this run, every answer delayed.
        served="$BUILD/test-session/www/bench-latency"
        rm -rf "$served" && mkdir -p "$served"
        cp -r "$www/." "$served/"
        printf '{"*": {"delay_ms": %d}}\n' "$DELAY_MS" >"$served/_rules.json"
        on_exit "rm -rf '$served'"
        url="http://127.0.0.1:$(cat "$BUILD/test-session/http-port")/bench-latency/"
        server="the test server"
    else
        start_nginx "$www" "$work/nginx-$name"
        url="$NGINX_URL"
        server="nginx on loopback"
    fi

    rm -rf "$install"
    make_install "$install" "$url"
    # curl takes every URL of the release in one call, so it reuses its connections.
    : >"$work/curl.conf"
    for f in "${files[@]}"; do printf 'url = "%s%s"\noutput = "%s/%s"\n' "$url" "$f" "$fetched" "$f"; done >>"$work/curl.conf"
    local parallel=""
    [ "$name" = big ] || parallel=1

    local curl_times=() parallel_times=() curl_sha_times=() ours_times=() sha1_times=() t0 line t t1
    for run in $(seq "$RUNS"); do
        rm -rf "$fetched"
        t0=$(now)
        curl -sf --create-dirs -K "$work/curl.conf"
        curl_times+=("$(since "$t0")")
        (cd "$fetched" && printf '%s\0' "${files[@]}" | xargs -0 sha1sum >/dev/null)
        curl_sha_times+=("$(since "$t0")")
        if [ -n "$parallel" ]; then
            rm -rf "$fetched"
            t0=$(now)
            curl -sf --no-progress-meter --create-dirs --parallel --parallel-max "$CONNECTIONS" -K "$work/curl.conf"
            parallel_times+=("$(since "$t0")")
        fi

        t1="$(wizard_run "$work/list-sha1.xml")"
        sha1_times+=("$t1")
        t="$(wizard_run "$work/list-both.xml")"
        ours_times+=("$t")
        printf 'run %d: curl %ss%s, curl + sha1sum %ss, wizard %ss (%s), with SHA-1 alone %ss\n' "$run" \
            "${curl_times[-1]}" "${parallel:+, curl --parallel ${parallel_times[-1]}s}" "${curl_sha_times[-1]}" "$t" \
            "$(sed 's/.*\(file=[^ ]* total=[^ ]*\).*/\1/' "$work/probe.line")" "$t1"
        [ ! -s "$work/pack.line" ] || echo "  $(cat "$work/pack.line")"
    done
    rm -rf "$fetched" "$install"

    local mc ms mo m1 mp
    mc="$(median "${curl_times[@]}")"; ms="$(median "${curl_sha_times[@]}")"; mo="$(median "${ours_times[@]}")"
    m1="$(median "${sha1_times[@]}")"
    echo
    echo "$(release_title "$name") from $server, median of $RUNS runs:"
    printf '  curl (to files, one call, one connection) %7.3f s\n' "$mc"
    if [ -n "$parallel" ]; then
        mp="$(median "${parallel_times[@]}")"
        printf '  curl --parallel --parallel-max %d         %7.3f s\n' "$CONNECTIONS" "$mp"
    fi
    printf '  curl, then sha1sum of the files           %7.3f s\n' "$ms"
    printf '  wizard download page (bars, SHA-1, SHA-256) %5.3f s\n' "$mo"
    printf '  the same with SHA-1 alone                 %7.3f s\n' "$m1"
    printf '  the second hash (SHA-256) costs           %7.3f s\n' "$(awk -v a="$mo" -v b="$m1" 'BEGIN { print a - b }')"
    echo "  time ratios: wizard / curl $(ratio "$mo" "$mc"), wizard / (curl + sha1sum) $(ratio "$mo" "$ms")${parallel:+, wizard / curl --parallel $(ratio "$mo" "$mp")}"
    echo
    summary_row "wizard download, $(release_title "$name")" "$mo" "curl" "$mc" "$(release_goal "$name")" \
        "against curl + sha1sum of the files: $(ratio "$mo" "$ms")"
    [ -z "$parallel" ] || summary_row "wizard download, $(release_title "$name")" "$mo" "curl --par. $CONNECTIONS" "$mp" \
        "$(release_parallel_goal "$name")" "curl --parallel --parallel-max $CONNECTIONS"
}

# One wizard download with this list served; prints its seconds and keeps
# the probe's line in $work/probe.line.
wizard_run() {
    local list="$1" line t
    cp "$list" "$served/updatelist.xml"
    rm -rf "$install/update"
    rm -f "$install/config/updater.log"
    reset_settings "$install" "$url"
    line="$(wine_run "$BUILD/bin/wizard_download_probe.exe" "$(winpath "$install")")" || true
    [ -z "${QUILLORA_TRACE:-}" ] || grep -v 'seconds=' <<<"$line" >&2 || true
    line="$(grep 'seconds=' <<<"$line" || true)"
    t="$(sed -n 's/.*seconds=\([0-9.]*\) .*ok=1.*/\1/p' <<<"$line")"
    [ -n "$t" ] || bench_fail "the wizard's download failed: $line"
    # The finish page keeps its record of the staged files in update\update.
    diff -rq -x update "$install/update" "$release" >/dev/null || bench_fail "the wizard staged files that differ from the release"
    echo "$line" >"$work/probe.line"
    # The pack road's own line in the diagnostic log (UTF-16 or UTF-8).
    tr -d '\000\r' <"$install/config/updater.log" 2>/dev/null | grep -a 'download: pack: [0-9]' | head -1 >"$work/pack.line" || true
    [ "$name" = big ] || [ -s "$work/pack.line" ] || bench_fail "the wizard fetched the small files without the pack"
    echo "$t"
}

for name in ${RELEASES:-big small small-latency}; do bench_release "$name"; done
