#!/usr/bin/env bash
# The real-map check: fetches Debian's openarena-oacmp1 (13 compiled maps and the MAP files they
# were compiled from) into a cache under the build folder, unpacks the .bsp and source .map
# files from its pk3 archive, and runs the checker on all 13 maps.
#   run.sh BUILD_DIR SOURCE_DIR CHECKER [MIN_SHARE]
set -eu

build=$1
checker=$3
floor=${4:-99.5}
cache=$build/maps-cache
maps="oacmpctf1 oacmpctf2 oacmpctf3 oacmpdm1 oacmpdm2 oacmpdm3 oacmpdm4 oacmpdm5 oacmpdm6 oacmpdm7 oacmpdm8 oacmpdm9 oacmpdm10"

bash "$(dirname "$0")/fetch.sh" "$cache"
rm -rf "$cache/out"
mkdir -p "$cache/out"
"$checker" "$cache/maps" "$cache/sources/maps" "$cache/out" "$floor" $maps
rm -rf "$cache/out"
