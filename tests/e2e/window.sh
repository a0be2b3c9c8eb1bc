# The main window: no caption or border, top-most, centred, client 292 x 173, the status
# field's place, border and colour, the application's window with the title and the icon.
# Then the click rules: clicks outside the click areas, other buttons and a press that ends
# elsewhere set off nothing; the shared row of the open and convert areas belongs to convert;
# the status field takes the clicks in its rectangle; typed text is replaced at the next
# status change; no key sets off an action; a double click runs its action once; minimising
# and restoring through the taskbar button, or switching to another application and back, do
# not run the activation again. Last, the
# taskbar button's close command ends the program without collecting a pending result.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2" window
owns_windows_file "one.map"

cp "$BIN/tolvane_fake_converter.exe" "$WORK/tolvane.dat"
mkdir -p "$WORK/maps"
printf 'IBSP stand-in' >"$WORK/maps/one.bsp"
bsp=$(windows_path "$WORK/maps/one.bsp")
launches="$WINDOWS/tolvane-e2e-launches.log"

start_app "$WORK"
wait_until 20 "the window to become active" window_ready
out=$(probe window)
read -r screen_w screen_h <<<"$(field "$(probe screen)" screen)"
expect_eq "$(field "$out" rect)" \
    "$(((screen_w - 292) / 2)) $(((screen_h - 173) / 2)) $(((screen_w - 292) / 2 + 292)) $(((screen_h - 173) / 2 + 173))" \
    "window rectangle (centred, no frame)"
expect_eq "$(field "$out" client)" "292 173" "client area"
for flag in caption border sysmenu thickframe; do
    expect_eq "$(field "$out" $flag)" 0 "window has $flag"
done
expect_eq "$(field "$out" popup)" 1 "popup window"
expect_eq "$(field "$out" topmost)" 1 "top-most"
expect_eq "$(field "$out" owner_class)" "TApplication" "owned by the application's window"
expect_eq "$(field "$out" app_title)" "TOLVANE" "application title"
expect_eq "$(field "$out" app_visible)" 1 "application window carries the taskbar button"
expect_eq "$(field "$out" app_toolwindow)" 0 "application window is no tool window"
expect_eq "$(field "$out" status_rect)" "24 120 265 141" "status field rectangle"
expect_eq "$(field "$out" status_clientedge)" 1 "status field sunken border"
expect_eq "$(field "$out" status_pixel)" "128 240 176" "status field background"
icon=$(probe icon "$(windows_path "$BIN/TOLVANE.exe")")
expect_eq "$(field "$icon" icon_image)" "32x32 4 bits" "program icon"
shot window

# Minimising and restoring through the taskbar button hides and shows the window; the
# activation does not run again (it would install the converter anew).
rm -f "$WINDOWS/winmap.exe"
probe minimize >/dev/null
wait_until 10 "the window to be hidden" test "$(field "$(probe window)" visible)" = 0
expect_eq "$(field "$(probe window)" app_minimized)" 1 "application minimised"
probe restore >/dev/null
wait_until 10 "the window to be back" window_ready
expect_eq "$(field "$(probe window)" status_focus)" 1 "status field has the focus after restoring"
sleep 0.5
[ -e "$WINDOWS/winmap.exe" ] && fail "activation ran again after minimising and restoring"
echo "ok: activation not run again after minimising and restoring"
# Another application takes the activation, then the user clicks back into the window: it
# stayed top-most meanwhile, and the activation does not run again either.
other=$(probe other-app 1500)
expect_eq "$(field "$other" other_active)" 1 "the other application became active"
click $STATUS_X $STATUS_Y
wait_until 10 "the window to be active again" window_ready
sleep 0.5
[ -e "$WINDOWS/winmap.exe" ] && fail "activation ran again after switching applications"
echo "ok: activation not run again after switching applications"
cp "$WORK/tolvane.dat" "$WINDOWS/winmap.exe"

nothing_happened() {
    local what=$1 expected_status=$2
    sleep 0.8
    no_chooser || fail "$what opened the chooser"
    no_box || fail "$what brought up an error box"
    [ -e "$launches" ] && fail "$what launched the converter"
    expect_eq "$(status_text)" "$expected_status" "status after $what"
}

# Outside the click areas: the caption strip left of the cross, right of the lettering,
# the credits line.
for point in "150 20" "285 100" "10 160" "246 20"; do
    click $point
    nothing_happened "a click at $point" "NONE"
done
# Other buttons on the open area.
click $OPEN_X $OPEN_Y 3
nothing_happened "a right click on the open area" "NONE"
click $OPEN_X $OPEN_Y 2
nothing_happened "a middle click on the open area" "NONE"
# A press on the open area that ends on the convert area, and one that ends outside.
xdotool mousemove $((FORM_LEFT + OPEN_X)) $((FORM_TOP + OPEN_Y)) mousedown 1 \
    mousemove $((FORM_LEFT + CONVERT_X)) $((FORM_TOP + CONVERT_Y)) mouseup 1
nothing_happened "a press on open released on convert" "NONE"
xdotool mousemove $((FORM_LEFT + OPEN_X)) $((FORM_TOP + OPEN_Y)) mousedown 1 \
    mousemove $((FORM_LEFT + 285)) $((FORM_TOP + 60)) mouseup 1
nothing_happened "a press on open released outside" "NONE"

# Typing into the status field is allowed and read by nobody; keys set off nothing.
click $STATUS_X $STATUS_Y
xdotool key End shift+Home
xdotool type --delay 20 "typed"
expect_eq "$(status_text)" "typed" "status after typing"
click 148 120
nothing_happened "a click on the status field's row over the convert area" "typed"
for key in Return Escape Tab F1 F10 space; do
    xdotool key $key
    sleep 0.3
done
no_chooser || fail "a key opened the chooser"
no_box || fail "a key brought up an error box"
[ -e "$launches" ] && fail "a key launched the converter"
expect_eq "$(status_text | sed 's/ *$//')" "typed" "status after the keys"
# The last row of the open area's rectangle belongs to convert: before any choice that
# only says so, and replaces the typed text.
click 148 80
wait_until 10 "the convert message" test "$(status_text)" = "Please open file BSP"
expect_eq "$(status_text)" "Please open file BSP" "status after convert before a choice"
no_chooser || fail "the shared row opened the chooser"
# The row above it is the open area's.
click 148 79
choose "$bsp"
wait_until 20 "the window to be active again" window_ready
expect_eq "$(status_text)" "$bsp" "status after the choice"

# A double click on convert launches once (a second run would fail to collect the output
# it has not written yet, or launch a second time).
click $CONVERT_X $CONVERT_Y 1 2
wait_until 30 "the converter's output" file_exists "$WINDOWS/one.map"
sleep 1.5
no_box || fail "the double click ran convert twice: $(field "$(probe box)" box_text)"
expect_eq "$(wc -l <"$launches" | tr -d ' ')" 1 "launches after a double click"
expect_eq "$(status_text)" "Ok" "status after the launch"

# The taskbar button's close command: the program ends, the result stays uncollected.
probe syscommand-close >/dev/null
wait_app_end 20
[ -e "$WINDOWS/one.map" ] || fail "the pending output was collected or removed"
[ -e "$WORK/maps/one.map" ] && fail "closing by the system collected the result"
echo "ok: closed by the system without collecting"
