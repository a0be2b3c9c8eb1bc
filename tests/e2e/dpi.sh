# The window at 96 and at 120 pixels per inch: the client area, the click areas and the
# status field scale by the height of the digit zero in the scaled font over 13, so the
# click areas stay over their lettering. Saves a screenshot of the window at each density,
# and one with the click areas and the status field outlined, in the build tree; clicks the
# scaled open and close areas. The prefix's density setting is restored afterwards.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2" dpi
cp "$BIN/tolvane_fake_converter.exe" "$WORK/tolvane.dat"

key='HKCU\Control Panel\Desktop'
saved=$(wine reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '/LogPixels/ {print $3}')
if [ -n "$saved" ]; then
    at_exit "wine reg add '$key' /v LogPixels /t REG_DWORD /d $((saved)) /f >/dev/null 2>&1"
else
    at_exit "wine reg delete '$key' /v LogPixels /f >/dev/null 2>&1"
fi

# MulDiv for positive values: value * numerator / denominator, rounded half up.
muldiv() { echo $(((2 * $1 * $2 + $3) / (2 * $3))); }

for ppi in 96 120; do
    wine reg add "$key" /v LogPixels /t REG_DWORD /d $ppi /f >/dev/null 2>&1
    expect_eq "$(field "$(probe screen)" ppi)" $ppi "pixels per inch"
    start_app "$WORK"
    wait_until 20 "the window to become active" window_ready
    out=$(probe window)
    read -r width height <<<"$(field "$out" client)"
    scale=""
    for m in $(seq 10 40); do
        if [ "$(muldiv 292 $m 13)" = "$width" ] && [ "$(muldiv 173 $m 13)" = "$height" ]; then
            scale=$m
            break
        fi
    done
    [ -n "$scale" ] || fail "client $width x $height at $ppi ppi is not 292 x 173 scaled by n/13"
    echo "ok: client $width x $height = 292 x 173 scaled by $scale/13 at $ppi ppi"
    if [ $ppi = 96 ]; then
        expect_eq "$scale" 13 "no scaling at 96 ppi"
    else
        [ "$scale" -gt 13 ] || fail "not scaled up at $ppi ppi"
    fi
    read -r screen_w screen_h <<<"$(field "$(probe screen)" screen)"
    expect_eq "$(field "$out" rect)" \
        "$(((screen_w - width) / 2)) $(((screen_h - height) / 2)) $(((screen_w - width) / 2 + width)) $(((screen_h - height) / 2 + height))" \
        "centred window at $ppi ppi"
    read -r sl st sr sb <<<"$(field "$out" status_rect)"
    expect_eq "$sl $st $sr" "$(muldiv 24 $scale 13) $(muldiv 120 $scale 13) $(muldiv 265 $scale 13)" \
        "status field edges at $ppi ppi"
    [ $ppi = 96 ] && expect_eq "$((sb - st))" 21 "status field height at 96 ppi"
    [ $ppi != 96 ] && { [ $((sb - st)) -gt 21 ] || fail "status field height did not follow its font"; }

    # Screenshots: the window, and the window with the scaled click areas outlined.
    xwd -root -silent | convert xwd:- -crop "${width}x${height}+${FORM_LEFT}+${FORM_TOP}" +repage \
        "$WORK/window-$ppi.png"
    draw=""
    for area in "248 8 33 25 red" "24 40 249 41 yellow" "24 80 249 41 magenta"; do
        read -r x y w h colour <<<"$area"
        draw="$draw -stroke $colour -draw 'rectangle $(muldiv $x $scale 13),$(muldiv $y $scale 13) $(($(muldiv $((x + w)) $scale 13) - 1)),$(($(muldiv $((y + h)) $scale 13) - 1))'"
    done
    draw="$draw -stroke cyan -draw 'rectangle $sl,$st $((sr - 1)),$((sb - 1))'"
    eval convert "'$WORK/window-$ppi.png'" -fill none $draw "'$WORK/click-areas-$ppi.png'"
    echo "screenshots: $WORK/window-$ppi.png $WORK/click-areas-$ppi.png"

    # The scaled click areas work.
    click "$(muldiv $OPEN_X $scale 13)" "$(muldiv $OPEN_Y $scale 13)"
    cancel_chooser
    click "$(muldiv $CONVERT_X $scale 13)" "$(muldiv $CONVERT_Y $scale 13)"
    wait_until 10 "the convert message" test "$(status_text)" = "Please open file BSP"
    click "$(muldiv $CLOSE_X $scale 13)" "$(muldiv $CLOSE_Y $scale 13)"
    wait_app_end 20
done
