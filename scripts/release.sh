#!/usr/bin/env bash
# The build that ships: Updater.exe with the list-signing keys built in and
# both builds of Peekframe.dll, stripped, laid out in dist/ as the installer
# lays them out (Updater.exe beside the program, x86\ and x64\ for the
# thumbnail extension), and the release engineer's publisher.exe in
# dist/tools/ (never installed), with each file's SHA-256, and the
# administrators' policy templates in dist/policies/ (Quillora.admx and one
# folder per language, as Windows' PolicyDefinitions holds them). Builds in a
# folder of its own (build-release/), so the test build in build/ is never
# touched. From a fresh checkout it first sets up what the build needs
# (packages and third-party sources), as the test command does.
#
#   scripts/release.sh --list-key KEY [--list-key KEY2]... [--dist FOLDER] [--build-dir FOLDER]
#
# KEY is the public key text that "publisher.exe --new-key" prints (the
# base64 of the DER SubjectPublicKeyInfo, 124 characters), or a file holding
# it or the PEM that "openssl ec -pubout" writes. Give several while one key
# replaces another: the updater takes a list that any of them signed.
# Programs are stripped when linked, without a time stamp, so the same
# sources and keys give the same bytes.
set -euo pipefail

TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIST="$TOP/dist"
RBUILD="$TOP/build-release"
KEYS=()

step() { printf '\n==> %s\n' "$*"; }
fail() { printf '\nFAILED: %s\n' "$1" >&2; [ $# -gt 1 ] && printf 'What to do: %s\n' "$2" >&2; exit 1; }

usage() {
    sed -n 's/^#   \(scripts\/release.sh .*\)/usage: \1/p' "${BASH_SOURCE[0]}"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --list-key|--dist|--build-dir)
            [ $# -ge 2 ] && [ -n "$2" ] || fail "$1 needs a value" "$(usage)"
            case "$1" in
                --list-key) KEYS+=("$2") ;;
                --dist) DIST="$(realpath -m "$2")" ;;
                --build-dir) RBUILD="$(realpath -m "$2")" ;;
            esac
            shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) fail "unknown argument \"$1\"" "$(usage)" ;;
    esac
done
[ ${#KEYS[@]} -gt 0 ] || fail "no --list-key given: a release build must carry the key that signs its update lists" \
    "give the public key that publisher.exe --new-key printed: $(usage)"

# key_text KEY: the one-line key text of a key given as text, as a file of
# that text, or as a PEM public key file.
key_text() {
    local key="$1"
    # A private key is never echoed, and never built into a program.
    if [ -f "$key" ] && grep -q 'PRIVATE KEY' "$key"; then
        fail "$key is a private key" "give its public key: the line publisher.exe --new-key printed, or 'openssl ec -in $key -pubout'"
    fi
    if [ -f "$key" ]; then
        if grep -q -- '-----BEGIN PUBLIC KEY-----' "$key"; then
            openssl pkey -pubin -in "$key" -outform DER 2>/dev/null | base64 -w0 \
                || fail "$key: openssl cannot read this public key" "give the file that 'openssl ec -pubout' wrote, or the key text"
            return
        fi
        tr -d ' \t\r\n' <"$key"
        return
    fi
    printf '%s' "$key"
}

# check_key TEXT WHICH: a P-256 public key, as the updater will take it. Only
# its start is shown: a private key given by mistake stays off the screen.
check_key() {
    local text="$1" which="$2 --list-key (\"${1:0:10}...\", ${#1} characters)"
    [ ${#text} -eq 124 ] && [[ "$text" =~ ^[A-Za-z0-9+/]+=*$ ]] \
        || fail "the $which is not the public key text of a P-256 key" \
                "give the line publisher.exe --new-key printed (124 characters), never the private key"
    printf '%s' "$text" | base64 -d 2>/dev/null | openssl pkey -pubin -inform DER -noout -text 2>/dev/null \
        | grep -q 'prime256v1\|P-256' \
        || fail "the $which does not decode to a P-256 public key" "give the line publisher.exe --new-key printed"
}

ordinal() { case "$1" in 1) echo first ;; 2) echo second ;; 3) echo third ;; *) echo "${1}th" ;; esac; }

# The dist folder holds only what this script lays out, so clearing it loses nothing.
check_dist() {
    [ -e "$DIST" ] || return 0
    [ -d "$DIST" ] || fail "$DIST is a file, not a folder" "give a folder with --dist"
    local other
    other="$(cd "$DIST" && find . -mindepth 1 ! -path ./Updater.exe ! -path ./x86 ! -path ./x86/Peekframe.dll \
             ! -path ./x64 ! -path ./x64/Peekframe.dll ! -path ./tools ! -path ./tools/publisher.exe \
             ! -path ./policies ! -path './policies/*' | head -n 3)"
    [ -z "$other" ] || fail "$DIST holds files this script did not make ($(echo $other))" \
        "move them away, or give an empty folder with --dist"
}

