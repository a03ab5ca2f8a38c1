#!/usr/bin/env bash
# Mounts a small tmpfs as a fixed install folder of the build, so that a test
# can fill the disk during a download, and unmounts it. The whole install
# folder is the small disk: a staging folder that is itself a mount point
# would count as a link, which the updater never enters.
# Beside it, a fixed install folder whose plugins folder is a volume of its
# own, so that an installation moves files across volumes.
# "small-disk.sh mount BUILD" and "small-disk.sh unmount BUILD". Mounting
# needs root; without it the fixture says so and the full-disk test skips.
set -u
action="$1"; build="$2"
base="$build/fault-disk"
staging="$base/install"
ready="$base/small-disk.ready"
second="$base/volumes/install/plugins"
# And a larger one, for a download past the reserve's look at the free space
# every 16 MiB.
larger="$base/larger/install"
size_kib=16384

mount_disk() {
    rm -f "$ready"
    if [ "$(id -u)" -ne 0 ]; then
        echo "small disk: not root, no tmpfs mounted; the full-disk test will be skipped"
        return 0
    fi
    mkdir -p "$staging"
    mountpoint -q "$staging" && umount "$staging"
    if ! mount -t tmpfs -o "size=${size_kib}k,mode=0777" quillora-small-disk "$staging"; then
        echo "small disk: mounting a tmpfs at $staging failed; the full-disk test will be skipped"
        return 0
    fi
    mkdir -p "$second"
    mountpoint -q "$second" && umount "$second"
    if ! mount -t tmpfs -o "size=4096k,mode=0777" quillora-second-volume "$second"; then
        echo "small disk: mounting a tmpfs at $second failed; the full-disk tests will be skipped"
        umount "$staging"
        return 0
    fi
    mkdir -p "$larger"
    mountpoint -q "$larger" && umount "$larger"
    if ! mount -t tmpfs -o "size=49152k,mode=0777" quillora-larger-disk "$larger"; then
        echo "small disk: mounting a tmpfs at $larger failed; the full-disk tests will be skipped"
        umount "$second"
        umount "$staging"
        return 0
    fi
    echo $((size_kib * 1024)) >"$ready"
    echo "small disk: ${size_kib} KiB tmpfs at $staging, a second volume at $second, 48 MiB at $larger"
}

unmount_disk() {
    rm -f "$ready"
    local mounted
    for mounted in "$staging" "$second" "$larger"; do
        if mountpoint -q "$mounted" 2>/dev/null; then
            umount "$mounted" || { echo "small disk: could not unmount $mounted" >&2; return 1; }
        fi
    done
    rm -rf "$base"
    echo "small disk: removed"
}

case "$action" in
    mount) mount_disk ;;
    unmount) unmount_disk ;;
    *) echo "usage: small-disk.sh mount|unmount BUILD" >&2; exit 2 ;;
esac
