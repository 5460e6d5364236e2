#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The setup window's frame on Wayland, seen from outside on two headless
# compositors:
# - weston draws no frames for its clients: the window draws its own, not
#   Qt's (no decoration plugin and no OpenGL stack mapped), and its xdg
#   surface and buffer are larger than the same window's without a frame, by
#   borders and a title bar; as a screen reader finds it (AT-SPI), the frame
#   has a "Minimise" and a "Close" button and nothing that maximises; the
#   first asks the compositor to minimise the window, the second ends the
#   program, with exit status 0;
# - sway draws them (xdg-decoration): the frame is negotiated server-side, sway
#   shows the window with a normal border and a title bar, and the window maps
#   neither a decoration plugin nor an OpenGL stack;
# - on both, the window asking for a maximised and a full-screen state (as its
#   frame's buttons do), and on sway the compositor's full-screen toggle, are
#   answered without a protocol error: the program stays alive and its window
#   ends at its own size, in the normal state;
# - with Qt's decorations turned off by the user, no frame and no OpenGL stack.
#
#   tests/wayland_frame.sh BUILD_DIR
#
# Runs in the private namespaces of tests/e2e/sandbox.sh, with the machine's
# serial ports hidden (needs root), the window's accessibility bridge on a
# private session bus; skipped (77) without root, weston, sway, Qt's Wayland
# plugin, dbus-daemon or the system Python's AT-SPI bindings. Every process it starts is ended by its pid; every wait
# is bounded.

set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/e2e/sandbox.sh"
. "$here/wayland_frame_compositors.sh"

if [ "${1:-}" != --in-sandbox ]; then
    [ $# -eq 1 ] && [ -d "$1" ] || {
        echo "usage: wayland_frame.sh BUILD_DIR" >&2
        exit 2
    }
    if why=$(wl_why_not); then
        echo "SKIP: wayland_frame.sh: $why" >&2
        exit $SANDBOX_SKIP
    fi
    command -v dbus-daemon >/dev/null || {
        echo "SKIP: wayland_frame.sh: dbus-daemon is not installed" >&2
        exit $SANDBOX_SKIP
    }
    /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || {
        echo "SKIP: wayland_frame.sh: the AT-SPI bindings are missing (python3-gi, gir1.2-atspi-2.0)" >&2
        exit $SANDBOX_SKIP
    }
fi
sandbox_enter "${BASH_SOURCE[0]}" "$@"
shift # --in-sandbox
build=$(cd "$1" && pwd)
setup=$build/app/qz4-setup
probe=$build/tests/window_state_probe
for program in "$setup" "$probe"; do
    [ -x "$program" ] || {
        echo "$program is not built" >&2
        exit 1
    }
done

trap 'wl_stop; sandbox_cleanup' EXIT
trap 'echo "interrupted" >&2; exit 1' INT TERM HUP

sandbox_hide_ports
sandbox_private_runtime_dir
unset DISPLAY

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Under AddressSanitizer, the leaks of Qt's Wayland plugin at the program's
# end are not the program's: they are told apart by their whole stacks.
qt_leaks=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
    "LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/qt_wayland.supp")

# Starts the window on `display` with the given environment, waits for its
# first frame on screen, and leaves its pid in `window_pid` and its log in `log`.
show_window() { # name display env-assignments...
    local name=$1 display=$2
    shift 2
    log=$sandbox_dir/$name.log
    wl_spawn window_pid "$log" "$display" env "${qt_leaks[@]}" "$@" "$setup"
    wl_wait_window "$log" 15 || {
        fail "$name: no window appeared"
        sed 's/^/  | /' "$log" | grep -v ' -> \|@[0-9]*\.' | head -20 >&2
        return 1
    }
    sleep 0.3 # the frame is drawn with the first buffer; let it settle
}

