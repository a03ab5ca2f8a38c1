#!/usr/bin/env bash
# The main job, all on this machine: builds everything, lays out a throw-away
# install folder of Quillora 1.0.0, publishes a 1.1.0 release onto a loopback
# HTTP server, signed with a key made at set-up, checks for it, runs the
# update wizard, installs the update while Quillora exits, shows what
# changed, and writes the thumbnails of a document through both builds
# (32-bit and 64-bit) of the shell extension.
#
# The wizard opens on your display when there is one (you click through it);
# without one it runs under a private Xvfb and is driven page by page, with a
# screenshot of each page. QUILLORA_DEMO_XVFB=1 chooses Xvfb even with a
# display. QUILLORA_BUILD_DIR chooses the build folder (default: build).
set -eEuo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

DEMO="$BUILD/demo"
INSTALL="$DEMO/Quillora"
ALL_USERS="$DEMO/Quillora for all users"
RELEASE="$DEMO/release-1.1.0"
RELEASE_OLD="$DEMO/release-1.0.0"
WWW="$DEMO/www"
SERVED="$WWW/update/en"
SHOTS="$DEMO/screenshots"
LOGS="$DEMO/logs"
THUMB="$DEMO/thumbnail"
KEYS="$DEMO/keys"
KEY="$KEYS/release-key.pem"
SHELLEX_KEY='HKCR\.qlx\shellex'
CLASS_KEY='HKCR\CLSID\{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}'
STEPS=10

STEP="0 (starting)"
XVFB_PID=""
SERVER_PID=""
OTHER_PIDS=()
WINE_STARTED=0
WINE64_STARTED=0
REGISTERED64=""
SERVICE_REGISTERED=0
POLICY_KEY='HKLM\Software\Policies\Quillora\Updater'
USER_DISPLAY=0
STARTED_AT=$SECONDS

say() { printf '    %s\n' "$@"; }
indent() { sed 's/\r$//; s/^/    /' "$@"; }
list() { sed 's/\r$//; s/^/        /' "$@"; }
begin() { STEP="$1 ($2)"; printf '\n==> Step %s of %s: %s\n' "$1" "$STEPS" "$2"; }
die() {
    trap - ERR
    printf '\nFAILED at step %s\nWhy: %s\n' "$STEP" "$1" >&2
    [ $# -gt 1 ] && printf 'What to do: %s\n' "$2" >&2
    exit 1
}
trap 'die "the command \"$BASH_COMMAND\" failed (line $LINENO)" "read the messages above; the logs are in $LOGS"' ERR

# A Unix path as Wine's drive Z: shows it.
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

# run_wine SECONDS LOG FOLDER PROGRAM ARGS...: runs a Windows program to its
# end in FOLDER, its output in LOG (a Wine daemon must never inherit our
# output pipe), and gives its exit code; 124 when it had to be stopped.
run_wine() {
    local seconds="$1" log="$2" folder="$3"; shift 3
    local rc=0
    (cd "$folder" && exec timeout "$seconds" wine "$@" </dev/null >"$log" 2>&1) || rc=$?
    return "$rc"
}

# run_wine64: run_wine in the 64-bit prefix, where the two builds of
# Peekframe meet.
run_wine64() { with_wine_env "$BUILD" 64 run_wine "$@"; }
build_dir() { [ "$1" = 64 ] && echo x64 || echo x86; }
regsvr32_of() { [ "$1" = 64 ] && echo 'C:\windows\system32\regsvr32.exe' || echo 'C:\windows\syswow64\regsvr32.exe'; }

setting() { tr -d '\r' < "$INSTALL/config/update.ini" | sed -n "s/^$1=//p"; }

# "path sha1" of every file below a folder, sorted.
snapshot() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do printf '%s %s\n' "$f" "$(sha1sum < "$f" | cut -c1-40)"; done); }

