# SPDX-License-Identifier: MIT
# Shell functions for the scripts that run the built utility for real: a
# private world in which no key press can reach one of the machine's own
# serial ports. Sourced by tests/e2e/run_e2e.sh, bench/run_benchmarks.sh and
# tools/screenshots.sh.
#
#   sandbox_why_not               prints why the namespaces cannot be made
#                                 here; fails when they can
#   sandbox_enter SCRIPT ARGS...  re-runs SCRIPT in private mount, PID and
#                                 network namespaces (exit 77 where that is
#                                 impossible); returns at once when already in
#   sandbox_mirror_tty_names      puts harmless look-alikes of the machine's
#                                 tty entries into the hidden /sys/class/tty
#   sandbox_prepare               hides the machine's ports, makes a private
#                                 XDG_RUNTIME_DIR and starts an X server, its
#                                 screen $sandbox_screen (800x600x24 unless set)
#   sandbox_spawn VAR CMD...      starts CMD in the background, stores its pid
#   sandbox_wait_for FILE REGEX SECONDS
#                                 waits until a line of FILE matches REGEX
#   sandbox_cleanup               stops what was spawned, removes the folder
#
# Inside the namespaces:
# - /sys/class/tty is an empty tmpfs, so the port map finds no serial port of
#   the machine, and /dev/null lies over /dev/console and every /dev/ttyS*,
#   ttyUSB*, ttyACM*, ttyAMA* and rfcomm* node, so that not even a stray path
#   can open one;
# - XDG_RUNTIME_DIR is a private tmpfs (mode 0700) holding the virtual-port
#   folder, so only the ports the script makes itself are listed;
# - the X server listens on a private socket folder in a private network
#   namespace; its display cannot clash with any other.
# The script runs as process 1 of its PID namespace: when it ends, however it
# ends, the kernel ends every process it started, and the private mounts go.

SANDBOX_SKIP=77
sandbox_pids=()
sandbox_dir=

sandbox_namespaces=(unshare --mount --propagation private --pid --fork --mount-proc --net
    --kill-child=SIGTERM)

# Prints why the namespaces cannot be made here; fails when they can.
sandbox_why_not() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "it needs root to make a private mount namespace that hides the machine's" \
            "serial ports (unshare -m); run it as root"
        return 0
    fi
    if ! command -v unshare >/dev/null; then
        echo "unshare (util-linux) is not installed"
        return 0
    fi
    local why
    if ! why=$("${sandbox_namespaces[@]}" -- true 2>&1); then
        echo "cannot make the private namespaces: ${why:-unshare failed}"
        return 0
    fi
    return 1
}

sandbox_enter() {
    local script=$1
    shift
    if [ "${1:-}" = --in-sandbox ]; then
        return 0
    fi
    local why
    if why=$(sandbox_why_not); then
        echo "SKIP: $(basename "$script"): $why" >&2
        exit $SANDBOX_SKIP
    fi
    exec "${sandbox_namespaces[@]}" -- bash "$script" --in-sandbox "$@"
}

sandbox_skip() {
    echo "SKIP: $*" >&2
    exit $SANDBOX_SKIP
}

sandbox_hide_ports() {
    # Only ever inside the private namespace: these mounts would hide the
    # machine's own devices.
    [ "$$" -eq 1 ] || sandbox_skip "not inside the private namespace"
    # Which entries the machine has, and which of them have a device, for
    # sandbox_mirror_tty_names; read before the tmpfs hides them.
    sandbox_tty_entries=$(cd /sys/class/tty 2>/dev/null &&
        for name in *; do [ -e "$name/device" ] && echo "$name device" || echo "$name"; done)
    mount -t tmpfs -o mode=0755,size=64k qz4-no-tty /sys/class/tty ||
        sandbox_skip "cannot mount a tmpfs over /sys/class/tty"
    local node
    for node in /dev/console /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/rfcomm*; do
        [ -c "$node" ] || continue
        mount --bind /dev/null "$node" || sandbox_skip "cannot mask $node"
    done
    # Check the result rather than trust it.
    [ -z "$(ls -A /sys/class/tty)" ] || sandbox_skip "/sys/class/tty is not empty"
    for node in /dev/console /dev/ttyS*; do
        [ -e "$node" ] || continue
        [ "$(stat -L -c %t:%T "$node")" = "$(stat -L -c %t:%T /dev/null)" ] ||
            sandbox_skip "$node is not masked"
    done
}

# Fills the empty /sys/class/tty with plain folders named as the machine's
# entries, so that a scan costs what it costs on this machine. None of them is
# a serial port: those with a device say "type 0", no UART behind them, and
# the console is tty0.
sandbox_mirror_tty_names() {
    local name device
    while read -r name device; do
        [ -n "$name" ] || continue
        mkdir "/sys/class/tty/$name" || return 1
        if [ -n "$device" ]; then
            mkdir "/sys/class/tty/$name/device" && echo 0 >"/sys/class/tty/$name/type" || return 1
        fi
    done <<<"$sandbox_tty_entries"
    if [ -d /sys/class/tty/console ]; then
        echo tty0 >/sys/class/tty/console/active
    fi
}

sandbox_private_runtime_dir() {
    sandbox_dir=$(mktemp -d /tmp/qz4-sandbox.XXXXXX)
    mount -t tmpfs -o mode=0700,size=16m qz4-runtime "$sandbox_dir" ||
        sandbox_skip "cannot mount a private tmpfs on $sandbox_dir"
    export XDG_RUNTIME_DIR=$sandbox_dir
}

sandbox_start_x() {
    command -v Xvfb >/dev/null || sandbox_skip "Xvfb is not installed (Debian package xvfb)"
    # A private socket folder; with -nolock nothing else of the server lands in /tmp.
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777,size=64k qz4-x11 /tmp/.X11-unix ||
        sandbox_skip "cannot mount a private /tmp/.X11-unix"
    Xvfb :0 -nolock -nolisten tcp -noreset -screen 0 "${sandbox_screen:-800x600x24}" -displayfd 3 \
        3>"$sandbox_dir/display" >"$sandbox_dir/xvfb.log" 2>&1 &
    sandbox_pids+=($!)
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$sandbox_dir/display" ] && break
        sleep 0.05
    done
    [ -s "$sandbox_dir/display" ] || {
        cat "$sandbox_dir/xvfb.log" >&2
        echo "the X server did not start" >&2
        return 1
    }
    export DISPLAY=:$(head -n1 "$sandbox_dir/display")
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY XAUTHORITY
}

sandbox_prepare() {
    sandbox_hide_ports
    sandbox_private_runtime_dir
    sandbox_start_x
}

sandbox_spawn() {
    local var=$1
    shift
    "$@" &
    local pid=$!
    sandbox_pids+=("$pid")
    printf -v "$var" %s "$pid"
}

sandbox_wait_for() {
    local file=$1 regex=$2 seconds=$3
    local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
    while :; do
        grep -Eq -- "$regex" "$file" 2>/dev/null && return 0
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

sandbox_stop() { # pid: TERM, then KILL after a second
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 20; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

sandbox_cleanup() {
    local i
    # Newest first: the utility and the box before the X server.
    for ((i = ${#sandbox_pids[@]} - 1; i >= 0; i--)); do
        sandbox_stop "${sandbox_pids[i]}"
    done
    sandbox_pids=()
    if [ -n "$sandbox_dir" ]; then
        umount "$sandbox_dir" 2>/dev/null
        rmdir "$sandbox_dir" 2>/dev/null
        sandbox_dir=
    fi
}
