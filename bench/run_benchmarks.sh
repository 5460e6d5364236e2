#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark and prints its figures beside its goal. Figures only:
# nothing here passes or fails on a clock.
#
#   bench/run_benchmarks.sh BUILD_DIR
#
# 1. Every bench_<name> program of BUILD_DIR/bench that needs nothing but
#    itself (the byte step's throughput, the port scan, ...), offscreen; the
#    network port's open and acknowledge latency against ser2net on 127.0.0.1
#    among them (bench_network_open; it says so when ser2net is missing).
#    Among them too the pick of a port in the setup window (bench_pick): the
#    longest event of the user-interface thread and the time to the box's
#    acknowledge, without and with 500 processes of the user's holding 50 000
#    descriptors, and the CPU time of the wait for a device held elsewhere;
#    and the process's open descriptors over an hour of tries to open a port
#    that another program holds, over opens and over unplugs (bench_descriptors).
# 2. The whole program, qz4-setup, in a real X server (Xvfb) in private
#    namespaces where the machine's own serial ports are hidden (see
#    tests/e2e/sandbox.sh; needs root, skipped otherwise):
#    - acknowledge latency: bench_ack_latency plays the box on ttyV0; the port
#      is picked in the window by typing "c" (xdotool);
#    - idle: CPU time and wakeups over 60 s with the simulator's port open and
#      nothing arriving;
#    - start to window shown and peak resident memory, in turns with a plain
#      Qt window of the same size (bench_reference_window);
#    - receive flood: bench/flood_window.sh floods the window's port with
#      random bytes and a configuration frame every 64 KiB (MB/s, CPU time, MB
#      per CPU-second, frames acknowledged); with QZ4_BENCH_BASELINE=OTHER_BUILD
#      the qz4-setup of that build runs in turns beside this one's;
#    - memory 3 s after the window is mapped (RSS, PSS, private dirty) under X,
#      on weston's headless compositor (the window draws its frame) and on
#      sway's (the compositor draws it), side by side: the program before it
#      asked the compositor, after, and a plain Qt window for comparison.

set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../tests/e2e/sandbox.sh"
. "$here/../tests/wayland_frame_compositors.sh"

whole_program=(bench_ack_latency bench_window_start bench_reference_window)
idle_seconds=60
ack_frames=1000

usage() {
    echo "usage: run_benchmarks.sh BUILD_DIR" >&2
    exit 2
}

