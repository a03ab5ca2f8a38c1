#!/usr/bin/env bash
# The main job: builds everything and shows the updater at work in a
# throw-away install folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all

DEMO="$BUILD/demo"
INSTALL="$DEMO/Quillora"
step "Laying out a throw-away install folder of Quillora 1.0.0 in $INSTALL"
rm -rf "$DEMO" && mkdir -p "$INSTALL/config"
cp "$BUILD/bin/Updater.exe" "$BUILD/bin/quillora.exe" "$INSTALL/"
printf '[Settings]\r\nversion=1.0.0\r\n' > "$INSTALL/config/update.ini"
echo "Quillora 1.0.0 data" > "$INSTALL/quillora.dat"

step "Staging an update by hand (the files that a download would leave in \\update)"
mkdir -p "$INSTALL/update/plugins"
echo "Quillora 1.1.0 data" > "$INSTALL/update/quillora.dat"
echo "a new plug-in" > "$INSTALL/update/plugins/brushes.dll"
printf '[Settings]\r\nversion=1.1.0\r\nupdate-cache=%s\r\n' 'Z:'"$(echo "$INSTALL/update" | tr / '\\')" > "$INSTALL/config/update.ini"

step "Running Updater.exe /install (waits for Quillora to exit, copies, starts Quillora)"
touch "$INSTALL/quillora.quit"   # the restarted stand-in exits at once
wineserver -p </dev/null >/dev/null 2>&1 || true
(cd "$INSTALL" && wine Updater.exe /install </dev/null >"$DEMO/updater.log" 2>&1) \
    || fail "Updater.exe /install" "see $DEMO/updater.log"
for _ in $(seq 50); do grep -q started "$INSTALL/quillora-starts.log" 2>/dev/null && break; sleep 0.1; done

step "What the install folder holds now"
(cd "$INSTALL" && find . -type f ! -name '*.exe' | sort | sed 's/^/    /')
printf '    quillora.dat: %s\n' "$(cat "$INSTALL/quillora.dat")"
printf '    staging folder: %s\n' "$([ -e "$INSTALL/update" ] && echo still there || echo removed)"
printf '    settings: %s\n' "$(tr -d '\r' < "$INSTALL/config/update.ini" | tr '\n' ' ')"
printf '    Quillora restarted: %s\n' "$(grep -c started "$INSTALL/quillora-starts.log" 2>/dev/null || echo 0) time(s)"
WINEPREFIX="$WINEPREFIX" wineserver -k </dev/null >/dev/null 2>&1 || true
step "Done"