# The states the probe's window asked for are answered: it is alive, no
# protocol error was raised, and its window ends at `w` x `h`, in the normal
# state (the probe prints "state S size WxH" lines on stdout, here `out`).
check_states_answered() { # name out w h
    local name=$1 out=$2 w=$3 h=$4
    local deadline=$((${EPOCHREALTIME/./} + 10000000))
    while [ "$(tail -n1 "$out")" != "state 0 size ${w}x${h}" ] && [ "${EPOCHREALTIME/./}" -lt "$deadline" ]; do
        sleep 0.05
    done
    # A child that ended is a zombie until reaped: kill -0 would still find it.
    grep -qv '^[0-9]* (.*) Z' "/proc/$window_pid/stat" 2>/dev/null || fail "$name: the program ended after a maximise or full-screen request"
    grep -q 'Protocol error\|error [0-9]*:\|does not match' "$log" &&
        fail "$name: $(grep -m1 'Protocol error\|does not match' "$log")"
    local last
    last=$(tail -n1 "$out")
    [ "$last" = "state 0 size ${w}x${h}" ] ||
        fail "$name: the window ends as '$last', not at its own ${w}x${h} in the normal state"
}

# Starts the probe on `display`, its stdout in `out`; then as show_window.
show_probe() { # name display
    out=$sandbox_dir/$1.out
    log=$sandbox_dir/$1.log
    sandbox_spawn window_pid env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$2" \
        WAYLAND_DEBUG=client "$probe" >"$out" 2>"$log"
    wl_wait_window "$log" 15 || {
        fail "$1: no window appeared"
        return 1
    }
    sandbox_wait_for "$out" '^state' 5
}

# A private session bus, on which the accessibility bus starts on demand; its
# address in `session_bus`.
start_session_bus() {
    local address=$sandbox_dir/session-bus
    sandbox_spawn bus_pid dbus-daemon --session --nofork --nopidfile --print-address=3 \
        3>"$address" >"$sandbox_dir/session-bus.log" 2>&1
    sandbox_wait_for "$address" '^unix:' 5 && session_bus=$(head -n1 "$address")
}

# The push buttons of the accessible application with pid `pid`, as a screen
# reader finds them: their names, one a line; then presses those named.
accessible_buttons() { # pid names-to-press...
    DBUS_SESSION_BUS_ADDRESS=$session_bus PYTHONPATH=$here /usr/bin/python3 - "$@" <<'EOF'
import sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
from atspi_check import descendants

pid, press = int(sys.argv[1]), sys.argv[2:]

buttons = {}
deadline = time.monotonic() + 15
while time.monotonic() < deadline and "Close" not in buttons:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            buttons = {node.get_name(): node for node in descendants(app)
                       if node.get_role() == Atspi.Role.PUSH_BUTTON}
    time.sleep(0.2)
for name in sorted(buttons):
    print(name)
sys.stdout.flush()
for name in press:
    if name not in buttons or not buttons[name].do_action(0):
        sys.exit(f"cannot press {name}")
EOF
}

# Waits, at most `seconds`, for the child `pid` to end; its exit status in `status`.
wait_for_end() { # pid seconds
    local pid=$1 deadline=$((${EPOCHREALTIME/./} + $2 * 1000000))
    while grep -qv '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null; do
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
    wait "$pid"
    status=$?
}

start_session_bus || sandbox_skip "the session bus did not start"
wl_start_weston || sandbox_skip "weston's headless compositor did not start"
wl_start_sway || sandbox_skip "sway's headless compositor did not start"

# -- weston: the window draws its own frame.
if show_window weston-no-frame "$wl_weston_display" QT_WAYLAND_DISABLE_WINDOWDECORATION=1; then
    read -r client_w client_h < <(wl_window_geometry "$log")
    wl_maps_has "$window_pid" "$wl_decoration_regex" && fail "weston, frame turned off: a decoration plugin is mapped"
    wl_maps_has "$window_pid" "$wl_opengl_regex" && fail "weston, frame turned off: an OpenGL stack is mapped"
    sandbox_stop "$window_pid"
