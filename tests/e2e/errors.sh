# Error boxes with their exact texts and the full-stop rule, and the window going on after
# each: a missing tolvane.dat at start ("Cannot open file tolvane.dat.", activation not run
# again afterwards), cancel then convert ("List index out of bounds (0)", no full stop added),
# a chosen path the ANSI code page cannot hold (refused, not mangled), a collection that
# fails ("...nomap.map.", the window stays open, the next click tries again) and a result
# folder that has gone (a message ending in a backslash gets its full stop). On the way: the
# chooser starts from the last confirmed path and filter entry, a cancel changes neither, and
# a path longer than its 260-character name box counts as no choice. The screenshot of the
# box a click raises shows it drawn, as a user sees it, not as a black or blank area.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2" errors
owns_windows_file "nomap.map" "two.map"
launches="$WINDOWS/tolvane-e2e-launches.log"

# --- no tolvane.dat in the working directory -------------------------------------------
mkdir -p "$WORK/empty"
start_app "$WORK/empty"
expect_box "Cannot open file tolvane.dat."
expect_eq "$(field "$(probe window)" visible)" 1 "window shown under the box"
shot missing-dat
dismiss_box
[ -e "$WINDOWS/winmap.exe" ] && fail "a converter was installed without tolvane.dat"
click $CONVERT_X $CONVERT_Y
wait_until 10 "the convert message" test "$(status_text)" = "Please open file BSP"
echo "ok: the window works after the box"
click $OPEN_X $OPEN_Y
cancel_chooser
sleep 1
no_box || fail "activation ran again after the chooser: $(field "$(probe box)" box_text)"
expect_eq "$(status_text)" "Please open file BSP" "status after a cancelled choice"
probe close-app >/dev/null
wait_app_end 20

# --- with the stand-in converter --------------------------------------------------------
cp "$BIN/tolvane_fake_converter.exe" "$WORK/tolvane.dat"
mkdir -p "$WORK/maps" "$WORK/gone" "$WORK/Карты"
for name in first nomap; do printf 'IBSP' >"$WORK/maps/$name.bsp"; done
printf 'IBSP' >"$WORK/gone/two.bsp"
first=$(windows_path "$WORK/maps/first.bsp")
nomap=$(windows_path "$WORK/maps/nomap.bsp")
two=$(windows_path "$WORK/gone/two.bsp")
gone=$(windows_path "$WORK/gone")
start_app "$WORK"
wait_until 20 "the window to become active" window_ready

click $OPEN_X $OPEN_Y
choose "$first"
wait_until 20 "the window" window_ready
expect_eq "$(status_text)" "$first" "status after the first choice"

# The next showing starts from the confirmed path: the chooser opens in its folder and shows
# its file name. A cancel keeps path and filter entry.
click $OPEN_X $OPEN_Y
wait_until 20 "the file chooser" chooser_up
out=$(probe chooser)
expect_eq "$(field "$out" chooser_name)" "first.bsp" "name box after a confirmed choice"
expect_eq "$(field "$out" chooser_filter_index)" 0 "filter entry after a confirmed choice"
chooser_pick_filter
wait_until 10 "the second filter entry" test "$(field "$(probe chooser)" chooser_filter_index)" = 1
cancel_chooser
click $OPEN_X $OPEN_Y
wait_until 20 "the file chooser" chooser_up
out=$(probe chooser)
expect_eq "$(field "$out" chooser_name)" "first.bsp" "name box after a cancel"
expect_eq "$(field "$out" chooser_filter_index)" 0 "filter entry after a cancel"
chooser_pick_filter
wait_until 10 "the second filter entry" test "$(field "$(probe chooser)" chooser_filter_index)" = 1
chooser_key Return
wait_until 20 "the chooser to close" no_chooser
wait_until 20 "the window" window_ready
expect_eq "$(status_text)" "$first" "status after confirming the name box as it was"
click $OPEN_X $OPEN_Y
wait_until 20 "the file chooser" chooser_up
expect_eq "$(field "$(probe chooser)" chooser_filter_index)" 1 "filter entry after confirming with it"
cancel_chooser

