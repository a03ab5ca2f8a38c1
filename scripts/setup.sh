#!/usr/bin/env bash
# Shared set-up for the demo and the test command: installs what is missing,
# fetches TinyXML's source, configures and builds, and creates the Wine prefix.
# Sourced by scripts/demo.sh and scripts/test.sh; safe to run again (it skips
# what is already there).
set -euo pipefail

TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUILLORA_BUILD_DIR:-$TOP/build}"
THIRD="$TOP/third_party"
source "$TOP/scripts/wine-env.sh"
wine_env "$BUILD"

PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine32:i386 wine64 xvfb
          xdotool x11-utils imagemagick dpkg-dev cmake make nginx-light curl
          openssl python3 googletest tinyproxy)
# The patch tool for the libraries' sources; the benchmark's differs.
PACKAGES+=(patch zstd xdelta3 bsdiff)
# The fuzz targets of the readers that need no Windows run natively under
# clang's libFuzzer and sanitizers.
PACKAGES+=(clang-14 libclang-rt-14-dev)

step() { printf '\n==> %s\n' "$*"; }
fail() { printf '\nFAILED: %s\n' "$1" >&2; [ $# -gt 1 ] && printf 'What to do: %s\n' "$2" >&2; exit 1; }

need_root() {
    [ "$(id -u)" -eq 0 ] || fail "$1 needs root" "run this command as root (or with sudo) once; later runs need no root"
}

missing_packages() {
    local p missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    echo "${missing[@]:-}"
}

install_packages() {
    local missing
    missing="$(missing_packages)"
    if [ -z "$missing" ]; then
        step "Packages: all present"
        return
    fi
    need_root "Installing packages ($missing)"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        step "Enabling the i386 architecture (Wine runs the 32-bit programs)"
        dpkg --add-architecture i386
    fi
    step "Installing packages: $missing (about a minute)"
    apt-get update -q || fail "apt-get update" "check the machine's package sources and network"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing \
        || fail "installing $missing" "look at apt's messages above; run 'apt-get -f install' if a package is half installed"
}

enable_deb_src() {
    # apt-get source needs a deb-src entry; derive it from the machine's own entry.
    grep -rqs '^deb-src\|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/ && return
    need_root "Enabling source packages"
    step "Adding deb-src to the machine's package sources"
    local f=/etc/apt/sources.list.d/debian.sources
    if [ -f "$f" ]; then
        sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    elif [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/quillora-src.list
    fi
    apt-get update -q || fail "apt-get update after adding deb-src" "check the machine's package sources"
}

# A Debian source package unpacked into third_party/NAME, once a file that
# proves it is there; PATCH (optional, from scripts/patches) is applied
# before it takes its place, so that a half-done run is never taken. The
# package's files are kept in third_party/packages; where
# QUILLORA_SOURCE_PACKAGES names such a folder (another checkout's), the
# package is unpacked from there without the network.
fetch_source_package() {
    local package="$1" name="$2" proof="$3" patch="${4:-}"
    if [ -f "$THIRD/$name/$proof" ]; then
        step "Source of $package: present"
        return
    fi
    local work="$THIRD/$name-src" dir dsc=""
    rm -rf "$work" && mkdir -p "$work"
    if [ -n "${QUILLORA_SOURCE_PACKAGES:-}" ]; then
        dsc="$(find "$QUILLORA_SOURCE_PACKAGES" -maxdepth 1 -name "${package}_*.dsc" 2>/dev/null | sort -V | tail -n 1)"
    fi
    if [ -n "$dsc" ]; then
        step "Unpacking $package's source package from $QUILLORA_SOURCE_PACKAGES"
        (cd "$work" && dpkg-source -q -x "$dsc" >"$work/fetch.log" 2>&1) \
            || { tail -n 5 "$work/fetch.log" >&2; fail "dpkg-source -x $dsc" "remove $work and run again, or unset QUILLORA_SOURCE_PACKAGES to fetch it"; }
    else
        enable_deb_src
        step "Fetching $package's source package (with Debian's fixes)"
        fetch_from_package_sources "$package" "$work"
        mkdir -p "$THIRD/packages"
        find "$work" -maxdepth 1 -type f ! -name fetch.log -exec cp -p {} "$THIRD/packages/" \;
    fi
    dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    if [ -z "$dir" ]; then
        tail -n 5 "$work/fetch.log" >&2
        fail "apt-get source $package" "check that a deb-src entry exists and the package source is reachable"
    fi
    if [ -n "$patch" ]; then
        patch -d "$dir" -p1 --forward --quiet < "$TOP/scripts/patches/$patch" \
            || fail "applying $patch to $package's source" "remove $work and run again; if it fails again, the package's source has changed"
    fi
    [ -f "$dir/$proof" ] || fail "unpacking $package" "remove $work and run again"
    rm -rf "$THIRD/$name" && mv "$dir" "$THIRD/$name" && rm -rf "$work"
}

# apt-get source into WORK. A mirror may lack the newest version's source (a
# security update's): then the others are tried, newest first.
fetch_from_package_sources() {
    local package="$1" work="$2" version
    if ! (cd "$work" && apt-get source -q "$package" >"$work/fetch.log" 2>&1); then
        for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
            printf '    trying %s %s\n' "$package" "$version"
            (cd "$work" && apt-get source -q "$package=$version" >>"$work/fetch.log" 2>&1) && break
        done
    fi
}

# liblzma compresses the patches and compressed copies of an update; the
# differ makes and applies the patches (as library functions).
fetch_update_codecs() {
    fetch_source_package xz-utils xz src/liblzma/api/lzma.h
    fetch_source_package bsdiff bsdiff bsdiff.h bsdiff-library.patch
}

# Every third-party source the build compiles: the test build's and the
# release's (scripts/release.sh) alike.
fetch_sources() {
    fetch_source_package tinyxml tinyxml tinyxml.cpp
    fetch_update_codecs
}

configure_and_build() {
    step "Configuring (CMake, MinGW-w64 32-bit cross build, with the x64 build of the thumbnail extension)"
    cmake -S "$TOP" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/mingw32-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release > "$BUILD/configure.log" 2>&1 \
        || { cat "$BUILD/configure.log"; fail "CMake configuration" "read the CMake messages above"; }
    step "Building (a fresh build takes a few minutes)"
    local rc=0
    cmake --build "$BUILD" -j "$(nproc)" >"$BUILD/build.log" 2>&1 || rc=$?
    grep -E '^\[ *[0-9]+%\] Built target' "$BUILD/build.log" | sed 's/^/    /' || true
    if [ "$rc" -ne 0 ]; then
        grep -E -B2 -A6 'error|Error' "$BUILD/build.log" | head -60
        fail "the build" "read the compiler messages above (all of them are in $BUILD/build.log)"
    fi
}

create_wine_prefix() {
    if [ -f "$WINEPREFIX/system.reg" ]; then
        step "Wine prefix: present ($WINEPREFIX)"
        return
    fi
    step "Creating the Wine prefix (32-bit, about 10 s)"
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1 || fail "creating the Wine prefix" "remove $WINEPREFIX and run again"
    wineserver -w </dev/null >/dev/null 2>&1 || true
}

create_wine_prefix64() {
    # The 64-bit builds of Peekframe and Shapeloom are tested here, beside
    # the 32-bit ones (a 64-bit prefix runs both).
    (
        wine_env "$BUILD" 64
        if [ -f "$WINEPREFIX/system.reg" ]; then
            step "Wine prefix (64-bit): present ($WINEPREFIX)"
            exit 0
        fi
        step "Creating the 64-bit Wine prefix (about 15 s)"
        mkdir -p "$WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1 || fail "creating the 64-bit Wine prefix" "remove $WINEPREFIX and run again"
        wineserver -w </dev/null >/dev/null 2>&1 || true
    )
}

# What Wine needs to show the updater in every language it speaks: a font
# with Japanese and Chinese glyphs (Wine finds the system's fonts), and the
# Linux locales that a program started with LANG/LC_ALL in another language
# needs (without a generated locale Wine falls back to English).
LANGUAGE_PACKAGES=(fonts-wqy-microhei locales)
LANGUAGE_LOCALES=(en_US de_DE fr_FR es_ES it_IT pt_BR ru_RU ja_JP zh_CN)

install_language_support() {
    local p missing=() l absent=()
    for p in "${LANGUAGE_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        need_root "Installing the fonts and locales of the translations (${missing[*]})"
        step "Installing ${missing[*]} (fonts with Japanese and Chinese glyphs, locale data)"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" \
            || { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
            || fail "installing ${missing[*]}" "look at apt's messages above"
    fi
    for l in "${LANGUAGE_LOCALES[@]}"; do
        locale -a 2>/dev/null | grep -qix "$l\.utf-\?8" || absent+=("$l")
    done
    if [ ${#absent[@]} -eq 0 ]; then
        step "Locales of the translations: present"
        return
    fi
    need_root "Generating the locales ${absent[*]}"
    step "Generating the locales ${absent[*]} (about half a minute)"
    for l in "${absent[@]}"; do
        grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null || echo "$l.UTF-8 UTF-8" >> /etc/locale.gen
    done
    locale-gen >/dev/null || fail "locale-gen" "check /etc/locale.gen and run 'locale-gen' by hand to see its message"
}

setup_all() {
    install_packages
    install_language_support
    fetch_sources
    mkdir -p "$BUILD"
    configure_and_build
    create_wine_prefix
    create_wine_prefix64
}
