#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end test in a real X window: the built qz4-setup beside the box
# simulator, worked with real key presses.
#
#   tests/e2e/run_e2e.sh BUILD_DIR
#
# The box reports baud index 3, RTS 0x5, DTR 0x2. The test types "c" into the
# port list, which picks COM900 (the simulator's ttyV0; the list holds only it
# and "Disable"), waits for the box to be acknowledged, tabs from the port list
# through baudRateBox and usbRts to usbDtr (the hidden diagnostic area is no Tab
# stop), toggles it with Space and presses Enter. The box must then receive
# exactly one command frame, carrying the reported settings with DTR bit 0 set:
# so the report was shown, the toggle took and "Save" sent what is shown. A
# screenshot of the window with the settings shown goes to
# BUILD_DIR/qz4-setup.png.
#
# F12 then grows the window to 628 wide to show the diagnostic area, laid
# out so that the whole window stays on the 800 by 600 screen (its screenshot
# goes to BUILD_DIR/qz4-setup-diagnostics.png), and F12 again shrinks it back
# to 451 by 282 where it stood.
#
# Then the box's cable is pulled and plugged back (SIGUSR1 to the simulator):
# the open port hangs up, ttyV0 goes and comes back a second later on a new
# pseudo-terminal, and the box reports its settings again. With no key pressed,
# qz4-setup must reopen COM900 by itself and acknowledge that report within
# 6 s of ttyV0's return, sending the box nothing else.
#
# It runs as root in private namespaces (see sandbox.sh); elsewhere it exits
# with 77, which ctest counts as skipped. Exit 0 pass, 1 fail, 2 usage.

set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/sandbox.sh"
sandbox_enter "${BASH_SOURCE[0]}" "$@"
shift # --in-sandbox

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: run_e2e.sh BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
setup=$build/app/qz4-setup
sim=$build/tools/qz4-box-sim
for program in "$setup" "$sim"; do
    [ -x "$program" ] || {
        echo "FAIL: $program is not built" >&2
        exit 1
    }
done
for tool in xdotool import; do
    command -v "$tool" >/dev/null || sandbox_skip "$tool is not installed (xdotool, imagemagick)"
done