# The cancel left the chooser's list empty: convert reads entry 0 of it.
click $CONVERT_X $CONVERT_Y
expect_box "List index out of bounds (0)"
dismiss_box
expect_eq "$(status_text)" "$first" "status after the list error"
[ -e "$launches" ] && fail "convert launched after a cancelled choice"

# A path the ANSI code page (1252 here) cannot hold is refused with a clear error.
click $OPEN_X $OPEN_Y
wait_until 20 "the file chooser" chooser_up
windows_path "$WORK/Карты/arena.bsp" >"$WORK/cyrillic.txt"
probe settext "$WORK/cyrillic.txt" >/dev/null
chooser_key Return
wait_until 20 "the chooser to close" no_chooser
ansi_shown=$(windows_path "$WORK")'\?????\arena.bsp'
expect_box "Cannot use file $ansi_shown: its name holds characters that the system's code page 1252 cannot hold."
shot unrepresentable-path
expect_box_drawn unrepresentable-path
dismiss_box
expect_eq "$(status_text)" "$first" "status after a refused path"

# A conversion that writes nothing: the collection fails at every click, the window stays.
click $OPEN_X $OPEN_Y
choose "$nomap"
wait_until 20 "the window" window_ready
click $CONVERT_X $CONVERT_Y
wait_until 20 "status Ok" test "$(status_text)" = "Ok"
wait_until 20 "the launch" file_exists "$launches"
sleep 1
click $CLOSE_X $CLOSE_Y
expect_box 'Cannot open file c:\windows\nomap.map.'
dismiss_box
running "$APP_PID" || fail "the program ended although the collection failed"
expect_eq "$(status_text)" "Ok" "status after a failed collection"

# The output turns up late: the next click collects it, then does its own work.
printf 'late map' >"$WINDOWS/nomap.map"
click $OPEN_X $OPEN_Y
choose "$two"
wait_until 20 "the window" window_ready
[ "$(cat "$WORK/maps/nomap.map" 2>/dev/null)" = "late map" ] || fail "the late output was not collected"
[ -e "$WINDOWS/nomap.map" ] && fail "the collected output stayed in c:\\windows"
echo "ok: the next click collected the late output"

# The result's folder has gone: "Cannot create file <folder>\" gets a full stop.
click $CONVERT_X $CONVERT_Y
wait_until 30 "the converter's output" file_exists "$WINDOWS/two.map"
rm -rf "$WORK/gone"
click $CLOSE_X $CLOSE_Y
expect_box "Cannot create file $gone\\."
dismiss_box
running "$APP_PID" || fail "the program ended although the collection failed"

probe close-app >/dev/null
wait_app_end 20
[ -e "$WINDOWS/two.map" ] || fail "closing by the system removed the pending output"
echo "ok: a close request ends the program without collecting"

# --- the name box holds 260 characters: a path of 259 is taken, one of 260 is not -------
mkdir -p "$WORK/long"
folder=$(windows_path "$WORK/long")
fill() { printf "%0$1d" 0 | tr 0 a; }
path259="$folder\\$(fill $((259 - ${#folder} - 5))).bsp"
path260="$folder\\$(fill $((260 - ${#folder} - 5))).bsp"
expect_eq "${#path259} ${#path260}" "259 260" "lengths of the long paths"
start_app "$WORK"
wait_until 20 "the window to become active" window_ready
click $OPEN_X $OPEN_Y
choose "$path259"
expect_eq "$(status_text)" "$path259" "status after a 259-character path"
click $OPEN_X $OPEN_Y
wait_until 20 "the file chooser" chooser_up
printf '%s' "$path260" >"$WORK/long.txt"
probe settext "$WORK/long.txt" >/dev/null
chooser_key Return
wait_until 20 "the chooser to close" no_chooser
no_box || fail "a box came up for a path too long: $(field "$(probe box)" box_text)"
wait_until 20 "the window" window_ready
expect_eq "$(status_text)" "$path259" "status after a 260-character path"
click $CONVERT_X $CONVERT_Y
expect_box "List index out of bounds (0)"
dismiss_box
probe close-app >/dev/null
wait_app_end 20
