#!/usr/bin/env bash
# Puts the 13 compiled maps of Debian's openarena-oacmp1 into CACHE/maps and their source MAP
# files into CACHE/sources/maps, and the game data they were made with (the pk3 archives of
# openarena-oacmp1, openarena-081-textures and openarena-data) into CACHE/baseoa, downloading
# each package once (apt-get download, no install).
#   fetch.sh CACHE
set -eu

cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
game_pk3s="z_oacmp-volume1-v3.pk3 pak4-textures.pk3 pak0.pk3"
have_game() {
    for p in $game_pk3s; do [ -f "$cache/baseoa/$p" ] || return 1; done
}
if [ -f "$cache/maps/oacmpdm10.bsp" ] && [ -f "$cache/sources/maps/oacmpdm10.map" ] && have_game; then
    exit 0
fi
packages="openarena-oacmp1 openarena-081-textures openarena-data"
have_debs() {
    for p in $packages; do ls "$cache/${p}_"*.deb >/dev/null 2>&1 || return 1; done
}
if ! have_debs; then
    download() { (cd "$cache" && apt-get download $packages >"$cache/download.log" 2>&1); }
    # A machine whose package lists are missing or old needs them read once first.
    if ! download; then
        if [ "$(id -u)" -eq 0 ]; then
            apt-get update -q </dev/null >>"$cache/download.log" 2>&1 || true
        elif command -v sudo >/dev/null 2>&1; then
            sudo -n apt-get update -q </dev/null >>"$cache/download.log" 2>&1 || true
        fi
        download
    fi || {
        echo "fetch: apt-get download $packages failed:" >&2
        cat "$cache/download.log" >&2
        exit 1
    }
fi
rm -rf "$cache/deb"
for p in $packages; do
    dpkg-deb -x "$cache/${p}_"*.deb "$cache/deb"
done
pk3=$(find "$cache/deb" -type f -name 'z_oacmp-volume1-v3.pk3' | head -n 1)
[ -n "$pk3" ] || { echo "fetch: the package holds no z_oacmp-volume1-v3.pk3" >&2; exit 1; }
python3 - "$pk3" "$cache" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as pk3:
    for name in pk3.namelist():
        if (name.startswith("maps/") and name.endswith(".bsp")) or \
           (name.startswith("sources/maps/") and name.endswith(".map")):
            pk3.extract(name, sys.argv[2])
PY
mkdir -p "$cache/baseoa"
for p in $game_pk3s; do
    found=$(find "$cache/deb" -type f -name "$p" | head -n 1)
    [ -n "$found" ] || { echo "fetch: the packages hold no $p" >&2; exit 1; }
    mv "$found" "$cache/baseoa/$p"
done
rm -rf "$cache/deb"
