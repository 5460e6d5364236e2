# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shell functions that start headless Wayland compositors and look at a
# window on them from outside: what draws its frame, and what it maps.
# Sourced, after tests/e2e/sandbox.sh and inside its namespaces, by
# tests/wayland_frame.sh and bench/run_benchmarks.sh.
#
#   wl_why_not                     prints what is missing; fails when nothing is
#   wl_start_weston                weston's headless compositor (weston 10); sets
#                                  wl_weston_display (the socket's absolute path)
#   wl_start_sway                  sway's headless compositor (sway 1.7), as the
#                                  unprivileged user 65534: sway refuses root;
#                                  sets wl_sway_display and wl_sway_ipc
#   wl_stop                        stops both, by pid, and removes their folders
#   wl_spawn VAR LOG DISPLAY CMD...  starts CMD on DISPLAY with Qt's Wayland
#                                  plugin and the client's protocol log
#                                  (WAYLAND_DEBUG) in LOG; its pid goes to VAR
#   wl_wait_window LOG SECONDS     waits until the window's first buffer is
#                                  attached to its surface
#   wl_window_geometry LOG         the window's last xdg geometry: "W H"
#   wl_has_buffer LOG W H          whether a buffer at least W by H was made
#   wl_maps_has PID REGEX          whether a library matching REGEX is mapped
#   wl_sway_view PID               sway's view of PID's window: "border deco_h"
#
# Both compositors draw into memory or not at all, need no GPU, no seat and no
# input device, and listen on sockets in folders of their own.

wl_weston_pid=
wl_weston_dir=
wl_weston_display=
wl_sway_pid=
wl_sway_dir=
wl_sway_display=
wl_sway_ipc=

# Everything Qt and OpenGL put into a process for EGL: the Mesa vendor library,
# the DRI drivers, GBM and the LLVM library the drivers link.
# shellcheck disable=SC2034 # used by the scripts that source this one
wl_opengl_regex='libEGL_mesa|/dri/|_dri\.so|libgbm|libLLVM'
# shellcheck disable=SC2034
wl_decoration_regex='wayland-decoration-client/'

wl_why_not() {
    [ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
        [ -n "$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' -print -quit 2>/dev/null)" ] || {
        echo "Qt's Wayland plugin is not installed (Debian package qt6-wayland)"
        return 0
    }
    local tool
    for tool in weston sway swaymsg setpriv python3; do
        command -v "$tool" >/dev/null || {
            echo "$tool is not installed"
            return 0
        }
    done
    return 1
}

wl_wait_socket() { # path seconds
    local path=$1 deadline=$((${EPOCHREALTIME/./} + $2 * 1000000))
    while [ ! -S "$path" ]; do
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

wl_start_weston() {
    wl_weston_dir=$(mktemp -d "$sandbox_dir/weston.XXXXXX") && chmod 700 "$wl_weston_dir" || return 1
    XDG_RUNTIME_DIR=$wl_weston_dir weston --backend=headless-backend.so --no-config \
        --socket=qz4-weston --idle-time=0 --width=1024 --height=768 \
        >"$wl_weston_dir/weston.log" 2>&1 &
    wl_weston_pid=$!
    wl_weston_display=$wl_weston_dir/qz4-weston
    wl_wait_socket "$wl_weston_display" 10 || {
        sed 's/^/  (weston) /' "$wl_weston_dir/weston.log" >&2
        return 1
    }
}

wl_start_sway() {
    # Its own small tmpfs, owned by the user it runs as; outside the sandbox's
    # runtime folder, which only root may enter.
    wl_sway_dir=$(mktemp -d /tmp/qz4-sway.XXXXXX) || return 1
    mount -t tmpfs -o mode=0700,uid=65534,gid=65534,size=4m qz4-sway "$wl_sway_dir" || {
        rmdir "$wl_sway_dir"
        wl_sway_dir=
        return 1
    }
    # A minimal configuration: one output, nothing started, no bar.
    printf 'output HEADLESS-1 resolution 1024x768\n' >"$wl_sway_dir/config"
    chown 65534:65534 "$wl_sway_dir/config"
    env -i PATH="$PATH" HOME="$wl_sway_dir" XDG_RUNTIME_DIR="$wl_sway_dir" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        setpriv --reuid=65534 --regid=65534 --clear-groups \
        sway --config "$wl_sway_dir/config" >"$sandbox_dir/sway.log" 2>&1 &
    wl_sway_pid=$!
    wl_sway_display=$wl_sway_dir/wayland-1
    local deadline=$((${EPOCHREALTIME/./} + 10000000))
    while :; do
        wl_sway_ipc=$(compgen -G "$wl_sway_dir/sway-ipc.*.sock" | head -n1)
        [ -S "$wl_sway_display" ] && [ -n "$wl_sway_ipc" ] && return 0
        if [ "${EPOCHREALTIME/./}" -ge "$deadline" ] || ! kill -0 "$wl_sway_pid" 2>/dev/null; then
            sed 's/^/  (sway) /' "$sandbox_dir/sway.log" >&2
            return 1
        fi
        sleep 0.05
    done
}

wl_stop() {
    [ -n "$wl_sway_pid" ] && sandbox_stop "$wl_sway_pid"
    [ -n "$wl_weston_pid" ] && sandbox_stop "$wl_weston_pid"
    wl_sway_pid='' wl_weston_pid=''
    if [ -n "$wl_sway_dir" ]; then
        umount "$wl_sway_dir" 2>/dev/null
        rmdir "$wl_sway_dir" 2>/dev/null
        wl_sway_dir=
    fi
}

wl_spawn() { # var log display cmd...
    local var=$1 log=$2 display=$3
    shift 3
    sandbox_spawn "$var" env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$display" \
        WAYLAND_DEBUG=client "$@" >/dev/null 2>"$log"
}

wl_wait_window() { # log seconds
    sandbox_wait_for "$1" 'xdg_surface@[0-9]+\.set_window_geometry' "$2" &&
        sandbox_wait_for "$1" 'wl_surface@[0-9]+\.attach\(wl_buffer@' "$2"
}

wl_window_geometry() { # log
    sed -nE 's/.*xdg_surface@[0-9]+\.set_window_geometry\(-?[0-9]+, -?[0-9]+, ([0-9]+), ([0-9]+)\).*/\1 \2/p' "$1" |
        tail -n1
}

wl_has_buffer() { # log width height
    sed -nE 's/.*wl_shm_pool@[0-9]+\.create_buffer\(new id wl_buffer@[0-9]+, [0-9]+, ([0-9]+), ([0-9]+),.*/\1 \2/p' "$1" |
        awk -v w="$2" -v h="$3" '$1 >= w && $2 >= h { found = 1 } END { exit !found }'
}

wl_maps_has() { # pid regex
    grep -Eq -- "$2" /proc/"$1"/maps 2>/dev/null
}

wl_sway_view() { # pid
    swaymsg -s "$wl_sway_ipc" -t get_tree -r 2>/dev/null | python3 -c '
import json, sys
def walk(node):
    if node.get("pid") == int(sys.argv[1]):
        print(node.get("border"), node.get("deco_rect", {}).get("height", 0))
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' "$1"
}
