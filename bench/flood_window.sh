#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's receive path under a flood, from outside: the built qz4-setup in
# a real X server (Xvfb), in private namespaces where the machine's own serial
# ports are hidden (tests/e2e/sandbox.sh; needs root, exit 77 otherwise), with
# bench/flood_window.py playing the box on the virtual port ttyV0 (COM900).
# The port is picked in the window by typing "c" (xdotool) into its port list,
# which has the focus at start.
#
#   bench/flood_window.sh [--runs N] [--mib M] LABEL=PATH/TO/qz4-setup...
#
# Each of the N rounds runs every program given once, in the order given, so
# that two builds are measured side by side on one machine, in turns. Per run:
# MB/s, the utility's CPU seconds, MB per CPU-second, the frames acknowledged
# against those sent, and the flooder's own CPU time (near the wall time, it
# and not the utility set the pace); then each program's median.

set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../tests/e2e/sandbox.sh"

usage() {
    echo "usage: flood_window.sh [--runs N] [--mib M] LABEL=PATH/TO/qz4-setup..." >&2
    exit 2
}

sandbox_enter "${BASH_SOURCE[0]}" "$@"
shift # --in-sandbox
runs=3
mib=32
programs=()
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2 && shift 2 ;;
    --mib) mib=$2 && shift 2 ;;
    *=*) programs+=("$1") && shift ;;
    *) usage ;;
    esac
done
[ ${#programs[@]} -gt 0 ] || usage
for entry in "${programs[@]}"; do
    [ -x "${entry#*=}" ] || {
        echo "${entry#*=} is not built" >&2
        exit 1
    }
done
command -v xdotool >/dev/null || sandbox_skip "xdotool is not installed"
command -v python3 >/dev/null || sandbox_skip "python3 is not installed"

trap sandbox_cleanup EXIT
trap 'echo "interrupted" >&2; exit 1' INT TERM HUP
sandbox_prepare || exit 1

# One run: prints "LABEL MB/s CPU-s MB/CPU-s acknowledged sent flooder-CPU-s",
# or why not.
flood_once() { # label program
    local label=$1 program=$2 log=$sandbox_dir/flood.log pidfile=$sandbox_dir/setup.pid
    local flood_pid setup_pid window attempt
    rm -f "$pidfile"
    sandbox_spawn flood_pid python3 "$here/flood_window.py" --pid-file "$pidfile" --mib "$mib" >"$log" 2>&1
    sandbox_wait_for "$log" '^port: ' 10 || {
        echo "  $label: the flooder did not start: $(cat "$log")"
        return 1
    }
    sandbox_spawn setup_pid "$program" >"$sandbox_dir/setup.log" 2>&1
    echo "$setup_pid" >"$pidfile"
    window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$setup_pid" --name '^QZ-4 Vexlin Setup' | head -n1)
    if [ -n "$window" ] && xdotool windowfocus --sync "$window"; then
        # The list is filled by the first tick, half a second after start.
        for attempt in 1 2 3 4 5 6 7 8 9 10; do
            xdotool key c
            sandbox_wait_for "$log" '^connected$' 1 && break
        done
    fi
    if sandbox_wait_for "$log" '^connected$' 1 && wait "$flood_pid"; then
        echo "$label $(tail -n 1 "$log")"
    else
        echo "  $label: not measured: the utility did not open ttyV0" >&2
        sed 's/^/  | /' "$log" "$sandbox_dir/setup.log" >&2
    fi
    sandbox_stop "$setup_pid"
    sandbox_stop "$flood_pid"
}

echo "== receive flood: $mib MiB of random bytes into the window's port (COM900, a pseudo-terminal), a"
echo "   configuration frame every 64 KiB; qz4-setup on $DISPLAY (Xvfb), its diagnostic area hidden"
results=$sandbox_dir/results
: >"$results"
for ((run = 1; run <= runs; run++)); do
    for entry in "${programs[@]}"; do
        flood_once "${entry%%=*}" "${entry#*=}" | tee -a "$results" |
            awk -v run="$run" 'NF == 7 { printf "  run %d  %-10s %7.2f MB/s  CPU %6.2f s  %7.2f MB/CPU-s  frames acknowledged %d of %d  (flooder CPU %.2f s)\n",
                run, $1, $2, $3, $4, $5, $6, $7 }'
    done
done
# Each program's median MB/s and MB per CPU-second, and each against the first.
awk 'NF == 7 { n[$1]++; speed[$1, n[$1]] = $2; eff[$1, n[$1]] = $4
        if (!($1 in seen)) { seen[$1] = 1; order[++count] = $1 } }
    function median(a, label, k, i, j, t, v) {
        for (i = 1; i <= k; i++) v[i] = a[label, i]
        for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2 }
    END {
        for (i = 1; i <= count; i++) {
            l = order[i]; s = median(speed, l, n[l]); e = median(eff, l, n[l])
            if (i == 1) { s1 = s; e1 = e }
            printf "  median %-10s %7.2f MB/s  %7.2f MB/CPU-s", l, s, e
            if (i > 1 && e1 > 0) printf "   (%.2f x %s in MB/CPU-s, %.2f x in MB/s)", e / e1, order[1], s / s1
            printf "\n"
        } }' "$results"
