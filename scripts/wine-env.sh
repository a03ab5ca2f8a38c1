# The Wine environment of the build's two prefixes, set in this one place and
# sourced by every script that runs a Windows program of the build.
#   wine_env BUILD      the 32-bit prefix, BUILD/wineprefix
#   wine_env BUILD 64   the 64-bit prefix, BUILD/wineprefix64, where the
#                       64-bit shell extension is tested beside the 32-bit one
# Exports WINEPREFIX, WINEARCH, WINEDEBUG (quiet unless already set) and
# WINEDLLOVERRIDES (no Mono or Gecko prompt: there is no network).
wine_env() {
    local build="$1" bits="${2:-32}"
    case "$bits" in
        32) export WINEPREFIX="$build/wineprefix" WINEARCH=win32 ;;
        64) export WINEPREFIX="$build/wineprefix64" WINEARCH=win64 ;;
        *) echo "wine_env: the prefix is 32 or 64, not \"$bits\"" >&2; return 2 ;;
    esac
    export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree=;mshtml="
}

# with_wine_env BUILD 32|64 COMMAND ARGS...: runs one command in that prefix,
# leaving the caller's environment as it was.
with_wine_env() {
    (wine_env "$1" "$2" && shift 2 && "$@")
}

# wine_link_cjk_fonts: in the current prefix, the interface faces that
# Windows has for Japanese and Chinese are served by the Linux font with
# those glyphs that the set-up installs. (Not the faces that Wine's own
# system fonts link to: serving those changes the dialog units of every
# English window.)
wine_link_cjk_fonts() {
    local reg
    reg="$(mktemp "${TMPDIR:-/tmp}/quillora-fonts.XXXXXX.reg")"
    {
        printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
        local face
        for face in "Meiryo UI" "Meiryo" "Yu Gothic UI" "Microsoft YaHei UI" "Microsoft YaHei"; do
            printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
        done
    } >"$reg"
    wine regedit /S "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1
    local rc=$?
    rm -f "$reg"
    return $rc
}
