#!/usr/bin/env bash
# Wizard download benchmark: the updater's wizard downloads a 256 MiB update
# of four files from nginx on loopback (timed by wizard_download_probe from
# pressing Next on the check page to "File progress: complete", progress
# bars and the fingerprint check of every file included), against curl
# fetching the same files from the same server in the same run, and curl
# followed by sha1sum of what it fetched (the same work as the wizard's).
# Prints the median of RUNS runs (default 5) of each and their ratios.
#   scripts/bench/wizard-download.sh      uses $QUILLORA_BUILD_DIR or ./build
#   QUILLORA_TRACE=1 also prints when the page's file caption and percentage change.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe publisher.exe wizard_download_probe.exe
command -v curl >/dev/null || bench_fail "curl is missing (scripts/setup.sh installs it)"

WORK="$BUILD/bench-wizard-download"
FILES=(quillora.dat bin/brushes.dll bin/tool.dll help/guide.dat)
SIZES_MIB=(128 64 48 16)
mkdir -p "$WORK"
chmod 755 "$WORK"
ensure_session

# The release, published as the server folder once (kept between runs).
release="$WORK/release" www="$WORK/www"
if [ ! -f "$WORK/published" ]; then
    rm -rf "$release" "$www"
    for i in "${!FILES[@]}"; do
        mkdir -p "$(dirname "$release/${FILES[$i]}")"
        head -c "$((SIZES_MIB[$i] * 1024 * 1024))" /dev/urandom >"$release/${FILES[$i]}"
    done
    out="$(wine_run "$BUILD/bin/publisher.exe" "$(winpath "$release")" 1.1.0 --feature "Benchmark" \
        --server-folder "$(winpath "$www")")" || bench_fail "publisher failed: $out"
    touch "$WORK/published"
fi
chmod -R a+rX "$www"
start_nginx "$www" "$WORK/nginx"

install="$WORK/install" fetched="$WORK/curl"
rm -rf "$install"
make_install "$install" "$NGINX_URL"
urls=() outs=()
for f in "${FILES[@]}"; do urls+=("$NGINX_URL$f"); outs+=(-o "$fetched/$f"); done

curl_times=(); curl_sha_times=(); ours_times=()
for run in $(seq "$RUNS"); do
    rm -rf "$fetched"; mkdir -p "$fetched/bin" "$fetched/help"
    args=(); for i in "${!FILES[@]}"; do args+=("${urls[$i]}" -o "$fetched/${FILES[$i]}"); done
    t0=$(now)
    curl -sf "${args[@]}"
    curl_times+=("$(since "$t0")")
    (cd "$fetched" && sha1sum "${FILES[@]}" >/dev/null)
    curl_sha_times+=("$(since "$t0")")

    rm -rf "$install/update"
    reset_settings "$install" "$NGINX_URL"
    line="$(wine_run "$BUILD/bin/wizard_download_probe.exe" "$(winpath "$install")")" || true
    [ -z "${QUILLORA_TRACE:-}" ] || grep -v 'seconds=' <<<"$line" || true
    line="$(grep 'seconds=' <<<"$line" || true)"
    t="$(sed -n 's/.*seconds=\([0-9.]*\) .*ok=1.*/\1/p' <<<"$line")"
    [ -n "$t" ] || bench_fail "the wizard's download failed: $line"
    for f in "${FILES[@]}"; do
        cmp -s "$install/update/$f" "$release/$f" || bench_fail "the wizard staged a wrong $f"
    done
    ours_times+=("$t")
    printf 'run %d: curl %ss, curl + sha1sum %ss, wizard %ss (%s)\n' "$run" "${curl_times[-1]}" \
        "${curl_sha_times[-1]}" "$t" "$(sed 's/.*\(file=[^ ]* total=[^ ]*\).*/\1/' <<<"$line")"
done
rm -rf "$fetched" "$install/update"

mc="$(median "${curl_times[@]}")"; ms="$(median "${curl_sha_times[@]}")"; mo="$(median "${ours_times[@]}")"
total=0; for s in "${SIZES_MIB[@]}"; do total=$((total + s)); done
echo
echo "$total MiB in ${#FILES[@]} files from nginx on loopback, median of $RUNS runs:"
printf '  curl (to files, one connection)          %7.3f s\n' "$mc"
printf '  curl, then sha1sum of the files          %7.3f s\n' "$ms"
printf '  wizard download page (bars, fingerprint) %7.3f s\n' "$mo"
echo "  time ratios: wizard / curl $(ratio "$mo" "$mc"), wizard / (curl + sha1sum) $(ratio "$mo" "$ms")"
summary_row "wizard download, $total MiB in ${#FILES[@]} files" "$mo" "curl" "$mc" 1.2 \
    "against curl + sha1sum of the files: $(ratio "$mo" "$ms")"
