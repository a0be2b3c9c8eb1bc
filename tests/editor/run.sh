#!/usr/bin/env bash
# The editor check on real maps: fetches Debian's openarena-oacmp1 into the build folder's map
# cache (tests/maps/fetch.sh), converts its 13 maps with the native winmap and loads each result
# in DarkRadiant under a private Xvfb (check.py). Its work folder is BUILD_DIR/editor-check.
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
exec python3 "$source/tests/editor/check.py" --winmap "$winmap" --bsp-folder "$cache/maps" \
    --work "$build/editor-check" --game "$cache/baseoa" $maps </dev/null
