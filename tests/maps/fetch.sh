#!/usr/bin/env bash
# Puts the 13 compiled maps of Debian's openarena-oacmp1 into CACHE/maps and their source MAP
# files into CACHE/sources/maps, downloading the package once (apt-get download, no install).
#   fetch.sh CACHE
set -eu

cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
if [ -f "$cache/maps/oacmpdm10.bsp" ] && [ -f "$cache/sources/maps/oacmpdm10.map" ]; then
    exit 0
fi
if ! ls "$cache"/openarena-oacmp1_*.deb >/dev/null 2>&1; then
    download() { (cd "$cache" && apt-get download openarena-oacmp1 >"$cache/download.log" 2>&1); }
    # A machine whose package lists are missing or old needs them read once first.
    if ! download; then
        if [ "$(id -u)" -eq 0 ]; then
            apt-get update -q </dev/null >>"$cache/download.log" 2>&1 || true
        elif command -v sudo >/dev/null 2>&1; then
            sudo -n apt-get update -q </dev/null >>"$cache/download.log" 2>&1 || true
        fi
        download
    fi || {
        echo "fetch: apt-get download openarena-oacmp1 failed:" >&2
        cat "$cache/download.log" >&2
        exit 1
    }
fi
rm -rf "$cache/deb"
dpkg-deb -x "$cache"/openarena-oacmp1_*.deb "$cache/deb"
pk3=$(find "$cache/deb" -name 'z_oacmp-volume1-v3.pk3' | head -n 1)
[ -n "$pk3" ] || { echo "fetch: the package holds no z_oacmp-volume1-v3.pk3" >&2; exit 1; }
python3 - "$pk3" "$cache" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as pk3:
    for name in pk3.namelist():
        if (name.startswith("maps/") and name.endswith(".bsp")) or \
           (name.startswith("sources/maps/") and name.endswith(".map")):
            pk3.extract(name, sys.argv[2])
PY
rm -rf "$cache/deb"
