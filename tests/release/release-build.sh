#!/usr/bin/env bash
# scripts/release.sh as a release engineer runs it, in a fresh checkout:
# with a key, it sets up what it needs, lays out exactly the shipping files
# and the publisher, stripped, each with its SHA-256 printed, and the policy
# templates as they are kept; the Updater.exe it built trusts lists signed
# by that key and no other, and the publisher.exe beside it publishes a list
# that Updater.exe takes.
# Run by CTest inside the test session: release-build.sh BUILD.
# The checkout is BUILD/release-checkout: the files git knows, as they are
# in the working tree, without third_party/ (release.sh unpacks its sources
# again from the source packages this checkout's set-up kept, or fetches
# them from the package sources where it kept none).
# Its build-release/ stays between runs, so a later run rebuilds only what
# changed and what the fetched sources touched.
set -u
build="$1"
top="$(cd "$(dirname "$0")/../.." && pwd)"
source "$top/scripts/wine-env.sh"
wine_env "$build"
fixtures="$build/signing-fixtures"
work="$(mktemp -d)"
served="$build/test-session/www/release-$$"
published="$build/test-session/www/release-$$-published"
trap 'rm -rf "$work" "$served" "$published"' EXIT
fail() { printf 'FAILED: %s\n' "$1" >&2; exit 1; }
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

checkout="$build/release-checkout"
git -C "$top" rev-parse --git-dir >/dev/null 2>&1 || fail "$top is not a git checkout: this test copies what a clone of it holds"
mkdir -p "$checkout"
find "$checkout" -mindepth 1 -maxdepth 1 ! -name build-release -exec rm -rf {} +
(cd "$top" && git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done \
    | xargs -0 cp -P -p --parents -t "$checkout") || fail "copying the checkout into $checkout"
[ ! -e "$checkout/third_party" ] || fail "the checkout holds third_party/"
[ -x "$checkout/scripts/release.sh" ] || fail "the checkout has no scripts/release.sh"

dist="$checkout/dist"
[ -d "$top/third_party/packages" ] && export QUILLORA_SOURCE_PACKAGES="$top/third_party/packages"
"$checkout/scripts/release.sh" --list-key "$(cat "$fixtures/a.pub")" </dev/null >"$work/release.txt" 2>&1 \
    || fail "release.sh in a checkout without third_party/ (exit $?): $(tail -n 20 "$work/release.txt")"
echo "release.sh built the release with key a in a checkout without third_party/"

laid_out="$(cd "$dist" && find . -type f ! -path './policies/*' | sort | tr '\n' ' ')"
[ "$laid_out" = "./Updater.exe ./tools/publisher.exe ./x64/Peekframe.dll ./x86/Peekframe.dll " ] \
    || fail "dist holds \"$laid_out\" beside policies/, not Updater.exe, x86/Peekframe.dll, x64/Peekframe.dll and tools/publisher.exe only"
# The policy templates, laid out as PolicyDefinitions holds them: the .admx,
# and one .adml in a folder for each of the updater's nine languages, each
# exactly as kept in the repository.
templates="$(cd "$dist/policies" && find . -type f | sort | tr '\n' ' ')"
expected="./Quillora.admx"
for culture in de-DE en-US es-ES fr-FR it-IT ja-JP pt-BR ru-RU zh-CN; do expected="$expected ./$culture/Quillora.adml"; done
[ "$templates" = "$(printf '%s\n' $expected | sort | tr '\n' ' ')" ] \
    || fail "dist/policies holds \"$templates\", not Quillora.admx and the nine languages' Quillora.adml"
for f in $expected; do
    cmp -s "$checkout/policies/$f" "$dist/policies/$f" || fail "dist/policies/$f differs from policies/$f of the checkout"
done
echo "dist/policies holds Quillora.admx and its nine languages, as kept"
i686-w64-mingw32-objdump -f "$dist/Updater.exe" | grep -q 'file format pei-i386' || fail "Updater.exe is not 32-bit"
i686-w64-mingw32-objdump -f "$dist/x86/Peekframe.dll" | grep -q 'file format pei-i386' || fail "x86/Peekframe.dll is not 32-bit"
x86_64-w64-mingw32-objdump -f "$dist/x64/Peekframe.dll" | grep -q 'file format pei-x86-64' || fail "x64/Peekframe.dll is not 64-bit"
i686-w64-mingw32-objdump -f "$dist/tools/publisher.exe" | grep -q 'file format pei-i386' || fail "publisher.exe is not 32-bit"
for f in Updater.exe x86/Peekframe.dll x64/Peekframe.dll tools/publisher.exe; do
    sum="$(cd "$dist" && sha256sum "$f")"
    grep -qF "$sum" "$work/release.txt" || fail "release.sh did not print \"$sum\""
    ! x86_64-w64-mingw32-objdump -h "$dist/$f" | grep -q '\.debug' || fail "$f carries debugging sections"
    x86_64-w64-mingw32-nm "$dist/$f" 2>&1 | grep -q 'no symbols' || fail "$f is not stripped"
done
echo "dist holds the three shipping files and the publisher, stripped, and each printed SHA-256 is right"

# The built updater in a throw-away install folder of 1.0.0, no ListKey.
install="$work/install"
mkdir -p "$install/config" "$served"
cp "$dist/Updater.exe" "$install/"
printf '1.0.0 data' >"$install/quillora.dat"
port="$(cat "$build/test-session/http-port")"
# settings FOLDER: the install reads the lists of www/FOLDER.
settings() {
    printf '[Settings]\r\nUpdateURL=http://127.0.0.1:%s/%s/\r\nversion=1.0.0\r\n' "$port" "$1" >"$install/config/update.ini"
}
settings "release-$$"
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

# The shipped publisher, under Wine, publishes a release signed with key a.
release="$work/release-1.1.0"
mkdir -p "$release" "$published"
printf '1.1.0 data' >"$release/quillora.dat"
rc=0
(cd "$work" && timeout 120 wine "$dist/tools/publisher.exe" "$(winpath "$release")" 1.1.0 \
    --server-folder "$(winpath "$published")" --sign "$(winpath "$fixtures/a.pem")" \
    </dev/null >"$work/publisher.txt" 2>&1) || rc=$?
[ "$rc" -eq 0 ] || fail "dist/tools/publisher.exe answered $rc: $(tail -n 20 "$work/publisher.txt")"
[ -f "$published/updatelist.xml.sig" ] || fail "dist/tools/publisher.exe wrote no signature: $(cat "$work/publisher.txt")"
settings "release-$$-published"
check none 1 ", 1 list key trusted (build 1), Windows "
grep -q 'version="1.1.0"' "$published/updatelist.xml" || fail "the published list does not offer 1.1.0"
echo "the shipped publisher.exe publishes a signed list that the built Updater.exe takes"