machine() {
    echo "== machine"
    echo "  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores;" \
        "Linux $(uname -r); Qt $(dpkg-query -W -f='${Version}' libqt6widgets6 2>/dev/null || echo '?');" \
        "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

plain_benchmarks() {
    local program name
    for program in "$build"/bench/bench_*; do
        [ -x "$program" ] && [ -f "$program" ] || continue
        name=$(basename "$program")
        [[ " ${whole_program[*]} " == *" $name "* ]] && continue
        echo "== $name"
        QT_QPA_PLATFORM=offscreen "$program" || echo "  ($name exited with $?)"
    done
}

if [ "${1:-}" != --in-sandbox ]; then
    [ $# -eq 1 ] && [ -d "$1" ] || usage
    if why=$(sandbox_why_not); then
        build=$(cd "$1" && pwd)
        machine
        plain_benchmarks
        echo "== whole-program benchmarks skipped: $why"
        exit 0
    fi
fi
sandbox_enter "${BASH_SOURCE[0]}" "$@"
shift # --in-sandbox
[ $# -eq 1 ] && [ -d "$1" ] || usage
build=$(cd "$1" && pwd)
setup=$build/app/qz4-setup
sim=$build/tools/qz4-box-sim
for program in "$setup" "$sim" "$build"/bench/{bench_ack_latency,bench_window_start,bench_reference_window}; do
    [ -x "$program" ] || {
        echo "$program is not built" >&2
        exit 1
    }
done
command -v xdotool >/dev/null || sandbox_skip "xdotool is not installed"

trap 'wl_stop; sandbox_cleanup' EXIT
trap 'echo "interrupted" >&2; exit 1' INT TERM HUP

sandbox_prepare || exit 1
# The private network namespace starts with its loopback down and no address
# but 127.0.0.1, which ser2net's name lookup (getaddrinfo with AI_ADDRCONFIG)
# then does not find: bench_network_open's server needs the loopback up and a
# second address on it. Both stay inside the namespace.
{ ip link set lo up && ip addr add 127.0.0.2/8 dev lo; } 2>/dev/null ||
    echo "  (no loopback in the private namespace: bench_network_open cannot start ser2net)"
sandbox_mirror_tty_names || sandbox_skip "cannot fill the private /sys/class/tty"
machine
plain_benchmarks
echo "== whole program: qz4-setup on $DISPLAY (Xvfb); the machine's ports hidden behind"
echo "   $(ls /sys/class/tty | wc -l) look-alike tty entries that are no serial ports"

# Starts qz4-setup and types "c" into its port list until `regex` appears in
# `log` (the list is filled by the first tick, half a second after start).
start_and_pick_port() { # pid-variable log regex
    local var=$1 log=$2 regex=$3 window attempt
    sandbox_spawn "$var" "$setup" >"$sandbox_dir/setup.log" 2>&1
    window=$(timeout 10 xdotool search --sync --onlyvisible --name '^QZ-4 Vexlin Setup' | head -n1)
    [ -n "$window" ] || return 1
    xdotool windowfocus --sync "$window" || return 1
    for attempt in 1 2 3 4 5 6 7 8; do
        xdotool key c
        sandbox_wait_for "$log" "$regex" 1 && return 0
    done
    return 1
}

# Prints: CPU ns (schedstat), CPU ticks (utime+stime), voluntary and involuntary
# context switches, all summed over the threads of `pid`. Whole numbers, printed
# by awk's printf: awk's own print would write a large sum as 1.2e+10.
process_counters() {
    local pid=$1
    # Fields 14 and 15 of stat, counted after the command name in parentheses.
    awk 'FILENAME ~ /schedstat$/ { ns += $1; next }
        /^voluntary_ctxt_switches/ { vol += $2; next }
        /^nonvoluntary_ctxt_switches/ { invol += $2; next }
        FILENAME ~ /\/stat$/ { sub(/^.*\) /, ""); ticks = $12 + $13 }
        END { printf "%.0f %.0f %.0f %.0f\n", ns, ticks, vol, invol }' \
        /proc/"$pid"/task/*/schedstat /proc/"$pid"/task/*/status /proc/"$pid"/stat
}

scheduler_times() { # pid: nanoseconds on a CPU and waiting for one, all threads
    cat /proc/"$1"/task/*/schedstat | awk '{ run += $1; wait += $2 } END { printf "%.0f %.0f\n", run, wait }'
}

thread_wakeups() { # pid: "tid name voluntary-switches" per thread
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/} $(tr ' ' _ <"$task/comm") $(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")"
    done
}

# -- acknowledge latency
echo "== acknowledge latency (bench_ack_latency against the running qz4-setup)"
acklog=$sandbox_dir/ack.log
sandbox_spawn ack_pid "$build/bench/bench_ack_latency" --frames "$ack_frames" --gap-ms 10 >"$acklog" 2>&1
if sandbox_wait_for "$acklog" '^port: ' 60 && start_and_pick_port setup_pid "$acklog" '^connected$'; then
    read -r run0 wait0 < <(scheduler_times "$setup_pid")
    wait "$ack_pid"
    read -r run1 wait1 < <(scheduler_times "$setup_pid")
    grep -v -e '^port: ' -e '^connected$' "$acklog" | sed 's/^/  /'
    # Where a frame's time goes: on a CPU, or waiting for one (a busy machine).
    awk -v run0="$run0" -v run1="$run1" -v wait0="$wait0" -v wait1="$wait1" \
        -v frames="$ack_frames" 'BEGIN { n = 2 * (frames + 50)
        printf "  qz4-setup per frame, all threads: %.3f ms on a CPU, %.3f ms waiting for a CPU\n",
            (run1 - run0) / 1e6 / n, (wait1 - wait0) / 1e6 / n }'
else
    echo "  not measured: the utility did not open ttyV0"
    sed 's/^/  | /' "$acklog" "$sandbox_dir/setup.log"
fi
sandbox_stop "$setup_pid"
sandbox_stop "$ack_pid"

# -- idle
echo "== idle: qz4-setup with the box's port open and nothing arriving, over ${idle_seconds} s"
simlog=$sandbox_dir/sim.log
sandbox_spawn sim_pid "$sim" --interval 300 >"$simlog" 2>&1
if sandbox_wait_for "$simlog" '^port: ' 5 && start_and_pick_port setup_pid "$simlog" '^ack$'; then
    sleep 2 # the report's repaint and "Data Updated" going out
    read -r ns0 ticks0 vol0 invol0 < <(process_counters "$setup_pid")
    thread_wakeups "$setup_pid" >"$sandbox_dir/threads0"
    sleep "$idle_seconds"
    read -r ns1 ticks1 vol1 invol1 < <(process_counters "$setup_pid")
    thread_wakeups "$setup_pid" >"$sandbox_dir/threads1"
    hz=$(getconf CLK_TCK)
    awk -v ns0="$ns0" -v ns1="$ns1" -v ticks0="$ticks0" -v ticks1="$ticks1" -v hz="$hz" \
        -v s="$idle_seconds" -v vol0="$vol0" -v vol1="$vol1" -v invol0="$invol0" -v invol1="$invol1" 'BEGIN {
        ns = ns1 - ns0; ticks = ticks1 - ticks0; vol = vol1 - vol0; invol = invol1 - invol0
        printf "  CPU %.3f ms/s (scheduler run time; utime+stime %.1f ms/s)   goal: well under 1 ms/s\n",
            ns / 1e6 / s, ticks * 1000 / hz / s
        printf "  wakeups %.2f /s (voluntary context switches, all threads; %.2f /s involuntary)   goal: <= 3 /s\n",
            vol / s, invol / s
    }'
    awk -v s="$idle_seconds" 'NR == FNR { before[$1] = $3; next }
        { printf "    thread %-16s %.2f wakeups/s\n", $2, ($3 - before[$1]) / s }' \
        "$sandbox_dir/threads0" "$sandbox_dir/threads1"
    if grep -q '^command' "$simlog"; then echo "  (the box received a command frame)"; fi
else
    echo "  not measured: the utility did not acknowledge the box"
    sed 's/^/  | /' "$simlog" "$sandbox_dir/setup.log"
fi
sandbox_stop "$setup_pid"
sandbox_stop "$sim_pid"

# -- receive flood, in its own private namespaces and X server
flood_programs=(this="$setup")
if [ -n "${QZ4_BENCH_BASELINE:-}" ]; then
    flood_programs=(baseline="$QZ4_BENCH_BASELINE/app/qz4-setup" "${flood_programs[@]}")
fi
"$here/flood_window.sh" --runs 3 "${flood_programs[@]}" ||
    echo "  (flood_window.sh exited with $?)"

# -- start to window and peak memory
echo "== start to window shown and peak resident memory (bench_window_start)"
"$build/bench/bench_window_start" --runs 11 "$setup" "$build/bench/bench_reference_window" |
    sed 's/^/  /'
echo "  goals: start within 1.15 x the reference window (about 85 ms), RSS within 1.15 x (about 32 MiB)"

# -- memory under X, weston and sway, side by side
# The same window on this Xvfb, on weston's headless compositor (which draws no
# frames for its clients) and on sway's (which draws them, xdg-decoration): its
# memory 3 s after the window is mapped (RSS, PSS and private dirty pages, from
# smaps_rollup), whether an OpenGL stack (EGL, Mesa's drivers, LLVM) is mapped
# into it, who draws its frame (Qt's decoration, the compositor, or neither:
# the window's own frame, or none) and its xdg window geometry (with the
# window's own frame, larger than the 451x282 client area). "before": with
# Qt's client buffer integration named as one that does not exist on every
# compositor, as the program did before it asked the compositor; "after": as
# it runs now; and a plain Qt window of the same size as Qt runs it by itself.
echo "== memory 3 s after the window is mapped: X (Xvfb), weston and sway headless"
memory_after_map() { # where (X, weston, sway) label program [env assignments...]
    local where=$1 label=$2 program=$3 window_pid log=$sandbox_dir/mem.log figures gl frame=-
    shift 3
    case $where in
    X)
        sandbox_spawn window_pid env QT_QPA_PLATFORM=xcb "$@" "$program" >"$log" 2>&1
        timeout 10 xdotool search --sync --onlyvisible --pid "$window_pid" --name . >/dev/null ||
            echo "  ($where, $label: no window seen)"
        ;;
    *)
        # The client's protocol log (WAYLAND_DEBUG) says when the window is on
        # screen, and how its frame was settled.
        local display=$wl_weston_display
        [ "$where" = sway ] && display=$wl_sway_display
        wl_spawn window_pid "$log" "$display" env "$@" "$program"
        wl_wait_window "$log" 10 || echo "  ($where, $label: no window seen)"
        ;;
    esac
    sleep 3
    figures=$(awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_Dirty:/ { d = $2 }
        END { printf "%.1f %.1f %.1f", r / 1024, p / 1024, d / 1024 }' /proc/"$window_pid"/smaps_rollup 2>/dev/null)
    wl_maps_has "$window_pid" "$wl_opengl_regex" && gl=yes || gl=no
    if [ "$where" != X ]; then
        if wl_maps_has "$window_pid" "$wl_decoration_regex"; then
            frame="Qt"
        elif grep -Eq 'zxdg_toplevel_decoration_v1@[0-9]+\.configure\(2\)' "$log"; then
            frame="compositor"
        else
            frame="own/none"
        fi
        frame="$frame $(wl_window_geometry "$log" | tr ' ' x)"
    fi
    sandbox_stop "$window_pid"
    # shellcheck disable=SC2086 # figures: three numbers
    printf '  %-6s %-16s  RSS %5s  PSS %5s  Private_Dirty %5s MiB   OpenGL: %-3s  frame: %s\n' \
        "$where" "$label" ${figures:-- - -} "$gl" "$frame"
    echo "$where $label ${figures:-0 0 0}" >>"$sandbox_dir/memory"
}
reference=$build/bench/bench_reference_window
: >"$sandbox_dir/memory"
memory_after_map X "qz4-setup before" "$setup" QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none
memory_after_map X "qz4-setup after" "$setup"
memory_after_map X "plain Qt window" "$reference"
if why=$(wl_why_not); then
    echo "  weston and sway not measured: $why"
else
    if wl_start_weston; then
        memory_after_map weston "qz4-setup before" "$setup" QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none
        memory_after_map weston "qz4-setup after" "$setup"
        memory_after_map weston "plain Qt window" "$reference"
    else
        echo "  weston's headless compositor did not start"
    fi
    if wl_start_sway; then
        memory_after_map sway "qz4-setup before" "$setup" QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none
        memory_after_map sway "qz4-setup after" "$setup"
        memory_after_map sway "plain Qt window" "$reference"
    else
        echo "  sway's headless compositor did not start"
    fi
    wl_stop
fi
# Private dirty pages of the program as it runs now, against X's.
awk '$2 == "qz4-setup" && $3 == "after" { d[$1] = $6 }
    END { if (d["X"] > 0) {
            if ("weston" in d) printf "  qz4-setup, private dirty: weston %.2f x X (its frame its own)\n", d["weston"] / d["X"]
            if ("sway" in d) printf "  qz4-setup, private dirty: sway %.2f x X (its frame drawn by sway)\n", d["sway"] / d["X"] }
        print "  goals: a frame everywhere; on sway within 1.15 x X and no OpenGL stack; on weston the least memory that draws one" }' \
    "$sandbox_dir/memory"