fi
if show_window weston "$wl_weston_display" DBUS_SESSION_BUS_ADDRESS="$session_bus" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 && [ -n "${client_w:-}" ]; then
    read -r w h < <(wl_window_geometry "$log")
    echo "weston: client area ${client_w}x${client_h}, window with its frame ${w:-?}x${h:-?}"
    wl_maps_has "$window_pid" "$wl_decoration_regex" && fail "weston: Qt's decoration plugin is mapped"
    wl_maps_has "$window_pid" "$wl_opengl_regex" && fail "weston: an OpenGL stack is mapped"
    if [ -z "${w:-}" ] || ((w < client_w + 2 || h < client_h + 20)); then
        fail "weston: the window (${w:-?}x${h:-?}) is not larger than its client area" \
            "(${client_w}x${client_h}) by borders and a title bar"
    elif ! wl_has_buffer "$log" "$w" "$h"; then
        fail "weston: no buffer holds the ${w}x${h} window with its frame"
    fi
    # The frame's buttons, and the window's own (Save).
    buttons=$(accessible_buttons "$window_pid" Minimise)
    echo "weston: the window's buttons:" $buttons
    grep -qx Minimise <<<"$buttons" && grep -qx Close <<<"$buttons" ||
        fail "weston: the frame has no \"Minimise\" and \"Close\" buttons (it has: ${buttons//$'\n'/, })"
    grep -qi maxim <<<"$buttons" && fail "weston: the frame has a maximise button"
    sandbox_wait_for "$log" 'xdg_toplevel@[0-9]+\.set_minimized\(\)' 10 ||
        fail "weston: \"Minimise\" did not ask the compositor to minimise the window"
    accessible_buttons "$window_pid" Close >/dev/null || fail "weston: \"Close\" could not be pressed"
    if ! wait_for_end "$window_pid" 10; then
        fail "weston: \"Close\" did not end the program"
    elif [ "$status" -ne 0 ]; then
        fail "weston: after \"Close\" the program ended with exit status $status"
        grep -v ' -> \|@[0-9]*\.' "$log" | tail -n 40 | sed 's/^/  | /' >&2
    fi
    sandbox_stop "$window_pid"
fi

# -- weston: maximise and full screen asked by the window itself.
if show_probe weston-states "$wl_weston_display"; then
    read -r _ _ _ size < <(head -n1 "$out")
    sandbox_wait_for "$out" '^requests done' 15 || fail "the probe did not make its requests"
    check_states_answered weston "$out" "${size%x*}" "${size#*x}"
    sandbox_stop "$window_pid"
fi

# -- sway: the compositor draws the frame.
if show_window sway "$wl_sway_display"; then
    # zxdg_toplevel_decoration_v1.configure(2): mode server_side.
    sandbox_wait_for "$log" 'zxdg_toplevel_decoration_v1@[0-9]+\.configure\(2\)' 2 ||
        fail "sway: the frame was not negotiated server-side"
    read -r border title_h < <(wl_sway_view "$window_pid")
    echo "sway: border ${border:-?}, title bar ${title_h:-?} px"
    [ "${border:-}" = normal ] && [ "${title_h:-0}" -gt 0 ] ||
        fail "sway shows the window with border '${border:-?}' and a title bar of ${title_h:-?} px"
    wl_maps_has "$window_pid" "$wl_decoration_regex" && fail "sway: a decoration plugin is mapped"
    wl_maps_has "$window_pid" "$wl_opengl_regex" && fail "sway: an OpenGL stack is mapped"
    sandbox_stop "$window_pid"
fi
if show_probe sway-states "$wl_sway_display"; then
    read -r _ _ _ size < <(head -n1 "$out")
    sandbox_wait_for "$out" '^requests done' 15 || fail "the probe did not make its requests"
    check_states_answered sway "$out" "${size%x*}" "${size#*x}"
    # The compositor's own request: sway's full-screen toggle on the window.
    printf '' >"$out"
    swaymsg -s "$wl_sway_ipc" "[pid=$window_pid] fullscreen toggle" >/dev/null ||
        fail "sway: swaymsg fullscreen toggle failed"
    sandbox_wait_for "$out" '^state 4 ' 10 || fail "sway: the full-screen toggle did not reach the window"
    check_states_answered "sway, fullscreen toggle" "$out" "${size%x*}" "${size#*x}"
    sandbox_stop "$window_pid"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS: a frame on weston (the window's own: minimise and close) and on sway" \
    "(drawn by sway); maximise and full screen answered at the window's own size"
