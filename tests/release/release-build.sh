#!/usr/bin/env bash
# scripts/release.sh as a release engineer runs it: with a key, it lays out
# exactly the shipping files, stripped, each with its SHA-256 printed, and
# the Updater.exe it built trusts lists signed by that key and no other.
# Run by CTest inside the test session: release-build.sh BUILD. The release
# build stays in BUILD/release-build between runs, so a later run rebuilds
# only what changed.
set -u
build="$1"
top="$(cd "$(dirname "$0")/../.." && pwd)"
source "$top/scripts/wine-env.sh"
wine_env "$build"
fixtures="$build/signing-fixtures"
work="$(mktemp -d)"
served="$build/test-session/www/release-$$"
trap 'rm -rf "$work" "$served"' EXIT
fail() { printf 'FAILED: %s\n' "$1" >&2; exit 1; }

"$top/scripts/release.sh" --list-key "$(cat "$fixtures/a.pub")" --build-dir "$build/release-build" \
    --dist "$work/dist" </dev/null >"$work/release.txt" 2>&1 \
    || fail "release.sh (exit $?): $(tail -n 20 "$work/release.txt")"
echo "release.sh built the release with key a"

laid_out="$(cd "$work/dist" && find . -type f | sort | tr '\n' ' ')"
[ "$laid_out" = "./Updater.exe ./x64/Peekframe.dll ./x86/Peekframe.dll " ] \
    || fail "dist holds \"$laid_out\", not Updater.exe, x86/Peekframe.dll and x64/Peekframe.dll only"
i686-w64-mingw32-objdump -f "$work/dist/Updater.exe" | grep -q 'file format pei-i386' || fail "Updater.exe is not 32-bit"
i686-w64-mingw32-objdump -f "$work/dist/x86/Peekframe.dll" | grep -q 'file format pei-i386' || fail "x86/Peekframe.dll is not 32-bit"
x86_64-w64-mingw32-objdump -f "$work/dist/x64/Peekframe.dll" | grep -q 'file format pei-x86-64' || fail "x64/Peekframe.dll is not 64-bit"
for f in Updater.exe x86/Peekframe.dll x64/Peekframe.dll; do
    sum="$(cd "$work/dist" && sha256sum "$f")"
    grep -qF "$sum" "$work/release.txt" || fail "release.sh did not print \"$sum\""
    ! i686-w64-mingw32-objdump -h "$work/dist/$f" | grep -q '\.debug' || fail "$f carries debugging sections"
    x86_64-w64-mingw32-nm "$work/dist/$f" 2>&1 | grep -q 'no symbols' || fail "$f is not stripped"
done
echo "dist holds the three shipping files, stripped, and each printed SHA-256 is right"

# The built updater in a throw-away install folder of 1.0.0, no ListKey.
install="$work/install"
mkdir -p "$install/config" "$served"
cp "$work/dist/Updater.exe" "$install/"
printf '1.0.0 data' >"$install/quillora.dat"
port="$(cat "$build/test-session/http-port")"
printf '[Settings]\r\nUpdateURL=http://127.0.0.1:%s/release-%s/\r\nversion=1.0.0\r\n' "$port" "$$" >"$install/config/update.ini"
cp "$fixtures/list.xml" "$served/updatelist.xml"
cp "$fixtures/quillora.dat" "$served/quillora.dat"

# check SIGNATURE-FIXTURE|none EXPECTED-EXIT LOG-LINE
check() {
    rm -f "$served/updatelist.xml.sig" "$install/config/updater.log"
    [ "$1" = none ] || cp "$fixtures/$1" "$served/updatelist.xml.sig"
    local rc=0
    (cd "$install" && timeout 60 wine "$install/Updater.exe" /check </dev/null >"$work/check.txt" 2>&1) || rc=$?
    [ "$rc" -eq "$2" ] || fail "/check with $1 answered $rc, not $2; its log: $(cat "$install/config/updater.log" 2>/dev/null)"
    grep -qF "$3" "$install/config/updater.log" || fail "/check with $1 did not log \"$3\": $(cat "$install/config/updater.log")"
}
check list.xml.c.sig 0 "check: the list's signature does not verify"
echo "the built Updater.exe refuses a list signed by another key"
check none 0 "check: the list's signature file is missing (404)"
echo "the built Updater.exe refuses an unsigned list"
check list.xml.a.sig 1 ", 1 list key trusted (build 1), Windows "
echo "the built Updater.exe takes a list signed by its key"
