# One real conversion the way a user gets it: a dist-like folder holding TOLVANE.exe and the
# real converter as tolvane.dat, a real map (oacmpdm1 of Debian's openarena-oacmp1, fetched
# once into the build folder by tests/maps/fetch.sh) in a folder whose name holds a blank.
# Open, convert, close: the MAP lands next to the BSP, and c:\windows holds nothing new once
# the installed converter is removed again.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2" realmap
owns_windows_file "oacmpdm1.map"

[ -f "$BIN/winmap.exe" ] || fail "the converter $BIN/winmap.exe is not built"
bash "$SRC/tests/maps/fetch.sh" "$BUILD/maps-cache" || fail "cannot fetch the real maps"
mkdir -p "$WORK/dist" "$WORK/real maps"
cp "$BIN/TOLVANE.exe" "$WORK/dist/TOLVANE.exe"
cp "$BIN/winmap.exe" "$WORK/dist/tolvane.dat"
cp "$BUILD/maps-cache/maps/oacmpdm1.bsp" "$WORK/real maps/oacmpdm1.bsp"
bsp=$(windows_path "$WORK/real maps/oacmpdm1.bsp")
before=$(ls -A "$WINDOWS" | sort)

start_app "$WORK/dist" "$WORK/dist/TOLVANE.exe"
wait_until 20 "the window to become active" window_ready
cmp -s "$WORK/dist/tolvane.dat" "$WINDOWS/winmap.exe" || fail "the real converter was not installed"
click $OPEN_X $OPEN_Y
choose "$bsp"
expect_eq "$(status_text)" "$bsp" "status after the choice"
click $CONVERT_X $CONVERT_Y
wait_until 20 "status Ok" test "$(status_text)" = "Ok"
wait_until 120 "the converter's output in c:\\windows" file_exists "$WINDOWS/oacmpdm1.map"
# The converter writes under another name and renames, so once there the output is whole.
sleep 1
shot converted
click $CLOSE_X $CLOSE_Y
wait_app_end 30

result="$WORK/real maps/oacmpdm1.map"
[ -s "$result" ] || fail "no MAP next to the BSP"
grep -q '"classname" "worldspawn"' "$result" || fail "the MAP next to the BSP holds no worldspawn"
brushes=$(grep -c '^ *{ *$' "$result" || true)
echo "ok: $(wc -c <"$result") bytes of MAP next to the BSP, $brushes blocks"
[ -e "$WINDOWS/oacmpdm1.map" ] && fail "the output stayed in c:\\windows"
rm -f "$WINDOWS/winmap.exe"
after=$(ls -A "$WINDOWS" | sort)
[ "$before" = "$after" ] || fail "c:\\windows changed: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')"
echo "ok: nothing of ours left in c:\\windows"
