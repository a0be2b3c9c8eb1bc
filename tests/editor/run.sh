#!/usr/bin/env bash
# The editor check on real maps: fetches Debian's openarena-oacmp1 into the build folder's map
# cache (tests/maps/fetch.sh), converts its 13 maps, and the Quake III maps of ../shared/corpus
# when it is there, with the native winmap and loads each result in DarkRadiant under a private
# Xvfb (check.py). Its work folder is BUILD_DIR/editor-check; the maps are linked into one folder,
# BUILD_DIR/editor-maps.
#   run.sh BUILD_DIR SOURCE_DIR WINMAP
set -eu

build=$1
source=$2
winmap=$3
cache=$build/maps-cache
maps="oacmpctf1 oacmpctf2 oacmpctf3 oacmpdm1 oacmpdm2 oacmpdm3 oacmpdm4 oacmpdm5 oacmpdm6 oacmpdm7 oacmpdm8 oacmpdm9 oacmpdm10"

command -v darkradiant >/dev/null 2>&1 || { echo "editor check: darkradiant is missing (tools/setup.sh installs it)" >&2; exit 1; }
command -v Xvfb >/dev/null 2>&1 || { echo "editor check: Xvfb is missing (tools/setup.sh installs it)" >&2; exit 1; }
bash "$source/tests/maps/fetch.sh" "$cache"
folder=$build/editor-maps
rm -rf "$folder"
mkdir -p "$folder"
for name in $maps; do
    ln -s "$(realpath "$cache/maps/$name.bsp")" "$folder/$name.bsp"
done
corpus=$source/../shared/corpus/quake3
if [ -d "$corpus" ]; then
    for bsp in "$corpus"/*.bsp; do
        name=$(basename "$bsp" .bsp)
        ln -s "$(realpath "$bsp")" "$folder/$name.bsp"
        maps="$maps $name"
    done
fi
exec python3 "$source/tests/editor/check.py" --winmap "$winmap" --bsp-folder "$folder" \
    --work "$build/editor-check" --game "$cache/baseoa" $maps </dev/null
