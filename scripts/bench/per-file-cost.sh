#!/usr/bin/env bash
# Per-file cost of the download: the download run over COUNT files of 16 KiB
# (default 2,000) from nginx on loopback, one connection and then several,
# beside WinINet alone fetching the same files over one connection, and each
# of the run's own steps (log line, file, rename, folder checks, stop watch,
# buffers, fingerprint) timed on its own. Microseconds per file, the median
# of RUNS runs (default 3). CONNECTIONS defaults to the download's own.
#   scripts/bench/per-file-cost.sh           uses $QUILLORA_BUILD_DIR or ./build
#   COUNT=200 CONNECTIONS=4 scripts/bench/per-file-cost.sh
set -euo pipefail
export RUNS="${RUNS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built per_file_cost_probe.exe
COUNT="${COUNT:-$([ "$QUICK" = 0 ] && echo 2000 || echo 50)}"
CONNECTIONS="${CONNECTIONS:-$(download_connections)}"

WORK="$BUILD/bench-per-file-cost$QUICK_SUFFIX"
www="$WORK/www"
mkdir -p "$WORK"
chmod 755 "$WORK"
ensure_session
if [ "$(cat "$WORK/count" 2>/dev/null)" != "$COUNT" ]; then
    echo "making $COUNT files of 16 KiB"
    rm -rf "$www"
    for i in $(seq 0 $((COUNT - 1))); do
        f="$(printf 'parts/p%02d/f%04d.dll' $((i / 100)) "$i")"
        mkdir -p "$(dirname "$www/$f")"
        head -c 16384 /dev/urandom >"$www/$f"
    done
    (cd "$www" && find parts -type f | sort | xargs sha1sum) >"$WORK/list.txt"
    echo "$COUNT" >"$WORK/count"
fi
chmod -R a+rX "$www"
start_nginx "$www" "$WORK/nginx"

declare -A steps
order=()
for connections in 1 "$CONNECTIONS"; do
    for run in $(seq "$RUNS"); do
        out="$(wine_run "$BUILD/bin/per_file_cost_probe.exe" "$NGINX_URL" "$(winpath "$WORK/list.txt")" \
            "$(winpath "$WORK")" "$connections")" || bench_fail "the probe failed: $out"
        while read -r step us; do
            case "$step" in
                run | wininet-at-once) key="$step, $connections connection(s)" ;;
                *) [ "$connections" = 1 ] || continue; key="$step" ;;
            esac
            [ -n "${steps[$key]+x}" ] || order+=("$key")
            steps[$key]="${steps[$key]:-} $us"
        done < <(sed -n 's/^step=\([^ ]*\) us=\([0-9]*\)$/\1 \2/p' <<<"$out")
    done
done
echo "Microseconds per file, $COUNT files of 16 KiB, median of $RUNS runs:"
for key in "${order[@]}"; do
    # shellcheck disable=SC2086
    printf '  %-36s %7s\n' "$key" "$(median ${steps[$key]})"
done
# In the side-by-side table: milliseconds per file.
ms() { median ${steps[$1]} | awk '{ printf "%.3f", $1 / 1000 }'; }
summary_row "per small file, download run, 1 connection (ms)" "$(ms "run, 1 connection(s)")" "WinINet alone" \
    "$(ms wininet)" - "CHttpDownloader alone $(ms downloader) ms"
summary_row "per small file, download run, $CONNECTIONS connections (ms)" "$(ms "run, $CONNECTIONS connection(s)")" \
    "WinINet, $CONNECTIONS thr." "$(ms "wininet-at-once, $CONNECTIONS connection(s)")" - "WinINet on $CONNECTIONS threads at once"
