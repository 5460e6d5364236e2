#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Screenshots of the setup window as users meet it, each with the box's
# settings shown (the simulator's COM900 opened from the port list):
#   english.png           the C locale, the program's own look
#   german.png            LC_ALL=de_DE.UTF-8
#   qt6ct-darker.png      qt6ct's platform theme with its "darker" scheme
#                         and its own default font (needs Debian's qt6ct)
#   scale2-diagnostics.png  QT_SCALE_FACTOR=2 on a 1920x1200 screen, the
#                         diagnostic area shown with F12
#   small-diagnostics.png   a 1280x800 screen, the diagnostic area shown
#   weston-frame.png      headless weston's screen: the window's own frame
#                         (needs weston-screenshooter, Debian's weston)
#   sway-frame.png        headless sway's screen: the compositor's frame
#                         (needs Debian's grim)
#
#   tools/screenshots.sh BUILD_DIR OUT_DIR
#
# Each of the first five runs on its own X server (Xvfb, no window manager:
# the window's client area alone), the last two on the compositors of
# tests/wayland_frame.sh, all in the private namespaces of
# tests/e2e/sandbox.sh, which hide the machine's serial ports; needs root,
# Xvfb, xdotool and ImageMagick.

set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../tests/e2e/sandbox.sh"
. "$here/../tests/wayland_frame_compositors.sh"

if [ "${1:-}" != --in-sandbox ]; then
    [ $# -eq 2 ] && [ -d "$1" ] || {
        echo "usage: screenshots.sh BUILD_DIR OUT_DIR" >&2
        exit 2
    }
    mkdir -p "$2" || exit 1
    set -- "$(cd "$1" && pwd)" "$(cd "$2" && pwd)"
fi
sandbox_enter "${BASH_SOURCE[0]}" "$@"
shift # --in-sandbox
build=$1 out=$2
setup=$build/app/qz4-setup
sim=$build/tools/qz4-box-sim
trap 'wl_stop; sandbox_cleanup' EXIT

# shot NAME SCREEN F12(yes|no) ENV...: one screenshot on a fresh X server.
shot() {
    local name=$1 screen=$2 area=$3
    shift 3
    sandbox_screen=$screen
    sandbox_prepare || return 1
    local log=$sandbox_dir/sim.log sim_pid setup_pid window
    sandbox_spawn sim_pid "$sim" --baud-index 3 --rts 0x5 --dtr 0x2 --interval 300 >"$log" 2>&1
    sandbox_wait_for "$log" '^port: ' 5 || {
        echo "$name: the simulator did not start" >&2
        return 1
    }
    sandbox_spawn setup_pid env "$@" "$setup" >"$sandbox_dir/setup.log" 2>&1
    window=$(timeout 10 xdotool search --sync --onlyvisible --name '^QZ-4 Vexlin' | head -n1)
    [ -n "$window" ] || {
        echo "$name: no window" >&2
        return 1
    }
    xdotool windowfocus --sync "$window"
    local _
    for _ in 1 2 3 4 5 6 7 8; do
        xdotool key c
        sandbox_wait_for "$log" '^ack$' 1 && break
    done
    [ "$area" = yes ] && xdotool key F12
    sleep 0.5 # let "Data Updated" and the grown window paint
    import -window "$window" "$out/$name.png" && echo "$out/$name.png"
    sandbox_cleanup
}

shot english 1280x800x24 no LC_ALL=C
shot german 1280x800x24 no LC_ALL=de_DE.UTF-8
if [ -e /usr/share/qt6ct/colors/darker.conf ]; then
    config=$(mktemp -d)
    mkdir -p "$config/qt6ct"
    printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\n' \
        >"$config/qt6ct/qt6ct.conf"
    shot qt6ct-darker 1280x800x24 no LC_ALL=C QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$config"
    rm -rf "$config"
else
    echo "qt6ct is not installed (Debian package qt6ct): no qt6ct-darker.png" >&2
fi
shot scale2-diagnostics 1920x1200x24 yes LC_ALL=C QT_SCALE_FACTOR=2
shot small-diagnostics 1280x800x24 yes LC_ALL=C

# The window on a Wayland compositor, with the frame it has there.
wayland_shot() { # name
    local name=$1 pid
    sandbox_hide_ports
    sandbox_private_runtime_dir
    unset DISPLAY
    case $name in
    weston-frame)
        command -v weston-screenshooter >/dev/null || {
            echo "weston-screenshooter is missing (Debian package weston): no $name.png" >&2
            return 0
        }
        local dir=$sandbox_dir/weston
        mkdir -m 700 "$dir"
        XDG_RUNTIME_DIR=$dir weston --backend=headless-backend.so --no-config --debug \
            --use-pixman --socket=shot --idle-time=0 --width=640 --height=400 \
            >"$dir/weston.log" 2>&1 &
        sandbox_pids+=($!)
        wl_wait_socket "$dir/shot" 10 || return 1
        wl_spawn pid "$sandbox_dir/app.log" "$dir/shot" "$setup"
        wl_wait_window "$sandbox_dir/app.log" 15 || return 1
        sleep 1 # the first frame settles
        (cd "$dir" && XDG_RUNTIME_DIR=$dir WAYLAND_DISPLAY=shot timeout 15 weston-screenshooter &&
            mv "$dir"/wayland-screenshot*.png "$out/$name.png") && echo "$out/$name.png"
        ;;
    sway-frame)
        command -v grim >/dev/null || {
            echo "grim is missing (Debian package grim): no $name.png" >&2
            return 0
        }
        wl_start_sway || return 1
        wl_spawn pid "$sandbox_dir/app.log" "$wl_sway_display" "$setup"
        wl_wait_window "$sandbox_dir/app.log" 15 || return 1
        sleep 1
        env -i PATH="$PATH" XDG_RUNTIME_DIR="$wl_sway_dir" WAYLAND_DISPLAY="$wl_sway_display" \
            setpriv --reuid=65534 --regid=65534 --clear-groups grim - >"$out/$name.png" &&
            echo "$out/$name.png"
        ;;
    esac
    wl_stop
    sandbox_cleanup
}

if wl_why=$(wl_why_not); then
    echo "no Wayland screenshots: $wl_why" >&2
else
    wayland_shot weston-frame
    wayland_shot sway-frame
fi
