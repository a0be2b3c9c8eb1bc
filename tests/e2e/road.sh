# The road of one conversion: start (the converter is installed), choose a BSP file whose
# folder name holds a blank through the real chooser, convert, close through the close area.
# The MAP lands next to the BSP, nothing of ours stays in c:\windows, the program has ended.
# On the way: the status texts, the chooser's settings and its place on the screen, the
# window leaving the top-most layer while the chooser is up, and activation not run again
# after the chooser closes.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2" road
owns_windows_file "arena.map"

folder="$WORK/My Maps"
mkdir -p "$folder"
printf 'IBSP stand-in' >"$folder/arena.bsp"
cp "$BIN/tolvane_fake_converter.exe" "$WORK/tolvane.dat"
bsp=$(windows_path "$folder/arena.bsp")

start_app "$WORK"
wait_until 20 "the window to become active" window_ready
out=$(probe window)
expect_eq "$(field "$out" status)" "NONE" "status at start"
expect_eq "$(field "$out" status_focus)" 1 "status field has the focus"
expect_eq "$(field "$out" status_sel)" "0 4" "whole status text selected"
cmp -s "$WORK/tolvane.dat" "$WINDOWS/winmap.exe" || fail "tolvane.dat not installed as c:\\windows\\winmap.exe"
echo "ok: converter installed"
shot start

# Activation runs once: with the installed copy gone, neither the chooser nor its closing
# may install it again.
rm -f "$WINDOWS/winmap.exe"
click $OPEN_X $OPEN_Y
wait_until 20 "the file chooser" chooser_up
out=$(probe chooser)
# The names are held as wide text; under this Western code page they must still read right.
expect_eq "$(field "$(probe screen)" acp)" 1252 "ANSI code page of the prefix"
expect_eq "$(fields "$out" chooser_filter | paste -sd '|')" "Карты *.bsp|Все файлы" "chooser filters"
expect_eq "$(field "$out" chooser_filter_index)" 0 "first filter entry preselected"
expect_eq "$(field "$out" chooser_name)" "" "name box on the first showing"
expect_eq "$(field "$out" owner_class)" "TApplication" "chooser owner"
expect_eq "$(field "$out" chooser_sizable)" 1 "chooser resizable"
expect_eq "$(field "$out" chooser_readonly_box)" 0 "read-only box shown"
read -r left top right bottom <<<"$(field "$out" chooser_rect)"
read -r screen_w screen_h <<<"$(field "$(probe screen)" screen)"
expect_eq "$left" $(((screen_w - (right - left)) / 2)) "chooser left (centred)"
expect_eq "$top" $(((screen_h - (bottom - top)) / 3)) "chooser top (a third down)"
win=$(probe window)
expect_eq "$(field "$win" topmost)" 0 "main window top-most while the chooser is up"
expect_eq "$(field "$win" enabled)" 0 "main window takes input while the chooser is up"
shot chooser
choose "$bsp"
wait_until 20 "the window to be active again" window_ready
expect_eq "$(status_text)" "$bsp" "status after the choice"
sleep 1
[ -e "$WINDOWS/winmap.exe" ] && fail "activation ran again after the chooser closed"
echo "ok: activation not run again"
cp "$WORK/tolvane.dat" "$WINDOWS/winmap.exe"

click $CONVERT_X $CONVERT_Y
wait_until 20 "status Ok" test "$(status_text)" = "Ok"
expect_eq "$(status_text)" "Ok" "status after the launch"
wait_until 30 "the converter's output in c:\\windows" file_exists "$WINDOWS/arena.map"
grep -qF "stand-in map of $bsp" "$WINDOWS/arena.map" || fail "the converter did not get the whole path"
echo "ok: converter got the path with its blank"
shot converted

click $CLOSE_X $CLOSE_Y
wait_app_end 20
[ -f "$folder/arena.map" ] || fail "arena.map not next to arena.bsp"
grep -qF "stand-in map of $bsp" "$folder/arena.map" || fail "arena.map next to the BSP is not the output"
[ -e "$WINDOWS/arena.map" ] && fail "the output stayed in c:\\windows"
echo "ok: the MAP lies next to the BSP and c:\\windows holds no output"
