#!/usr/bin/env bash
# Scale benchmark of the silent check: an install folder of 10,000 files
# (1 GiB in all, 100 folders of 100 files) at 1.0.0 and an update list of
# 1.1.0 naming all of them (written by publisher.exe from the release), 10
# installed files changed since, spread through the folders; nginx on
# loopback serves the list. Times the whole "Updater.exe /check" (Wine
# start-up, list download, load, answer) with that newer list, and again
# with the installed version at 1.1.0 so that the list is not newer, against
# sha1sum of the same 10,000 installed files, RUNS runs each (default 5),
# medians and ratios; and the updater's peak memory (VmHWM of its Wine
# process), beside the same check over 10,000 files of an eighth of the size.
#   scripts/bench/check-scale.sh      uses $QUILLORA_BUILD_DIR or ./build
#   FILES=N TOTAL_MIB=M CHANGED=C change the shape (defaults 10000, 1024, 10)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built Updater.exe publisher.exe
# Quick: 200 files of 8 MiB in all.
NFILES="${FILES:-$([ "$QUICK" = 0 ] && echo 10000 || echo 200)}"
TOTAL_MIB="${TOTAL_MIB:-$([ "$QUICK" = 0 ] && echo 1024 || echo 8)}"
NCHANGED="${CHANGED:-10}"
WORK="$BUILD/bench-check-scale$QUICK_SUFFIX"
mkdir -p "$WORK"
chmod 755 "$WORK"
ensure_session

# make_shape NAME MIB: a release of NFILES files of MIB MiB in all, its list,
# and an install folder of it with NCHANGED files changed (kept between runs).
make_shape() {
    local name="$1" mib="$2" dir="$WORK/$1"
    if [ ! -f "$dir/ready" ] || [ "$(cat "$dir/ready")" != "$NFILES $mib $NCHANGED" ]; then
        echo "making $NFILES files of $mib MiB in all ($name)"
        rm -rf "$dir" && mkdir -p "$dir/release" "$dir/www"
        local each=$(((mib * 1024 * 1024) / NFILES)) i
        head -c "$((each * NFILES))" /dev/urandom | (cd "$dir/release" && split -b "$each" -a 5 -d - f)
        for ((i = 0; i < (NFILES + 99) / 100; i++)); do mkdir -p "$dir/release/folder$i"; done
        (cd "$dir/release" && ls f????? | awk '{ printf "%s folder%d/%s.bin\n", $1, (NR - 1) / 100, $1 }' |
            while read -r from to; do mv "$from" "$to"; done)
        local out
        out="$(wine_run "$BUILD/bin/publisher.exe" "$(winpath "$dir/release")" 1.1.0 --feature "Scale" \
            --list "$(winpath "$dir/www/updatelist.xml")")" || bench_fail "publisher failed: $out"
        rm -rf "$dir/install" && cp -r "$dir/release" "$dir/install"
        (cd "$dir/install" && find . -type f -name '*.bin' | sort | awk -v n="$NFILES" -v c="$NCHANGED" \
            'NR % int(n / c) == int(n / c / 2)' | head -n "$NCHANGED" | while read -r f; do printf 'changed' | dd of="$f" conv=notrunc status=none; done)
        (cd "$dir/install" && find . -type f -name '*.bin' | sort) >"$dir/files.txt"
        echo "$NFILES $mib $NCHANGED" >"$dir/ready"
    fi
    chmod -R a+rX "$dir/www"
}

# check_once DIR: runs "/check" once; prints "SECONDS EXITCODE PEAK-KIB".
check_once() {
    rm -rf "$1/install/update"
    run_with_peak "$1/install" /check
}

make_shape big "$TOTAL_MIB"
make_shape small "$((TOTAL_MIB / 8))"
for shape in big small; do
    rm -f "$WORK/$shape/install/config/update.ini"
    make_install "$WORK/$shape/install" "NGINX"
done
start_nginx "$WORK/big/www" "$WORK/nginx-big"
reset_settings "$WORK/big/install" "$NGINX_URL"
url_big="$NGINX_URL"
start_nginx "$WORK/small/www" "$WORK/nginx-small"
reset_settings "$WORK/small/install" "$NGINX_URL"

# The installed version: 1.0.0 (the list is newer) or 1.1.0 (it is not).
set_installed_version() {
    printf '[Settings]\r\nUpdateURL=%s\r\nversion=%s\r\n' "$url_big" "$1" >"$WORK/big/install/config/update.ini"
}

check_times=(); old_times=(); sha_times=(); peaks=()
for run in $(seq "$RUNS"); do
    t0=$(now)
    (cd "$WORK/big/install" && xargs -a "$WORK/big/files.txt" -d '\n' sha1sum >/dev/null)
    sha_times+=("$(since "$t0")")
    set_installed_version 1.0.0
    read -r t rc peak < <(check_once "$WORK/big")
    [ "$rc" = 1 ] || echo "  (the check answered $rc, not 1: it ran past its 10 s limit or failed)"
    check_times+=("$t"); peaks+=("$peak")
    set_installed_version 1.1.0
    read -r t_old rc_old _ < <(check_once "$WORK/big")
    [ "$rc_old" = 0 ] || echo "  (the check of a list that is not newer answered $rc_old, not 0)"
    old_times+=("$t_old")
    printf 'run %d: sha1sum %ss, /check %ss (exit %s, peak %s KiB), /check of a list not newer %ss (exit %s)\n' \
        "$run" "${sha_times[-1]}" "$t" "$rc" "$peak" "$t_old" "$rc_old"
done
set_installed_version 1.0.0
read -r t_small rc_small peak_small < <(check_once "$WORK/small")
[ "$rc_small" = 1 ] || echo "  (the check of the smaller files answered $rc_small, not 1: it ran past its 10 s limit or failed)"
list_kib=$(( $(stat -c %s "$WORK/big/www/updatelist.xml") / 1024 ))

ms="$(median "${sha_times[@]}")"; mc="$(median "${check_times[@]}")"; mo="$(median "${old_times[@]}")"
mp="$(median "${peaks[@]}")"
echo
echo "$NFILES installed files, $TOTAL_MIB MiB, $NCHANGED changed; list of $list_kib KiB; median of $RUNS runs:"
printf '  sha1sum of the installed files          %7.3f s\n' "$ms"
printf '  /check, newer list, %3d files changed   %7.3f s   ratio %s\n' "$NCHANGED" "$mc" "$(ratio "$mc" "$ms")"
printf '  /check, list not newer                  %7.3f s   ratio %s\n' "$mo" "$(ratio "$mo" "$ms")"
printf '  peak memory of the check: %s KiB with %s MiB installed, %s KiB with %s MiB\n' \
    "$mp" "$TOTAL_MIB" "$peak_small" "$((TOTAL_MIB / 8))"
summary_row "/check, $NFILES files of $TOTAL_MIB MiB, $NCHANGED changed" "$mc" "sha1sum" "$ms" 0.2 \
    "peak $((mp / 1024)) MiB; $((peak_small / 1024)) MiB at 1/8 the size"
summary_row "/check, $NFILES files of $TOTAL_MIB MiB, list not newer" "$mo" "sha1sum" "$ms" 0.2