wait_for() {   # wait_for TENTHS COMMAND...: true once the command succeeds
    local n="$1"; shift
    for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
    "$@"
}
count_lines() { local n; n="$(grep -c "$1" "$2" 2>/dev/null)" || true; echo "${n:-0}"; }
has_lines() { [ "$(count_lines "$1" "$2")" -ge "$3" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
convert_shots() {
    local bmp
    for bmp in "$SHOTS"/*.bmp; do
        [ -e "$bmp" ] || continue
        convert "$bmp" "${bmp%.bmp}.png" || die "ImageMagick could not convert $bmp" "check that imagemagick is installed"
        rm -f "$bmp"
    done
}

cleanup() {
    local rc=$?
    trap - ERR
    set +e
    local bits
    for bits in $REGISTERED64; do
        (cd "$THUMB/$(build_dir "$bits")" && with_wine_env "$BUILD" 64 timeout 30 wine "$(regsvr32_of "$bits")" /u /s Peekframe.dll </dev/null >/dev/null 2>&1)
    done
    if [ "$SERVICE_REGISTERED" -eq 1 ]; then
        (cd "$ALL_USERS" && timeout 30 wine Updater.exe /unregister-service </dev/null >/dev/null 2>&1)
        timeout 30 wine reg delete "$POLICY_KEY" /v ListKey /f </dev/null >/dev/null 2>&1
    fi
    local pid
    for pid in "${OTHER_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    if [ "$WINE_STARTED" -eq 1 ]; then
        wineserver -k </dev/null >/dev/null 2>&1
    fi
    if [ "$WINE64_STARTED" -eq 1 ]; then
        with_wine_env "$BUILD" 64 wineserver -k </dev/null >/dev/null 2>&1
    fi
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    for pid in "${OTHER_PIDS[@]}" $SERVER_PID $XVFB_PID; do
        wait_for 30 ended "$pid" || kill -9 "$pid" 2>/dev/null
    done
    if [ "$rc" -ne 0 ]; then
        printf '(everything the demo started has been stopped; its files stay in %s)\n' "$DEMO" >&2
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------------------
begin 1 "Building: packages, TinyXML's source, CMake build, Wine prefix"
setup_all

# ---------------------------------------------------------------------------
begin 2 "Starting a Windows session: display, Wine server, loopback HTTP server"
rm -rf "$DEMO"
mkdir -p "$LOGS" "$SERVED" "$SHOTS"
if [ -z "${QUILLORA_DEMO_XVFB:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    USER_DISPLAY=1
    say "display: yours ($DISPLAY); the wizard will open there for you to click through"
else
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$LOGS/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_for 50 test -e "/tmp/.X11-unix/X$n" \
        || die "Xvfb did not start on display :$n (see $LOGS/xvfb.log)" "check that xvfb is installed (scripts/setup.sh installs it)"
    export DISPLAY=":$n"
    say "display: a private Xvfb on $DISPLAY (pid $XVFB_PID); the wizard will be driven page by page"
fi
wineserver -p </dev/null >/dev/null 2>&1 || true
WINE_STARTED=1
wineboot </dev/null >/dev/null 2>&1 || die "wineboot failed in $WINEPREFIX" "remove $WINEPREFIX and run the demo again"
# A crash ends the program at once instead of waiting behind a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
wine_link_cjk_fonts || say "note: the Japanese pages may show the system's fallback face (the font replacements were not written)"
say "Wine server: running for $WINEPREFIX"

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WWW" </dev/null >"$LOGS/http-server.log" 2>&1 &
SERVER_PID=$!
wait_for 50 grep -q 'port [0-9]' "$LOGS/http-server.log" \
    || die "the loopback HTTP server did not start (see $LOGS/http-server.log)" "check that python3 works"
PORT="$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$LOGS/http-server.log" | head -n 1)"
BASE_URL="http://127.0.0.1:$PORT/update/en/"
say "HTTP server: serving $WWW on 127.0.0.1:$PORT (pid $SERVER_PID)"
say "base URL of the update: $BASE_URL"

# ---------------------------------------------------------------------------
begin 3 "Making a signing key, and a throw-away install folder of Quillora 1.0.0 that trusts it"
mkdir -p "$KEYS" && chmod 700 "$KEYS"
say "running: publisher.exe --new-key $KEY"
rc=0
run_wine 60 "$LOGS/new-key.log" "$DEMO" "$BUILD/bin/publisher.exe" --new-key "$(winpath "$KEY")" || rc=$?
list "$LOGS/new-key.log"
[ "$rc" -eq 0 ] || die "publisher.exe --new-key ended with exit code $rc" "see $LOGS/new-key.log"
chmod 600 "$KEY"
LIST_KEY="$(tail -n 1 "$LOGS/new-key.log" | tr -d '\r')"
[ -n "$LIST_KEY" ] || die "publisher.exe --new-key printed no public key" "see $LOGS/new-key.log"
say "private key: $KEY (mode 600, kept off the server)"
mkdir -p "$INSTALL/config" "$INSTALL/brushes"
cp "$BUILD/bin/Updater.exe" "$BUILD/bin/quillora.exe" "$INSTALL/"
printf 'Quillora 1.0.0 data\r\n' > "$INSTALL/quillora.dat"
printf 'Quillora 1.0.0\r\nA drawing application.\r\n' > "$INSTALL/readme.txt"
printf 'round brush, 12 px\r\n' > "$INSTALL/brushes/round.brush"
mkdir -p "$INSTALL/plugins"
seq -f 'layer groups plug-in, table entry %g' 1 16000 > "$INSTALL/plugins/layers.dll"
# A plug-in that 1.1.0 no longer ships: the update removes it.
printf 'old smudge plug-in\r\n' > "$INSTALL/plugins/smudge.dll"
# The 1.0.0 release as it was published, kept to make the patches of 1.1.0
# and to know which of its files 1.1.0 dropped.
mkdir -p "$RELEASE_OLD"
(cd "$INSTALL" && cp --parents quillora.exe quillora.dat readme.txt brushes/round.brush plugins/layers.dll \
    plugins/smudge.dll "$RELEASE_OLD/")
printf '[Settings]\r\nUpdateURL=%s\r\nversion=1.0.0\r\nListKey=%s\r\n' "$BASE_URL" "$LIST_KEY" > "$INSTALL/config/update.ini"
snapshot "$INSTALL" > "$DEMO/before.txt"
say "install folder: $INSTALL"
(cd "$INSTALL" && find . -type f -printf '%P\n' | LC_ALL=C sort) | list
say "settings (config/update.ini):"
list "$INSTALL/config/update.ini"

# ---------------------------------------------------------------------------
begin 4 "Publishing release 1.1.0 with publisher.exe onto the server, signed, with patches from 1.0.0"
mkdir -p "$RELEASE/brushes" "$RELEASE/plugins" "$RELEASE/samples"
cp "$INSTALL/quillora.exe" "$RELEASE/"                     # unchanged
cp "$INSTALL/brushes/round.brush" "$RELEASE/brushes/"       # unchanged
printf 'Quillora 1.1.0 data\r\n' > "$RELEASE/quillora.dat"
printf 'Quillora 1.1.0\r\nA drawing application, now with layer groups.\r\n' > "$RELEASE/readme.txt"
printf 'ink brush, 3 px, pressure\r\n' > "$RELEASE/brushes/ink.brush"
# The plug-in of 1.0.0 with scattered edits: a patch carries just those.
seq -f 'layer groups plug-in, table entry %g' 1 16000 | sed '0~997s/entry/ENTRY/' > "$RELEASE/plugins/layers.dll"
cp "$BUILD/bin/samples/sample.qlx" "$RELEASE/samples/"
say "release folder: $RELEASE"
(cd "$RELEASE" && find . -type f -printf '%P (%s bytes)\n' | LC_ALL=C sort) | list
say "running: publisher.exe RELEASE 1.1.0 --feature ... --server-folder $SERVED --sign $KEY --expires-in 30 --delta-from $RELEASE_OLD"
rc=0
run_wine 120 "$LOGS/publisher.log" "$DEMO" "$BUILD/bin/publisher.exe" "$(winpath "$RELEASE")" 1.1.0 \
    --feature "Layer groups" --feature "An ink brush that follows pen pressure" --feature "Faster start-up" \
    --server-folder "$(winpath "$SERVED")" --sign "$(winpath "$KEY")" --expires-in 30 \
    --delta-from "$(winpath "$RELEASE_OLD")" || rc=$?
list "$LOGS/publisher.log"
case "$rc" in
    0) ;;
    1) die "publisher.exe refused its arguments (exit code 1)" "read its message above" ;;
    2) die "publisher.exe refused a file of the release (exit code 2)" "rename or remove the file it names" ;;
    3) die "publisher.exe could not write the server folder (exit code 3)" "check the free space and rights in $SERVED" ;;
    124) die "publisher.exe did not end within 120 s" "see $LOGS/publisher.log" ;;
    *) die "publisher.exe ended with exit code $rc" "see $LOGS/publisher.log" ;;
esac
code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "${BASE_URL}updatelist.xml" </dev/null || true)"
[ "$code" = 200 ] || die "the server answers ${BASE_URL}updatelist.xml with \"$code\", not 200" "see $LOGS/http-server.log"
say "the server offers ${BASE_URL}updatelist.xml (HTTP 200)"
openssl ec -in "$KEY" -pubout -out "$KEYS/release-key.pub.pem" 2>/dev/null \
    || die "openssl cannot read the key the publisher made" "see $KEY"
openssl dgst -sha256 -verify "$KEYS/release-key.pub.pem" -signature "$SERVED/updatelist.xml.sig" "$SERVED/updatelist.xml" \
    >"$LOGS/openssl-verify.log" 2>&1 || die "openssl does not verify the list's signature" "see $LOGS/openssl-verify.log"
say "openssl verifies updatelist.xml.sig with the public key: $(tr -d '\r' < "$LOGS/openssl-verify.log")"
say "running: publisher.exe --verify $BASE_URL --list-key KEY (what the server serves, as an install fetches it)"
rc=0
run_wine 120 "$LOGS/verify.log" "$DEMO" "$BUILD/bin/publisher.exe" --verify "$BASE_URL" --list-key "$LIST_KEY" || rc=$?
list "$LOGS/verify.log"
[ "$rc" -eq 0 ] || die "publisher.exe --verify found a fault in the served folder (exit code $rc)" "read its table above"

# ---------------------------------------------------------------------------
begin 5 "Running Updater.exe /check (exit code 1 = an update is on offer)"
rc=0
run_wine 60 "$LOGS/check.log" "$INSTALL" Updater.exe /check || rc=$?
case "$rc" in
    1) say "Updater.exe /check answered 1: an update is on offer" ;;
    0) die "Updater.exe /check answered 0: no update on offer" "check that ${BASE_URL}updatelist.xml offers 1.1.0 (see $LOGS/http-server.log)" ;;
    124) die "Updater.exe /check did not end within 60 s" "see $LOGS/check.log" ;;
    *) die "Updater.exe /check ended with exit code $rc" "see $LOGS/check.log" ;;
esac

# ---------------------------------------------------------------------------
requests_before="$(count_lines '"GET ' "$LOGS/http-server.log")"
if [ "$USER_DISPLAY" -eq 1 ]; then
    begin 6 "Running the update wizard on your display"
    say "Click Next on each page and Finish on the last one; the demo waits for the wizard to end."
    rc=0
    (cd "$INSTALL" && exec wine Updater.exe </dev/null >"$LOGS/wizard.log" 2>&1) || rc=$?
    [ "$rc" -eq 0 ] || die "the wizard ended with exit code $rc" "see $LOGS/wizard.log"
    [ -n "$(setting update-cache)" ] \
        || die "the wizard ended without recording an update (closed before its last page?)" \
               "run the demo again and click Next through to Finish"
else
    begin 6 "Running the update wizard under Xvfb, driven page by page"
    # Copies of the untouched install folder for the German and Japanese
    # pages, walked after the English ones.
    for lang in de ja; do
        rm -rf "$DEMO/Quillora-$lang" && cp -a "$INSTALL" "$DEMO/Quillora-$lang"
        printf 'Language=%s\r\n' "$lang" >> "$DEMO/Quillora-$lang/config/update.ini"
    done
    rc=0
    run_wine 180 "$LOGS/wizard.log" "$INSTALL" "$BUILD/bin/demo_wizard.exe" "$(winpath "$INSTALL")" "$(winpath "$SHOTS")" || rc=$?
    indent "$LOGS/wizard.log"
    convert_shots
    say "screenshots of the pages reached (PNG): $SHOTS"
    case "$rc" in
        0) ;;
        124) die "the wizard did not reach Finish within 180 s" "see $LOGS/wizard.log and the screenshots in $SHOTS" ;;
        *) die "the wizard did not go through (demo_wizard exit code $rc): see its last line above" \
               "see $LOGS/wizard.log, $LOGS/http-server.log and the screenshots in $SHOTS" ;;
    esac
fi
say "files fetched from the server by the wizard:"
{ grep -o '"GET [^ ]*' "$LOGS/http-server.log" || true; } | tail -n "+$((requests_before + 1))" | sed 's/"GET //' | list
say "staged in $INSTALL/update:"
(cd "$INSTALL/update" && find . -type f -printf '%P\n' | LC_ALL=C sort) | list
say "settings now: version=$(setting version), update-cache=$(setting update-cache)"
if [ "$USER_DISPLAY" -eq 0 ]; then
    for lang in de ja; do
        # As its users see it: in a Windows of that language (the locale Wine
        # starts the programs in), which also draws its own title texts in it.
        locale=de_DE.UTF-8 && [ "$lang" = ja ] && locale=ja_JP.UTF-8
        say "the same wizard with Language=$lang in a copy of the install folder ($DEMO/Quillora-$lang), in a $locale Windows:"
        rc=0
        LC_ALL="$locale" run_wine 180 "$LOGS/wizard-$lang.log" "$DEMO/Quillora-$lang" "$BUILD/bin/demo_wizard.exe" \
            "$(winpath "$DEMO/Quillora-$lang")" "$(winpath "$SHOTS")" "demo-$lang" || rc=$?
        indent "$LOGS/wizard-$lang.log"
        convert_shots
        [ "$rc" -eq 0 ] || die "the wizard with Language=$lang did not go through (demo_wizard exit code $rc)" \
            "see $LOGS/wizard-$lang.log and the screenshots in $SHOTS"
    done
    say "screenshots of the German and Japanese pages (PNG): $SHOTS/demo-de-*.png, $SHOTS/demo-ja-*.png"
fi

# ---------------------------------------------------------------------------
begin 7 "Running Updater.exe /install while Quillora runs, then lets Quillora exit"
starts="$INSTALL/quillora-starts.log"
(cd "$INSTALL" && exec wine quillora.exe </dev/null >"$LOGS/quillora.log" 2>&1) &
QUILLORA_PID=$!
OTHER_PIDS+=("$QUILLORA_PID")
wait_for 100 has_lines started "$starts" 1 || die "the stand-in quillora.exe did not start" "see $LOGS/quillora.log"
say "quillora.exe is running (it holds Quillora's mutex)"
(cd "$INSTALL" && exec wine Updater.exe /install </dev/null >"$LOGS/install.log" 2>&1) &
INSTALL_PID=$!
OTHER_PIDS+=("$INSTALL_PID")
sleep 2
ended "$INSTALL_PID" && die "Updater.exe /install ended while Quillora was still running" "see $LOGS/install.log"
grep -q '1.0.0' "$INSTALL/quillora.dat" || die "files were replaced while Quillora was still running" "see $LOGS/install.log"
say "Updater.exe /install is waiting for Quillora to exit; nothing is replaced yet"
say "asking quillora.exe to quit (quillora.quit beside it)"
: > "$INSTALL/quillora.quit"
wait_for 100 ended "$QUILLORA_PID" || die "the stand-in quillora.exe did not quit" "see $LOGS/quillora.log"
wait_for 300 ended "$INSTALL_PID" || die "Updater.exe /install did not end within 30 s after Quillora quit" "see $LOGS/install.log"
rc=0
wait "$INSTALL_PID" || rc=$?
[ "$rc" -eq 0 ] || die "Updater.exe /install ended with exit code $rc" "see $LOGS/install.log"
say "Updater.exe /install ended with exit code 0"
# The restarted stand-in sees quillora.quit and quits at once.
wait_for 100 has_lines exited "$starts" 2 || die "Quillora was not started again after the update" "see $starts"
rm -f "$INSTALL/quillora.quit"
say "Quillora was started again by the updater (quillora-starts.log: $(count_lines started "$starts") starts)"

# ---------------------------------------------------------------------------
begin 8 "What changed in the install folder"
snapshot "$INSTALL" | grep -v -e '^quillora-starts.log ' -e '^config/update.ini ' -e '^update/update/rollback/' > "$DEMO/after.txt"
grep -v '^config/update.ini ' "$DEMO/before.txt" > "$DEMO/before-files.txt"
report_files() {   # report_files TITLE AWK-CONDITION
    local lines
    lines="$(awk -v cond="$2" 'NR == FNR { old[$1] = $2; next }
        { seen[$1] = 1 }
        cond == "added" && !($1 in old) { print $1 }
        cond == "changed" && ($1 in old) && old[$1] != $2 { print $1 }
        cond == "unchanged" && ($1 in old) && old[$1] == $2 { print $1 }
        END { if (cond == "removed") for (f in old) if (!(f in seen)) print f }' \
        "$DEMO/before-files.txt" "$DEMO/after.txt" | LC_ALL=C sort)"
    say "$1:"
    if [ -n "$lines" ]; then printf '%s\n' "$lines" | list; else say "    (none)"; fi
}
# What the wizard fetched (the list and its signature aside), from the
# updater's log, against the files that changed.
fetched=0
while read -r path; do
    fetched=$((fetched + $(stat -c %s "$SERVED/$path")))
done < <(tr -d '\r' < "$INSTALL/config/updater.log" | sed -n 's#.*GET '"$BASE_URL"'\([^:]*\): status 20[06].*#\1#p' |
         grep -v -e '^updatelist\.xml$' -e '^updatelist\.xml\.sig$')
changed=0
while read -r f; do
    cmp -s "$RELEASE/$f" "$RELEASE_OLD/$f" 2>/dev/null || changed=$((changed + $(stat -c %s "$RELEASE/$f")))
done < <(cd "$RELEASE" && find . -type f -printf '%P\n')
say "the wizard fetched $fetched bytes (patches, compressed copies and plain files) for $changed bytes of changed files ($(awk -v a="$fetched" -v b="$changed" 'BEGIN { printf "%.1f", 100 * a / b }') %)"
report_files "added" added
report_files "changed" changed
report_files "unchanged" unchanged
report_files "removed" removed
say "quillora.dat now says: $(tr -d '\r' < "$INSTALL/quillora.dat")"
say "settings: version 1.0.0 -> $(setting version); update-cache: \"$(setting update-cache)\" (empty: nothing pending)"
left="$(cd "$INSTALL" && find update -type f 2>/dev/null | grep -v '^update/update/rollback/' || true)"
[ -n "$left" ] && say "staging folder: still holds files" || say "staging folder \\update: empty but for the rollback set"
if [ -e "$INSTALL/update/update/rollback/record" ]; then
    set_bytes="$(find "$INSTALL/update/update/rollback" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')"
    say "rollback set (update\\update\\rollback, for Updater.exe /rollback): $set_bytes bytes in $(find "$INSTALL/update/update/rollback" -type f | wc -l) files, $(du -sk "$INSTALL/update/update/rollback" | cut -f1) KiB of disk"
    say "the updater's log: $(tr -d '\r' < "$INSTALL/config/updater.log" | grep -o 'install: kept what the update replaced.*' | tail -n 1)"
fi
[ "$(setting version)" = 1.1.0 ] || die "the install folder is not at 1.1.0" "see $LOGS/install.log"
while read -r f; do
    cmp -s "$RELEASE/$f" "$INSTALL/$f" || die "$f in the install folder differs from the release's" "see $LOGS/install.log"
done < <(cd "$RELEASE" && find . -type f -printf '%P\n')
say "every file of the release is in the install folder, byte for byte"
if [ "$USER_DISPLAY" -eq 0 ]; then
    say "screenshots of the four pages, in English, German and Japanese:"
    ls "$SHOTS"/*.png | list
fi

# ---------------------------------------------------------------------------
begin 9 "Updating an install for all users through the update service QuilloraUpdater"
# The same 1.0.0 install once more, as an installer for all users lays it
# out; the service trusts only the build's or the machine policy's key, so
# the demo's key goes into the policy.
rm -rf "$ALL_USERS" && mkdir -p "$ALL_USERS"
cp -r "$RELEASE_OLD/." "$ALL_USERS/"
cp "$BUILD/bin/Updater.exe" "$ALL_USERS/"
mkdir -p "$ALL_USERS/config"
printf '[Settings]\r\nUpdateURL=%s\r\nversion=1.0.0\r\n' "$BASE_URL" > "$ALL_USERS/config/update.ini"
say "install folder: $ALL_USERS"
run_wine 30 "$LOGS/policy.log" "$DEMO" reg add "$POLICY_KEY" /v ListKey /t REG_SZ /d "$LIST_KEY" /f \
    || die "the machine policy's ListKey could not be set" "see $LOGS/policy.log"
say "machine policy: $POLICY_KEY ListKey = the release key"
rc=0
run_wine 60 "$LOGS/register-service.log" "$ALL_USERS" Updater.exe /register-service || rc=$?
[ "$rc" -eq 0 ] || die "Updater.exe /register-service ended with exit code $rc" "see $ALL_USERS/config/updater.log"
SERVICE_REGISTERED=1
say "registered: Updater.exe /register-service (settings now say Scope=$(tr -d '\r' < "$ALL_USERS/config/update.ini" | sed -n 's/^Scope=//p'))"
# The Quillora that /install starts as the user quits at once.
: > "$ALL_USERS/quillora.quit"
for run in "/check 1" "/download 1" "/install 0"; do
    set -- $run
    rc=0
    run_wine 120 "$LOGS/all-users-${1#/}.log" "$ALL_USERS" Updater.exe "$1" || rc=$?
    [ "$rc" -eq "$2" ] || die "Updater.exe $1 answered $rc, not $2" "see $ALL_USERS/config/updater.log"
    say "Updater.exe $1 answered $rc: $(tr -d '\r' < "$ALL_USERS/config/updater.log" | grep "end: $1 answers" | tail -n 1 | sed 's/.*end: //')"
done
wait_for 100 has_lines exited "$ALL_USERS/quillora-starts.log" 1 \
    || die "Quillora was not started after the service's install" "see $ALL_USERS/config/updater.log"
rm -f "$ALL_USERS/quillora.quit"
say "Quillora was started by the user's /install, not by the service"
say "what the service did (its lines in the install's log):"
tr -d '\r' < "$ALL_USERS/config/updater.log" | grep -E 'service: (request|check answers|download answers|install answers)' | sed 's/^.*service: /service: /' | list
say "quillora.dat now says: $(tr -d '\r' < "$ALL_USERS/quillora.dat")"
while read -r f; do
    cmp -s "$RELEASE/$f" "$ALL_USERS/$f" || die "$f in the install for all users differs from the release's" "see $ALL_USERS/config/updater.log"
done < <(cd "$RELEASE" && find . -type f -printf '%P\n')
say "every file of the release is in the install for all users, byte for byte"
rc=0
run_wine 60 "$LOGS/unregister-service.log" "$ALL_USERS" Updater.exe /unregister-service || rc=$?
[ "$rc" -eq 0 ] || die "Updater.exe /unregister-service ended with exit code $rc" "see $ALL_USERS/config/updater.log"
SERVICE_REGISTERED=0
run_wine 30 "$LOGS/policy.log" "$DEMO" reg delete "$POLICY_KEY" /v ListKey /f || true
say "removed: Updater.exe /unregister-service, and the policy's ListKey"

# ---------------------------------------------------------------------------
begin 10 "Registering both builds of Peekframe.dll in a 64-bit Windows and writing their thumbnails"
# Each build lives beside its own renderer and registers with the regsvr32
# of its bitness; a client of each bitness asks for the thumbnail of a
# 1200 x 900 drawing through the extractor and through the provider.
mkdir -p "$THUMB/x86" "$THUMB/x64"
cp "$BUILD/bin/Peekframe.dll" "$BUILD/bin/Shapeloom.dll" "$BUILD/bin/demo_thumbnail.exe" "$THUMB/x86/"
cp "$BUILD/x64/bin/Peekframe.dll" "$BUILD/x64/bin/Shapeloom.dll" "$BUILD/x64/bin/demo_thumbnail.exe" "$THUMB/x64/"
cp "$BUILD/bin/samples/drawing.qlx" "$THUMB/sample.qlx"
PREFIX64="$(wine_env "$BUILD" 64; echo "$WINEPREFIX")"
with_wine_env "$BUILD" 64 wineserver -p </dev/null >/dev/null 2>&1 || true
WINE64_STARTED=1
with_wine_env "$BUILD" 64 wineboot </dev/null >/dev/null 2>&1 || die "wineboot failed in $PREFIX64" "remove $PREFIX64 and run the demo again"
with_wine_env "$BUILD" 64 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
say "Wine server: running for the 64-bit prefix $PREFIX64"
for bits in 64 32; do
    rc=0
    run_wine64 60 "$LOGS/regsvr32-$bits.log" "$THUMB/$(build_dir $bits)" "$(regsvr32_of $bits)" /s Peekframe.dll || rc=$?
    [ "$rc" -eq 0 ] || die "the $bits-bit regsvr32 Peekframe.dll failed (exit code $rc)" "see $LOGS/regsvr32-$bits.log"
    REGISTERED64="$REGISTERED64 $bits"
    say "registered: $(regsvr32_of $bits) Peekframe.dll (in $THUMB/$(build_dir $bits), beside its Shapeloom.dll)"
done
for view in 64 32; do
    run_wine64 30 "$LOGS/reg-query-$view.log" "$THUMB" reg query "$CLASS_KEY\InprocServer32" /reg:$view || true
    say "the $view-bit view's class entry: $(grep -i 'REG_SZ' "$LOGS/reg-query-$view.log" | sed 's/^ *(Default) *REG_SZ *//; s/\r$//' | head -n 1 || true)"
done
run_wine64 30 "$LOGS/reg-query.log" "$THUMB" reg query "$SHELLEX_KEY" /s || true
say "the shell's thumbnail entries for .qlx, the extractor's and the provider's (shared by both views):"
grep -i -E 'REG_SZ|^HKEY' "$LOGS/reg-query.log" | sed 's/^ *//; s/\r$//' | list || true
for bits in 64 32; do
    rc=0
    run_wine64 60 "$LOGS/thumbnail-$bits.log" "$THUMB/$(build_dir $bits)" demo_thumbnail.exe "$(winpath "$THUMB/sample.qlx")" \
        "$(winpath "$THUMB/sample-thumbnail-$bits.png")" "$(winpath "$THUMB/sample-provider-$bits.png")" || rc=$?
    indent "$LOGS/thumbnail-$bits.log"
    [ "$rc" -eq 0 ] || die "the $bits-bit client got no thumbnail (exit code $rc)" "see $LOGS/thumbnail-$bits.log"
done
convert "$THUMB/sample-thumbnail-64.png" -size 16x1 xc:white "$THUMB/sample-provider-64.png" \
    -size 16x1 xc:white "$THUMB/sample-thumbnail-32.png" -size 16x1 xc:white "$THUMB/sample-provider-32.png" \
    -background white -gravity center +append "$THUMB/sample-thumbnails.png" \
    || die "ImageMagick could not put the four thumbnails side by side" "check that imagemagick is installed"
say "the 64-bit extractor's and provider's thumbnails beside the 32-bit ones: $THUMB/sample-thumbnails.png"
for bits in 64 32; do
    rc=0
    run_wine64 60 "$LOGS/regsvr32-u-$bits.log" "$THUMB/$(build_dir $bits)" "$(regsvr32_of $bits)" /u /s Peekframe.dll || rc=$?
    [ "$rc" -eq 0 ] || die "the $bits-bit regsvr32 /u Peekframe.dll failed (exit code $rc)" "see $LOGS/regsvr32-u-$bits.log"
    REGISTERED64="${REGISTERED64/ $bits/}"
    say "unregistered: $(regsvr32_of $bits) /u Peekframe.dll"
done

# ---------------------------------------------------------------------------
STEP="summary"
printf '\n==> Done in %d s\n' "$((SECONDS - STARTED_AT))"
say "install folder: $INSTALL, now at version $(setting version)"
say "install for all users: $ALL_USERS, updated through the update service"
say "published release: $RELEASE, served from $SERVED"
[ "$USER_DISPLAY" -eq 0 ] && say "wizard screenshots: $SHOTS"
say "thumbnails: $THUMB/sample-thumbnail-64.png and -32.png (extractor), sample-provider-64.png and -32.png (provider), side by side in $THUMB/sample-thumbnails.png"
say "logs: $LOGS"