# build_targets LOG FOLDER TARGET...: builds, showing each target as it is done.
build_targets() {
    local log="$1" folder="$2" rc
    shift 2
    set +e
    cmake --build "$folder" -j "$(nproc)" --target "$@" 2>&1 | tee "$log" \
        | grep --line-buffered -E '^\[ *[0-9]+%\] Built target' | sed -u 's/^/    /'
    rc=${PIPESTATUS[0]}
    set -e
    if [ "$rc" -ne 0 ]; then
        grep -E -B2 -A6 'error|Error' "$log" | head -40 >&2
        fail "building $* in $folder" "read the compiler messages above (all of them are in $log)"
    fi
}

LINK_FLAGS=(-DCMAKE_EXE_LINKER_FLAGS="-s -Wl,--no-insert-timestamp" -DCMAKE_SHARED_LINKER_FLAGS="-s -Wl,--no-insert-timestamp")

# configure FOLDER LOG CMAKE-ARGS...
configure() {
    local folder="$1" log="$2"
    shift 2
    mkdir -p "$folder"
    cmake -S "$TOP" -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" >"$log" 2>&1 \
        || { tail -n 30 "$log" >&2; fail "configuring $folder" "read the CMake messages above (all of them are in $log)"; }
}

# ship TOOL-PREFIX FROM TO FORMAT: a copy, checked to be a stripped program of the right kind.
ship() {
    local prefix="$1" from="$2" to="$3" format="$4"
    [ -f "$from" ] || fail "$from was not built" "look at the build log in $RBUILD"
    mkdir -p "$(dirname "$to")"
    cp "$from" "$to"
    "$prefix-objdump" -f "$to" | grep -q "file format $format" || fail "$to is not a $format program" "remove $RBUILD and run again"
    "$prefix-nm" "$to" 2>&1 | grep -q 'no symbols' || fail "$to still carries symbols" "remove $RBUILD and run again"
}

# ---------------------------------------------------------------------------
KEY_LIST=""
n=0
for key in "${KEYS[@]}"; do
    n=$((n + 1))
    text="$(key_text "$key")" || exit 1
    check_key "$text" "$(ordinal $n)"
    KEY_LIST="${KEY_LIST:+$KEY_LIST;}$text"
done
check_dist

step "Packages and third-party sources (as for the test build)"
# The set-up's own steps; its build folder is not used here.
QUILLORA_BUILD_DIR="$RBUILD" source "$TOP/scripts/setup.sh"
install_packages
fetch_sources

step "Configuring the 32-bit release build in $RBUILD with ${#KEYS[@]} list key(s) built in"
configure "$RBUILD" "$RBUILD/configure.log" -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/mingw32-toolchain.cmake" \
    -DQUILLORA_LIST_KEYS="$KEY_LIST" "${LINK_FLAGS[@]}"
step "Building Updater.exe, the 32-bit Peekframe.dll and publisher.exe (a fresh build takes a few minutes)"
build_targets "$RBUILD/build.log" "$RBUILD" Updater Peekframe publisher

step "Configuring the 64-bit release build of Peekframe.dll in $RBUILD/x64"
configure "$RBUILD/x64" "$RBUILD/configure-x64.log" -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/mingw64-toolchain.cmake" \
    -DQUILLORA_X64=ON "${LINK_FLAGS[@]}"
step "Building the 64-bit Peekframe.dll"
build_targets "$RBUILD/build-x64.log" "$RBUILD/x64" Peekframe

step "Laying out $DIST, stripped"
rm -rf "$DIST"
ship i686-w64-mingw32 "$RBUILD/bin/Updater.exe" "$DIST/Updater.exe" pei-i386
ship i686-w64-mingw32 "$RBUILD/bin/Peekframe.dll" "$DIST/x86/Peekframe.dll" pei-i386
ship x86_64-w64-mingw32 "$RBUILD/x64/bin/Peekframe.dll" "$DIST/x64/Peekframe.dll" pei-x86-64
ship i686-w64-mingw32 "$RBUILD/bin/publisher.exe" "$DIST/tools/publisher.exe" pei-i386
# The policy templates as they are kept: Quillora.admx and each language's .adml.
[ -f "$TOP/policies/Quillora.admx" ] || fail "$TOP/policies/Quillora.admx is missing" "restore policies/ from the repository"
mkdir -p "$DIST/policies"
(cd "$TOP/policies" && find . -name Quillora.admx -o -name Quillora.adml) | sort | while read -r f; do
    mkdir -p "$DIST/policies/$(dirname "$f")"
    cp "$TOP/policies/$f" "$DIST/policies/$f"
done

step "The release (SHA-256, then the file)"
(cd "$DIST" && sha256sum Updater.exe x86/Peekframe.dll x64/Peekframe.dll tools/publisher.exe) | sed 's/^/    /'
printf '\nUpdater.exe trusts lists signed by:\n'
printf '    %s\n' "${KEY_LIST//;/$'\n'    }"
printf '\nCopy Updater.exe into the program folder and x86\\, x64\\ beside it, each next to the\n'
printf 'Shapeloom.dll of its bitness; register the thumbnail extension as the README says.\n'
printf 'tools\\publisher.exe is not installed: it makes the update lists (under Wine on Linux).\n'
printf 'policies\\ holds the policy templates: administrators copy Quillora.admx and its language\n'
printf 'folders into PolicyDefinitions (or the domain'"'"'s central store), as the README says.\n'
