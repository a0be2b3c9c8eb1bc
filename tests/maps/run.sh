#!/usr/bin/env bash
# The real-map check: fetches Debian's openarena-oacmp1 (13 compiled maps and the MAP files they
# were compiled from) and the game data they use into a cache under the build folder, unpacks
# the .bsp and source .map files from its pk3 archive, and runs the checker on all 13 maps.
#   run.sh BUILD_DIR SOURCE_DIR CHECKER [MIN_SHARE]
set -eu

build=$1
checker=$3
floor=${4:-99.5}
cache=$build/maps-cache
# Each map with its texture alignment floors (percent): drawn sides reproducing the BSP's st,
# and source sides textured the same way. The second is low where an image of the game data
# has another size now than when the map was compiled (oacmpdm10, oacmpdm7, oacmpctf1).
maps="oacmpctf1:99.8:84 oacmpctf2:99.8:99 oacmpctf3:99.8:99.5 oacmpdm1:99.8:91.5 oacmpdm2:99.8:99.5
      oacmpdm3:99.8:99.5 oacmpdm4:99.8:99.5 oacmpdm5:99.8:99.5 oacmpdm6:99.8:96 oacmpdm7:99.8:55
      oacmpdm8:99.8:95 oacmpdm9:99.8:99.5 oacmpdm10:99.8:34"

bash "$(dirname "$0")/fetch.sh" "$cache"
rm -rf "$cache/out"
mkdir -p "$cache/out"
"$checker" "$cache/maps" "$cache/sources/maps" "$cache/out" "$floor" --game "$cache/baseoa" $maps
rm -rf "$cache/out"
