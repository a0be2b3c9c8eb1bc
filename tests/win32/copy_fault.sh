#!/usr/bin/env bash
# Runs CopyFaultTest.cpp against a drive that really fills up part-way through a copy.
# Preferred: an 1100 KiB tmpfs mounted here and mapped as a Wine drive letter (a full disk).
# Where mounting is not permitted: a plain folder, with the test process under an 1100 KiB
# file-size limit, which refuses writes past that size in the same way.
# Usage (through tolvane_script_test): copy_fault.sh <win32 build folder> <source folder>
set -eu
build=$1
work=$build/test-env/copy-fault-$$
base=tolvane-fault-$$
output=$WINEPREFIX/drive_c/windows/$base.map
link=
mounted=

cleanup() {
    [ -n "$link" ] && rm -f "$link"
    [ -n "$mounted" ] && umount "$work/drive"
    rm -rf "$work" "$output"
}
trap cleanup EXIT

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

mkdir -p "$work/drive" "$work/sources"
head -c $((3 << 20)) /dev/urandom >"$work/sources/long.bin"
head -c $((1200 << 10)) /dev/urandom >"$work/sources/ragged.bin"
cp "$work/sources/long.bin" "$output"

limit=unlimited
if mount -t tmpfs -o size=1100k tmpfs "$work/drive" 2>/dev/null; then
    mounted=1
    for letter in t u v w x y; do
        if [ ! -e "$WINEPREFIX/dosdevices/$letter:" ] && [ ! -L "$WINEPREFIX/dosdevices/$letter:" ]; then
            link=$WINEPREFIX/dosdevices/$letter:
            break
        fi
    done
    [ -n "$link" ] || { echo "copy_fault: no free drive letter" >&2; exit 1; }
    ln -s "$work/drive" "$link"
    folder="${letter^^}:\\"
    echo "copy_fault: 1100 KiB tmpfs as drive $folder"
else
    limit=1100
    folder=$(windows_path "$work/drive")
    echo "copy_fault: mount refused; 1100 KiB file-size limit on $folder"
fi

export TOLVANE_FAULT_FOLDER=$folder
export TOLVANE_FAULT_SOURCES=$(windows_path "$work/sources")
export TOLVANE_FAULT_OUTPUT="c:\\windows\\$base.map"
# A write past the limit raises SIGXFSZ unless ignored; ignored, it fails with EFBIG instead.
(ulimit -f "$limit"; trap '' XFSZ; wine "$build/bin/tolvane_copy_fault_tests.exe")
left=$(ls -A "$work/drive")
[ -z "$left" ] || { echo "copy_fault: left on the drive: $left" >&2; exit 1; }