failed=1
finish() {
    if [ "$failed" -ne 0 ] && [ -n "$sandbox_dir" ]; then
        for log in sim setup; do
            [ -f "$sandbox_dir/$log.log" ] || continue
            echo "--- $log.log" >&2
            cat "$sandbox_dir/$log.log" >&2
        done
    fi
    sandbox_cleanup
}
trap finish EXIT
trap 'echo "FAIL: interrupted" >&2; exit 1' INT TERM HUP

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits until FILE holds at least COUNT lines that match REGEX.
wait_for_lines() {
    local file=$1 regex=$2 count=$3 seconds=$4
    local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
    while :; do
        [ "$(grep -Ec -- "$regex" "$file" 2>/dev/null)" -ge "$count" ] && return 0
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# Waits until a line of FILE after line number AFTER matches REGEX.
wait_for_line_after() {
    local file=$1 after=$2 regex=$3 seconds=$4
    local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
    while :; do
        tail -n +$((after + 1)) "$file" | grep -Eq -- "$regex" && return 0
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

sandbox_prepare || fail "cannot prepare the X server"
simlog=$sandbox_dir/sim.log
setuplog=$sandbox_dir/setup.log

# The box reports every 300 ms until acknowledged, and stays unplugged for a
# second when its cable is pulled.
sandbox_spawn sim_pid "$sim" --baud-index 3 --rts 0x5 --dtr 0x2 --interval 300 \
    --replug-delay 1000 >"$simlog" 2>&1
sandbox_wait_for "$simlog" '^port: .*/ttyV0 -> /dev/pts/' 5 ||
    fail "the simulator did not register ttyV0"

sandbox_spawn setup_pid "$setup" >"$setuplog" 2>&1
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^QZ-4 Vexlin Setup' | head -n1)
[ -n "$window" ] || fail "the window of qz4-setup did not appear"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

# The first tick fills the port list half a second after start; a letter
# typed before that finds nothing, so it is typed again (letters a second
# apart start a new search, and each one opens COM900 afresh).
acked=0
for _ in 1 2 3 4 5 6 7 8; do
    xdotool key c
    if sandbox_wait_for "$simlog" '^ack$' 1; then
        acked=1
        break
    fi
done
[ "$acked" -eq 1 ] || fail "the simulator's report was never acknowledged"
grep -q '^command' "$simlog" && fail "a command frame arrived before Save"

# The acknowledge goes out in the same step that shows the settings; give the
# window a moment to paint them, with "Data Updated" lit.
sleep 0.3
import -window "$window" "$build/qz4-setup.png" || fail "cannot take the screenshot"

# portList -> baudRateBox -> usbRts -> usbDtr; Space toggles it; Enter presses Save.
xdotool key Tab Tab Tab space Return
sandbox_wait_for "$simlog" '^command' 5 || fail "no command frame arrived after Enter"
sleep 0.3 # waits for a second, wrong command frame, which must not come

expected='command: baud-index=3 (38400) rts=0x5 dtr=0x3'
commands=$(grep '^command' "$simlog")
[ "$commands" = "$expected" ] ||
    fail "expected the one line '$expected', the box received: $commands"

# Waits until the window's client area is WIDTHxHEIGHT.
wait_for_size() {
    local size=$1 deadline=$((${EPOCHREALTIME/./} + 3000000))
    while :; do
        xdotool getwindowgeometry "$window" | grep -q "Geometry: $size\$" && return 0
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# Waits until the window's client area is 628 wide and lies inside the
# 800 by 600 screen.
wait_for_grown_on_screen() {
    local deadline=$((${EPOCHREALTIME/./} + 3000000)) x y w h
    while :; do
        read -r x y w h < <(xdotool getwindowgeometry --shell "$window" |
            sed -n 's/^[XYWIDTHEG]*=//p' | tr '\n' ' ')
        [ "$w" = 628 ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((y + h)) -le 600 ] && return 0
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# F12 shows the diagnostic area and hides it again.
placed=$(xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9,]*\).*/\1/p')
xdotool key F12
wait_for_grown_on_screen || fail "F12 did not grow the window to 628 wide on the screen:" \
    "$(xdotool getwindowgeometry "$window")"
sleep 0.3
import -window "$window" "$build/qz4-setup-diagnostics.png" || fail "cannot take the screenshot"
xdotool key F12
wait_for_size 451x282 || fail "F12 again did not shrink the window to 451x282:" \
    "$(xdotool getwindowgeometry "$window")"
xdotool getwindowgeometry "$window" | grep -q "Position: $placed " ||
    fail "F12 again did not put the window back at $placed:" "$(xdotool getwindowgeometry "$window")"
[ "$(grep -c '^command' "$simlog")" -eq 1 ] || fail "F12 sent the box a command frame"

# Pull the cable and plug it back; from here on no key is pressed.
# shellcheck disable=SC2154 # sim_pid is set by sandbox_spawn
kill -USR1 "$sim_pid" || fail "cannot signal the simulator"
sandbox_wait_for "$simlog" '^unplugged: .*/ttyV0$' 5 || fail "the simulator did not unplug ttyV0"
wait_for_lines "$simlog" '^port: .*/ttyV0 -> /dev/pts/' 2 5 ||
    fail "the simulator did not plug ttyV0 back in"
replugged=$(grep -n '^port: ' "$simlog" | tail -n1 | cut -d: -f1)
# Every line from here on is the box's after the replug: its "ack" is the
# acknowledge of its fresh report.
wait_for_line_after "$simlog" "$replugged" '^ack$' 6 ||
    fail "qz4-setup did not reopen COM900 by itself and acknowledge the box's report" \
        "within 6 s of ttyV0's return"
sleep 0.3 # waits for a command frame sent with the reopening, which must not come
after=$(tail -n +$((replugged + 1)) "$simlog" | grep -Ev '^(settings: .*|ack)$')
[ -z "$after" ] ||
    fail "after reopening COM900 the box expected only an acknowledge, it received: $after"

failed=0
echo "PASS: the box received '$expected', and its report after the replug was acknowledged" \
    "with no key pressed; screenshot: $build/qz4-setup.png"
