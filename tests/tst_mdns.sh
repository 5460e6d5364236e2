#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stations found by themselves, for real: ser2net announces its ports through
# a real Avahi daemon on a private system bus, and the built qz4-setup finds
# them, lists them and opens them by name.
#
#   tests/tst_mdns.sh BUILD_DIR
#
# The world: private mount, PID and network namespaces (see e2e/sandbox.sh),
# the machine's serial ports hidden; a veth pair qz4m0/qz4m1, multicast on,
# the only interfaces beside lo, whose addresses exist only inside the
# network namespace this test makes itself with unshare -n and reach nothing
# outside it:
#   qz4m0  10.77.0.1/24  (the test's own namespace, unshare -n)
#   qz4m1  10.77.0.2/24  (the test's own namespace, unshare -n)
# a dbus-daemon with a configuration of its own (mdns/system-bus.conf) on a
# socket in the test's folder, which DBUS_SYSTEM_BUS_ADDRESS names;
# avahi-daemon on qz4m0 alone, as host qz4-station (mdns/avahi-daemon.conf),
# with a private /run; the box simulator on a pseudo-terminal, served by
# ser2net with mdns: true on qz4m0's address, one connection of each kind:
#   box-rfc2217  telnet(rfc2217),tcp             -> rfc2217://STATION:P
#   box-raw      tcp                             -> tcp://STATION:P
#   box-tls      telnet(rfc2217),ssl,tcp         -> rfc2217+tls://STATION:P
#   box-mux      telnet(rfc2217),mux,certauth,ssl,tcp -> not supported
# (STATION is qz4m0's address in the test's own namespace),
# the TLS ones with an EC P-256 certificate made by openssl for the test.
#
# Cases (each says PASS or FAIL; the test fails when one does):
#   discover_text, discover_json   --discover lists each kind with its url
#   resolved_urls_open             each listed url, opened as it is, acknowledges the box
#   show_by_name                   --port mdns://NAME --show acknowledges the box
#   unknown_name                   an mdns:// name no one announces: exit 8, in time
#   remote_ports_file              an mdns:// line of the remote-ports file works
#   list_numbers_stable            --list gives each announced port the same
#                                  COM850-899 number each run, none twice
#   station_moved                  ser2net restarted on other ports, its
#                                  connections in another order: still found
#                                  by name, same numbers
#   no_avahi                       no bus, or a bus without Avahi: --discover
#                                  says one line, exit 8
#   station_json                   --show --json through an announced port names
#                                  the station: host, address, port, verified
#   lookalike_number               a look-alike name that takes a real port's
#                                  COM number: --set on it is refused, --show works
#   many_announced                 64 more announced ports than numbers: --list and
#                                  --discover say how many are left out, and why
#   impostor                       another host announces the TLS station's name,
#                                  plain and then with a certificate of the same
#                                  CA: refused, nothing set
#   junk_announcements             hundreds of announcements with long names,
#                                  control bytes and junk TXT: --discover
#                                  still works, its output printable
#   list_bounded                   an Avahi daemon or a bus that does not answer
#                                  (stopped just after the junk left): --list
#                                  still ends within 3 s, mdns:// entries of the
#                                  remote-ports file "not resolved yet"
# Figures (FIGURE lines, no pass or fail): the time from ser2net's start until
# --discover lists its first port, how long --discover takes, and its peak
# memory with the junk announcements.
#
# TST_MDNS_CASES="case ..." runs only those cases (some read what an earlier
# one left, such as list_numbers_stable's numbers).
#
# It runs as root (private namespaces); elsewhere it exits with 77, which ctest
# counts as skipped. Exit 0 pass, 1 fail, 2 usage.

set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/e2e/sandbox.sh"
sandbox_enter "${BASH_SOURCE[0]}" "$@"
shift # --in-sandbox

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: tst_mdns.sh BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
setup=$build/app/qz4-setup
sim=$build/tools/qz4-box-sim
helpers=$here/mdns
python=/usr/bin/python3
for program in "$setup" "$sim"; do
    [ -x "$program" ] || {
        echo "FAIL: $program is not built" >&2
        exit 1
    }
done
for tool in ip dbus-daemon avahi-daemon avahi-publish avahi-browse ser2net openssl timeout; do
    command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin:/sbin command -v "$tool" >/dev/null ||
        sandbox_skip "$tool is not installed (iproute2, dbus, avahi-daemon, avahi-utils, ser2net, openssl)"
done
[ -x "$python" ] || sandbox_skip "$python is not installed"
PATH=$PATH:/usr/sbin:/sbin

failures=()
finish() {
    local status=$?
    if [ ${#failures[@]} -ne 0 ] || [ "$status" -ne 0 ]; then
        for log in bus avahi ser2net sim; do
            [ -s "$dir/$log.log" ] || continue
            echo "--- $log.log (last lines)" >&2
            tail -n 30 "$dir/$log.log" >&2
        done
    fi
    sandbox_cleanup
}
trap finish EXIT
trap 'echo "FAIL: interrupted" >&2; exit 1' INT TERM HUP

sandbox_hide_ports
sandbox_private_runtime_dir
dir=$sandbox_dir
# Avahi keeps its pid file and socket in /run/avahi-daemon; a private /run
# keeps them from the machine's, and the machine's bus socket from the test.
mount -t tmpfs -o mode=0755,size=1m qz4-run /run || sandbox_skip "cannot mount a private /run"
mkdir -p /run/avahi-daemon /run/dbus
export HOME=$dir/home XDG_CONFIG_HOME=$dir/config LC_ALL=C.UTF-8
mkdir -p "$HOME" "$XDG_CONFIG_HOME/qz4-vexlin"
unset DBUS_SESSION_BUS_ADDRESS

pass() { echo "PASS: $1"; }
fail() {
    echo "FAIL: $1: $2" >&2
    [[ " ${failures[*]} " == *" $1 "* ]] || failures+=("$1")
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Waits up to SECONDS for COMMAND... to succeed.
wait_until() {
    local seconds=$1
    shift
    local deadline=$(($(now_ms) + seconds * 1000))
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# Runs qz4-setup with a deadline of its own; its output in $dir/out, errors
# in $dir/err, exit status in $rc.
run_setup() {
    timeout -k 2 40 "$setup" "$@" >"$dir/out" 2>"$dir/err"
    rc=$?
}
said() { # what the last run_setup printed, for a failure message
    echo "exit $rc; stdout: $(head -c 1500 "$dir/out"); stderr: $(head -c 600 "$dir/err")"
}

### The network: a veth pair, both ends here, multicast on. Its addresses
### exist only inside the network namespace this test made with unshare -n.
ip link set lo up &&
    ip link add qz4m0 type veth peer name qz4m1 &&
    ip addr add 10.77.0.1/24 dev qz4m0 && # in this test's own namespace (unshare -n)
    ip addr add 10.77.0.2/24 dev qz4m1 && # in this test's own namespace (unshare -n)
    ip link set qz4m0 multicast on up &&
    ip link set qz4m1 multicast on up ||
    sandbox_skip "cannot make the veth pair in the private network namespace"
station=10.77.0.1 # qz4m0's address, inside the test's own network namespace

### The private system bus.
sed "s|@SOCKET@|$dir/system_bus_socket|" "$helpers/system-bus.conf" >"$dir/system-bus.conf"
sandbox_spawn bus_pid dbus-daemon --config-file="$dir/system-bus.conf" --nofork --nopidfile \
    >"$dir/bus.log" 2>&1
wait_until 5 test -S "$dir/system_bus_socket" || {
    echo "FAIL: the private system bus did not start" >&2
    exit 1
}
bus=unix:path=$dir/system_bus_socket
export DBUS_SYSTEM_BUS_ADDRESS=$bus

### Avahi on qz4m0.
sed -e "s|@HOST@|qz4-station|" -e "s|@INTERFACE@|qz4m0|" "$helpers/avahi-daemon.conf" \
    >"$dir/avahi-daemon.conf"
sandbox_spawn avahi_pid avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title \
    -f "$dir/avahi-daemon.conf" >"$dir/avahi.log" 2>&1
wait_until 10 grep -q "Server startup complete" "$dir/avahi.log" || {
    echo "FAIL: avahi-daemon did not start" >&2
    exit 1
}

### The box, and the station's certificate.
sandbox_spawn sim_pid "$sim" --dir "$dir/sim" --interval 100 --baud-index 3 --rts 5 --dtr 2 \
    >"$dir/sim.log" 2>&1
wait_until 5 grep -q "^port: " "$dir/sim.log" || {
    echo "FAIL: the box simulator did not start" >&2
    exit 1
}
device=$dir/sim/ttyV0
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=qz4-station.local \
    -addext "subjectAltName=DNS:qz4-station.local,IP:$station" \
    -keyout "$dir/station.key" -out "$dir/station.crt" >"$dir/openssl.log" 2>&1 || {
    cat "$dir/openssl.log" >&2
    echo "FAIL: openssl could not make the station's certificate" >&2
    exit 1
}

### ser2net: each kind of connection, announced.
# The connection for NAME, its accepter's STACK on PORT.
ser2net_connection() {
    local name=$1 stack=$2 port=$3
    cat <<EOF
connection: &$name
  accepter: ${stack:+$stack,}tcp,$station,$port
  connector: serialdev,$device,9600n81,local
  options:
    mdns: true
    mdns-sysattrs: true
EOF
}
tls="ssl(key=$dir/station.key,cert=$dir/station.crt)"
declare -A stacks=(
    [box-rfc2217]="telnet(rfc2217)"
    [box-raw]=""
    [box-tls]="telnet(rfc2217),$tls"
    [box-mux]="telnet(rfc2217),mux,certauth,$tls"
)
declare -A ports
# Starts ser2net with the connections NAME=PORT... in that order, and waits
# until it listens on each port.
start_ser2net() {
    local connection name port stack
    : >"$dir/ser2net.yaml"
    for connection in "$@"; do
        name=${connection%%=*} port=${connection#*=}
        ports[$name]=$port
        stack=${stacks[$name]}
        ser2net_connection "$name" "$stack" "$port" >>"$dir/ser2net.yaml"
    done
    printf '%s' "${ser2net_extra:-}" >>"$dir/ser2net.yaml"
    sandbox_spawn ser2net_pid ser2net -n -d -u -c "$dir/ser2net.yaml" -P "$dir/ser2net.pid" \
        >>"$dir/ser2net.log" 2>&1
    for connection in "$@"; do
        port=${connection#*=}
        wait_until 5 grep -q ":$(printf %04X "$port") 00000000:0000 0A" /proc/net/tcp || {
            echo "FAIL: ser2net does not listen on port $port" >&2
            exit 1
        }
    done
}
stop_ser2net() { sandbox_stop "$ser2net_pid"; }

# What avahi-browse sees of _iostream._tcp, resolved, in $dir/browse.
browse() { timeout 10 avahi-browse -rpt _iostream._tcp >"$dir/browse" 2>&1; }
announced() { # NAME PORT: avahi resolved NAME at the station on PORT
    grep -qF "=;qz4m0;IPv4;$1;_iostream._tcp;local;qz4-station.local;$station;$2;" "$dir/browse"
}
all_announced() {
    browse || return 1
    local name
    for name in "${!stacks[@]}"; do
        announced "$name" "${ports[$name]}" || return 1
    done
}

start_ms=$(now_ms)
start_ser2net box-rfc2217=4001 box-raw=4002 box-tls=4003 box-mux=4004

# Figure: from ser2net's start until --discover lists a port.
first_listed=-1
while [ $(($(now_ms) - start_ms)) -lt 20000 ]; do
    timeout -k 2 20 "$setup" --discover --timeout 2 >"$dir/first" 2>/dev/null
    [ $? -eq 2 ] && break # it does not know --discover
    if grep -q "box-" "$dir/first"; then
        first_listed=$(($(now_ms) - start_ms))
        break
    fi
    sleep 0.05
done
echo "FIGURE: ser2net's start to its first port listed by --discover: ${first_listed} ms"

# The announcements themselves, as Avahi's own tool sees them.
if ! wait_until 20 all_announced; then
    cat "$dir/browse" >&2
    echo "FAIL: avahi-browse does not see each of ser2net's connections announced" >&2
    exit 1
fi
grep '^=' "$dir/browse" | sed 's/^/  avahi-browse: /'

url_of() { # the url NAME resolves to now, by its kind
    case $1 in
    box-rfc2217) echo "rfc2217://$station:${ports[$1]}" ;;
    box-raw) echo "tcp://$station:${ports[$1]}" ;;
    box-tls) echo "rfc2217+tls://$station:${ports[$1]}" ;;
    esac
}
# The first line of $dir/out that names NAME as a word of its own.
line_of() { grep -E "(^|[[:space:]])$1([[:space:]]|$)" "$dir/out" | head -n1; }

### discover_text: each kind, with its mdns:// name and its resolved url.
check_discover_text() {
    local case=$1 name line ok=1
    run_setup --discover --timeout 5
    [ "$rc" -eq 0 ] || {
        fail "$case" "--discover: $(said)"
        return
    }
    for name in box-rfc2217 box-raw box-tls; do
        line=$(line_of "$name")
        if [ -z "$line" ]; then
            fail "$case" "$name is not listed: $(said)"
            ok=0
            continue
        fi
        grep -qF "mdns://$name" "$dir/out" || {
            fail "$case" "mdns://$name is not shown: $(said)"
            ok=0
        }
        grep -qE "$(url_of "$name" | sed 's/[+.?]/\\&/g')([^0-9]|$)" "$dir/out" || {
            fail "$case" "$name's url $(url_of "$name") is not shown: $(said)"
            ok=0
        }
    done
    grep -qE "box-mux.*not supported|not supported.*box-mux" "$dir/out" ||
        grep -A3 -E "(^|[[:space:]])box-mux" "$dir/out" | grep -q "not supported" || {
        fail "$case" "box-mux is not shown as not supported: $(said)"
        ok=0
    }
    grep -qE "(rfc2217|tcp)(\+tls)?://$station:${ports[box-mux]}" "$dir/out" && {
        fail "$case" "box-mux is given a url: $(said)"
        ok=0
    }
    grep -qF "qz4-station" "$dir/out" || {
        fail "$case" "the station's host is not shown: $(said)"
        ok=0
    }
    [ $ok -eq 1 ] && pass "$case"
}

### discover_json: the same, as JSON a script reads.
check_discover_json() {
    local case=$1 name entry ok=1
    run_setup --discover --json --timeout 5
    [ "$rc" -eq 0 ] || {
        fail "$case" "--discover --json: $(said)"
        return
    }
    if ! "$python" "$helpers/check_output.py" entries "$dir/out" >"$dir/entries"; then
        fail "$case" "$(cat "$dir/entries"): $(said)"
        return
    fi
    for name in box-rfc2217 box-raw box-tls box-mux; do
        entry=$(grep -P "^\Q$name\E\t" "$dir/entries" | head -n1)
        [ -n "$entry" ] || {
            fail "$case" "no entry named $name: $(said)"
            ok=0
            continue
        }
        echo "$entry" | grep -qF "\"mdns://$name\"" || {
            fail "$case" "$name's entry has no \"mdns://$name\": $entry"
            ok=0
        }
        echo "$entry" | grep -qF "qz4-station" || {
            fail "$case" "$name's entry has no host: $entry"
            ok=0
        }
        if [ "$name" = box-mux ]; then
            echo "$entry" | grep -qiE "unsupported|not supported" || {
                fail "$case" "box-mux's entry does not say it is not supported: $entry"
                ok=0
            }
            echo "$entry" | grep -qiE "mux|certauth" || {
                fail "$case" "box-mux's entry gives no reason naming mux or certauth: $entry"
                ok=0
            }
            echo "$entry" | grep -qE "(rfc2217|tcp)(\+tls)?://" && {
                fail "$case" "box-mux's entry has a url: $entry"
                ok=0
            }
        else
            echo "$entry" | grep -qF "\"$(url_of "$name")\"" || {
                fail "$case" "$name's entry has not the url \"$(url_of "$name")\": $entry"
                ok=0
            }
        fi
    done
    [ $ok -eq 1 ] && pass "$case"
}

# Whether the last run acknowledged the box's report (baud index 3, 38400).
acknowledged() { [ "$rc" -eq 0 ] && grep -q "38400" "$dir/out"; }

### resolved_urls_open: what --discover shows is an address that works.
check_resolved_urls() {
    local case=$1 name url ok=1
    for name in box-rfc2217 box-raw box-tls; do
        url=$(url_of "$name")
        [ "$name" = box-tls ] && url="$url?ca=$dir/station.crt"
        run_setup --port "$url" --show --timeout 5
        acknowledged || {
            fail "$case" "--port $url --show: $(said)"
            ok=0
        }
    done
    [ $ok -eq 1 ] && pass "$case"
}

### show_by_name: mdns://NAME, resolved at the open.
check_show_by_name() {
    local case=$1 port ok=1
    for port in mdns://box-rfc2217 mdns://box-raw "mdns://box-tls?ca=$dir/station.crt&name=qz4-station.local"; do
        run_setup --port "$port" --show --timeout 5
        acknowledged || {
            fail "$case" "--port $port --show: $(said)"
            ok=0
        }
    done
    # Two boxes by name at once: each resolved on its own.
    run_setup --port mdns://box-rfc2217 --port mdns://box-nobody --show --json --timeout 3
    [ "$rc" -eq 8 ] && grep -q "38400" "$dir/out" || {
        fail "$case" "--port mdns://box-rfc2217 --port mdns://box-nobody: not the first acknowledged and exit 8: $(said)"
        ok=0
    }
    # A kind it does not speak is refused, saying why, and never exit 0.
    run_setup --port mdns://box-mux --show --timeout 5
    [ "$rc" -ne 0 ] && grep -qiE "support|mux|certauth" "$dir/err" || {
        fail "$case" "--port mdns://box-mux --show is not refused as not supported: $(said)"
        ok=0
    }
    [ $ok -eq 1 ] && pass "$case"
}

### unknown_name: a name no one announces, within the open's deadline.
check_unknown_name() {
    local case=$1 name t0 took ok=1
    for name in box-nobody "box%20nobody" "$(printf 'x%.0s' {1..63})"; do
        t0=$(now_ms)
        run_setup --port "mdns://$name" --show --timeout 3
        took=$(($(now_ms) - t0))
        [ "$rc" -eq 8 ] || {
            fail "$case" "--port mdns://$name --show: not exit 8: $(said)"
            ok=0
        }
        [ "$took" -lt 10000 ] || {
            fail "$case" "--port mdns://$name --show --timeout 3 took $took ms"
            ok=0
        }
        [ "$(wc -l <"$dir/err")" -le 2 ] && [ -s "$dir/err" ] || {
            fail "$case" "mdns://$name not found is not said in a line: $(said)"
            ok=0
        }
    done
    [ $ok -eq 1 ] && pass "$case"
}

# COM numbers --list gives the announced ports, "NAME COMnnn" lines sorted, in $dir/numbers.
list_numbers() {
    run_setup --list --json
    [ "$rc" -eq 0 ] || return 1
    "$python" - "$dir/out" >"$dir/numbers" <<'EOF' || return 1
import json, sys
listed = json.load(open(sys.argv[1], encoding="utf-8"))
for port in listed:
    text = json.dumps(port, ensure_ascii=True)
    for name in ("box-rfc2217", "box-raw", "box-tls", "box-mux"):
        if "mdns://" + name + '"' in text or port.get("description") == name:
            print(name, port["name"])
EOF
    sort -o "$dir/numbers" "$dir/numbers"
}

### remote_ports_file: an mdns:// entry of the file, listed and opened.
check_remote_ports_file() {
    local case=$1 file=$XDG_CONFIG_HOME/qz4-vexlin/remote-ports ok=1
    printf '# stations found by name\nCOM820 mdns://box-rfc2217 the box by name\nCOM821 mdns://box-tls?ca=%s&name=qz4-station.local\n' \
        "$dir/station.crt" >"$file"
    chmod 600 "$file"
    run_setup --list
    grep -qE "^COM820[[:space:]].*mdns://box-rfc2217" "$dir/out" || {
        fail "$case" "--list does not show COM820 mdns://box-rfc2217: $(said)"
        ok=0
    }
    # A port the file names by its name takes no number of the announced range besides.
    list_numbers
    grep -q "^box-rfc2217 COM8[5-9][0-9]$" "$dir/numbers" && {
        fail "$case" "box-rfc2217, named in the file as COM820, is listed again as $(grep "^box-rfc2217 " "$dir/numbers" | grep -v COM820)"
        ok=0
    }
    for port in COM820 com821; do
        run_setup --port "$port" --show --timeout 5
        acknowledged || {
            fail "$case" "--port $port --show: $(said)"
            ok=0
        }
    done
    rm -f "$file"
    [ $ok -eq 1 ] && pass "$case"
}

### list_numbers_stable: each announced port's COM850-899 number, run after run.
check_list_numbers() {
    local case=$1 ok=1
    list_numbers || {
        fail "$case" "--list --json: $(said)"
        return
    }
    cp "$dir/numbers" "$dir/numbers.first"
    local name
    for name in box-rfc2217 box-raw box-tls; do
        grep -qE "^$name COM8(5[0-9]|[6-8][0-9]|9[0-9])$" "$dir/numbers" || {
            fail "$case" "$name has no number from COM850 to COM899 in --list: $(cat "$dir/numbers"); $(said)"
            ok=0
        }
    done
    [ "$(awk '{print $2}' "$dir/numbers" | sort | uniq -d)" = "" ] || {
        fail "$case" "two announced ports share a number: $(cat "$dir/numbers")"
        ok=0
    }
    list_numbers
    cmp -s "$dir/numbers" "$dir/numbers.first" || {
        fail "$case" "the numbers differ between two runs: $(cat "$dir/numbers.first") / $(cat "$dir/numbers")"
        ok=0
    }
    # The text list says the same numbers.
    run_setup --list
    while read -r name com; do
        grep -qE "^$com[[:space:]].*$name" "$dir/out" || {
            fail "$case" "--list does not show $com for $name: $(said)"
            ok=0
        }
    done <"$dir/numbers.first"
    [ $ok -eq 1 ] && pass "$case"
}

### station_moved: ser2net back on other ports, its connections in another order.
check_station_moved() {
    local case=$1 ok=1
    stop_ser2net
    start_ser2net box-mux=4114 box-tls=4113 box-raw=4112 box-rfc2217=4111
    wait_until 20 all_announced || {
        fail "$case" "avahi-browse does not see the moved connections: $(cat "$dir/browse")"
        return
    }
    # Avahi may still hold the old records for a moment; the new ones must be found.
    if ! wait_until 15 eval 'run_setup --discover --timeout 3; grep -qE "rfc2217://$station:4111([^0-9]|$)" "$dir/out"'; then
        fail "$case" "--discover does not show box-rfc2217 at its new port 4111: $(said)"
        ok=0
    fi
    grep -qE "rfc2217://$station:4001([^0-9]|$)" "$dir/out" && {
        fail "$case" "--discover still shows box-rfc2217's old port 4001: $(said)"
        ok=0
    }
    # A generous wait: a busy machine only makes it longer.
    for port in mdns://box-rfc2217 mdns://box-raw; do
        run_setup --port "$port" --show --timeout 15
        acknowledged || {
            fail "$case" "--port $port --show after the move: $(said)"
            ok=0
        }
    done
    if [ -s "$dir/numbers.first" ]; then
        list_numbers
        cmp -s "$dir/numbers" "$dir/numbers.first" || {
            fail "$case" "the numbers changed with the move: $(cat "$dir/numbers.first") / $(cat "$dir/numbers")"
            ok=0
        }
    fi
    [ $ok -eq 1 ] && pass "$case"
}

### no_avahi: no bus at all, an empty address, or a bus without Avahi.
check_no_avahi() {
    local case=$1 address ok=1 lines
    sed "s|@SOCKET@|$dir/empty_bus_socket|" "$helpers/system-bus.conf" >"$dir/empty-bus.conf"
    sandbox_spawn empty_bus_pid dbus-daemon --config-file="$dir/empty-bus.conf" --nofork \
        --nopidfile >"$dir/empty-bus.log" 2>&1
    wait_until 5 test -S "$dir/empty_bus_socket"
    for address in "unix:path=$dir/no_such_socket" "" "unix:path=$dir/empty_bus_socket"; do
        DBUS_SYSTEM_BUS_ADDRESS=$address run_setup --discover --timeout 5
        lines=$(cat "$dir/out" "$dir/err" | grep -c .)
        [ "$rc" -eq 8 ] && [ "$lines" -eq 1 ] || {
            fail "$case" "DBUS_SYSTEM_BUS_ADDRESS='$address' --discover: not one line and exit 8: $(said)"
            ok=0
        }
        DBUS_SYSTEM_BUS_ADDRESS=$address run_setup --discover --json --timeout 5
        [ "$rc" -eq 8 ] || {
            fail "$case" "DBUS_SYSTEM_BUS_ADDRESS='$address' --discover --json: not exit 8: $(said)"
            ok=0
        }
        DBUS_SYSTEM_BUS_ADDRESS=$address run_setup --port mdns://box-rfc2217 --show --timeout 3
        [ "$rc" -eq 8 ] || {
            fail "$case" "DBUS_SYSTEM_BUS_ADDRESS='$address' --port mdns://box-rfc2217: not exit 8: $(said)"
            ok=0
        }
        # The list goes on without the announced ports.
        DBUS_SYSTEM_BUS_ADDRESS=$address run_setup --list
        [ "$rc" -eq 0 ] || {
            fail "$case" "DBUS_SYSTEM_BUS_ADDRESS='$address' --list: $(said)"
            ok=0
        }
    done
    sandbox_stop "$empty_bus_pid"
    [ $ok -eq 1 ] && pass "$case"
}

### junk_announcements: a flood of strange names and TXT records.
publish_junk() {
    local count=$1 i name long esc txt
    long=$(printf 'L%.0s' {1..50})
    for ((i = 0; i < count; i++)); do
        case $((i % 10)) in
        0) name="${long}-$i-$(printf 'z%.0s' {1..8})" ;;                # 63 bytes, the longest
        1) name=$(printf 'esc\033[31mred\033[0m-%d' "$i") ;;            # a terminal escape
        2) name=$(printf 'bell\a\b\r\t-%d\x7f' "$i") ;;                  # C0 controls and DEL
        3) name=$(printf 'two\nlines\n-%d' "$i") ;;                       # a line feed
        4) name=$(printf 'rtl\u202e%dlmth.exe' "$i") ;;                   # a direction override
        5) name=$(printf 'sep\u2028%d\u2029\u0085end' "$i") ;;            # line separators, C1
        6) name=$(printf '%s\\x41\\%d' "back" "$i") ;;                    # backslashes
        7) name=$(printf '\u00e9t\u00e9 %d \U0001f600 \u03a9' "$i") ;;    # plain Unicode
        8) name="box-rfc2217 #$i" ;;                                      # like a real one
        9) name=$(printf '%d.dots.and;semi"quote' "$i") ;;
        esac
        esc=$(printf '\033]0;title\a\033[2J') # a TXT string holds at most 255 bytes
        case $((i % 4)) in
        0) txt=(provider=ser2net "gensiostack=telnet(rfc2217),tcp" "devicetype=serialusb"
            "manufacturer=$esc" "product=$(printf 'P%.0s' {1..230})$esc" "serial=$(printf '\x01\x02\x03')") ;;
        1) txt=(provider=ser2net "gensiostack=$esc$(printf 'x,%.0s' {1..110})") ;;
        2) txt=(PROVIDER=ser2net "gensiostack=telnet(rfc2217),mux,tcp" "provider=other" "=" "novalue") ;;
        3) txt=(provider=other "gensiostack=tcp") name="other-provider-$i" ;;
        esac
        # Every fifth on a host that never resolves.
        if [ $((i % 5)) -eq 4 ]; then
            avahi-publish -s -H "ghost-$i.local" "$name" _iostream._tcp $((20000 + i)) "${txt[@]}" \
                >/dev/null 2>&1 &
        else
            avahi-publish -s "$name" _iostream._tcp $((20000 + i)) "${txt[@]}" >/dev/null 2>&1 &
        fi
        junk_pids+=($!)
        sandbox_pids+=($!)
    done
}
stop_junk() {
    local pid
    for pid in "${junk_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${junk_pids[@]}"; do wait "$pid" 2>/dev/null; done
    junk_pids=()
}
junk_seen() { # at least COUNT services of the type
    [ "$(timeout 10 avahi-browse -pt _iostream._tcp 2>/dev/null | grep -c '^+')" -ge "$1" ]
}

check_junk() {
    local case=$1 ok=1 figures first total rss status name
    junk_pids=()
    publish_junk 300
    wait_until 20 junk_seen 300 || {
        fail "$case" "Avahi does not hold the 300 junk announcements: $(timeout 10 avahi-browse -pt _iostream._tcp | grep -c '^+') seen"
        stop_junk
        return
    }
    echo "  junk: $(timeout 10 avahi-browse -pt _iostream._tcp | grep -c '^+') services of _iostream._tcp announced"
    read -r first total rss status < <("$python" "$helpers/run_measured.py" "$dir/out" "$dir/err" \
        'box-' -- timeout -k 2 40 "$setup" --discover --timeout 10)
    rc=$status
    echo "FIGURE: --discover with 300 junk announcements: first station line after ${first} ms, done after ${total} ms, peak memory ${rss} KiB"
    [ "$rc" -eq 0 ] || {
        fail "$case" "--discover among the junk: $(said)"
        ok=0
    }
    if ! "$python" "$helpers/check_output.py" printable "$dir/out" 2048 >"$dir/printable"; then
        fail "$case" "--discover's output is not printable text: $(cat "$dir/printable")"
        ok=0
    else
        echo "  junk: --discover printed $(cat "$dir/printable")"
    fi
    "$python" "$helpers/check_output.py" printable "$dir/err" 2048 >"$dir/printable" || {
        fail "$case" "--discover's errors are not printable text: $(cat "$dir/printable")"
        ok=0
    }
    for name in box-rfc2217 box-raw box-tls; do
        grep -qE "$(url_of "$name" | sed 's/[+.?]/\\&/g')([^0-9]|$)" "$dir/out" || {
            fail "$case" "$name ($(url_of "$name")) is lost among the junk: $(said)"
            ok=0
        }
    done
    # Only ser2net's are listed.
    grep -q "other-provider" "$dir/out" && {
        fail "$case" "a service with provider=other is listed: $(grep -m1 other-provider "$dir/out")"
        ok=0
    }
    read -r first total rss status < <("$python" "$helpers/run_measured.py" "$dir/out" "$dir/err" \
        'box-' -- timeout -k 2 40 "$setup" --discover --json --timeout 10)
    rc=$status
    echo "FIGURE: --discover --json with 300 junk announcements: done after ${total} ms, peak memory ${rss} KiB"
    if [ "$rc" -ne 0 ]; then
        fail "$case" "--discover --json among the junk: $(said)"
        ok=0
    elif ! "$python" "$helpers/check_output.py" entries "$dir/out" >"$dir/entries"; then
        fail "$case" "--discover --json among the junk: $(cat "$dir/entries")"
        ok=0
    else
        grep -qF "\"$(url_of box-rfc2217)\"" "$dir/entries" || {
            fail "$case" "box-rfc2217 is lost from the JSON among the junk"
            ok=0
        }
        "$python" "$helpers/check_output.py" printable "$dir/out" 4096 >"$dir/printable" || {
            fail "$case" "--discover --json is not printable text: $(cat "$dir/printable")"
            ok=0
        }
        grep -q "other-provider" "$dir/out" && {
            fail "$case" "a service with provider=other is listed in the JSON"
            ok=0
        }
    fi
    # A station is still opened by name among them.
    run_setup --port mdns://box-rfc2217 --show --timeout 5
    acknowledged || {
        fail "$case" "--port mdns://box-rfc2217 --show among the junk: $(said)"
        ok=0
    }
    # The list: printable, each number once, the announced ones from COM850 to COM899.
    run_setup --list
    [ "$rc" -eq 0 ] || {
        fail "$case" "--list among the junk: $(said)"
        ok=0
    }
    "$python" "$helpers/check_output.py" printable "$dir/out" 2048 >"$dir/printable" || {
        fail "$case" "--list among the junk is not printable: $(cat "$dir/printable")"
        ok=0
    }
    local twice
    twice=$(grep -oE "^COM[0-9]+" "$dir/out" | sort | uniq -d)
    [ -z "$twice" ] || {
        fail "$case" "--list among the junk gives a number twice: $twice"
        ok=0
    }
    echo "  junk: --list shows $(grep -cE "^COM8(5[0-9]|[6-9][0-9])[[:space:]]" "$dir/out") announced ports"
    list_numbers
    echo "  junk: the stations' numbers among the junk: $(tr '\n' ' ' <"$dir/numbers")(alone: $(tr '\n' ' ' <"$dir/numbers.first" 2>/dev/null))"
    stop_junk
    [ $ok -eq 1 ] && pass "$case"
}

# A service of ser2net's type, as a station would announce it: NAME on PORT
# with the TXT strings given, -H HOST first for another host; its pid goes to
# junk_pids, for stop_junk.
publish() {
    avahi-publish -s "$@" >/dev/null 2>&1 &
    junk_pids+=($!)
    sandbox_pids+=($!)
}
listening() { grep -q ":$(printf %04X "$1") 00000000:0000 0A" /proc/net/tcp; }
resolved_at() { # NAME HOST PORT: avahi-browse resolves NAME at HOST's address on PORT
    browse && grep -qF "=;qz4m0;IPv4;$1;_iostream._tcp;local;$2;" "$dir/browse" &&
        grep -F "=;qz4m0;IPv4;$1;_iostream._tcp;local;$2;" "$dir/browse" | grep -q ";$3;"
}
# The COM name that the last `--list --json` gave the announced port NAME.
com_of() {
    "$python" - "$dir/out" "$1" <<'EOF'
import json, sys
for port in json.load(open(sys.argv[1], encoding="utf-8")):
    if '"mdns://' + sys.argv[2] + '"' in json.dumps(port) or port.get("description") == sys.argv[2]:
        print(port["name"])
        break
EOF
}
# Fails CASE (and its caller's ok) unless the box, as box-rfc2217 reports
# it, still has the RTS mask it started with.
box_untouched() {
    local rts
    run_setup --port mdns://box-rfc2217 --show --json --timeout 5
    rts=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["rtsMask"])' \
        "$dir/out" 2>/dev/null)
    [ "$rts" = 5 ] || {
        fail "$1" "the box's RTS mask is now '$rts': $(said)"
        ok=0
    }
}

### station_json: an announced port's result names the station it reached.
check_station_json() {
    local case=$1 ok=1 port name verified why
    for port in mdns://box-rfc2217 "mdns://box-tls?ca=$dir/station.crt&name=qz4-station.local"; do
        name=${port#mdns://} name=${name%%\?*} verified=false
        [[ $port == *name=* ]] && verified=true
        run_setup --port "$port" --show --json --timeout 5
        why=$("$python" - "$dir/out" "$station" "${ports[$name]}" "$verified" 2>&1 <<'EOF'
import json, sys
station = json.load(open(sys.argv[1], encoding="utf-8")).get("station")
want = {"host": "qz4-station.local", "address": sys.argv[2], "port": int(sys.argv[3]),
        "verified": sys.argv[4] == "true"}
sys.exit(None if station == want else f"station {station!r}, not {want!r}")
EOF
        )
        acknowledged && [ -z "$why" ] || {
            fail "$case" "--port $port --show --json: ${why:-not acknowledged}: $(said)"
            ok=0
        }
    done
    run_setup --port mdns://box-raw --show --timeout 5
    grep -qF "Station: qz4-station.local ($station), port ${ports[box-raw]}, not verified" \
        "$dir/out" || {
        fail "$case" "--port mdns://box-raw --show does not name the station, not verified: $(said)"
        ok=0
    }
    [ $ok -eq 1 ] && pass "$case"
}

### lookalike_number: a name made to take box-rfc2217's own number.
check_lookalike_number() {
    local case=$1 ok=1 name own real
    # A name before box-rfc2217 in byte order whose number (850 + the first
    # four bytes of its SHA-256, big-endian, modulo 50) is box-rfc2217's.
    name=$("$python" - <<'EOF'
import hashlib, struct
def number(name):
    return 850 + struct.unpack(">I", hashlib.sha256(name.encode()).digest()[:4])[0] % 50
own = number("box-rfc2217")
print(next(f"box-a{i}" for i in range(10000) if number(f"box-a{i}") == own))
EOF
    )
    own=COM$("$python" -c 'import hashlib, struct
print(850 + struct.unpack(">I", hashlib.sha256(b"box-rfc2217").digest()[:4])[0] % 50)')
    junk_pids=()
    publish "$name" _iostream._tcp "${ports[box-rfc2217]}" provider=ser2net \
        "gensiostack=telnet(rfc2217),tcp"
    if ! wait_until 10 eval 'run_setup --list --json; [ "$(com_of "$name")" = "$own" ]'; then
        fail "$case" "$name does not take $own in --list: $(said)"
        stop_junk
        return
    fi
    real=$(com_of box-rfc2217)
    for set in "--rts none" "--from $dir/settings.json"; do
        run_setup --port mdns://box-rfc2217 --show --json --timeout 5
        cp "$dir/out" "$dir/settings.json"
        # shellcheck disable=SC2086 # the words of $set
        run_setup --port "$own" --set $set --timeout 5
        [ "$rc" -eq 2 ] && grep -qF "$name" "$dir/err" && grep -qF "mdns://" "$dir/err" || {
            fail "$case" "--port $own (announced as $name) --set $set: not refused naming it: $(said)"
            ok=0
        }
    done
    box_untouched "$case"
    run_setup --port "$own" --show --timeout 5
    acknowledged || {
        fail "$case" "--port $own --show: $(said)"
        ok=0
    }
    [ -n "$real" ] && [ "$real" != "$own" ] || {
        fail "$case" "box-rfc2217 is $real beside $name at $own"
        ok=0
    }
    stop_junk
    [ $ok -eq 1 ] && pass "$case"
}

### many_announced: more announced ports than COM850 to COM899.
check_many_announced() {
    local case=$1 ok=1 i
    junk_pids=()
    for ((i = 0; i < 64; i++)); do
        publish "many-$i" _iostream._tcp $((30000 + i)) provider=ser2net "gensiostack=telnet(rfc2217),tcp"
    done
    # 64 and the station's 4, of ser2net each: 18 find no number.
    wait_until 20 junk_seen 68 || {
        fail "$case" "Avahi does not hold the 68 announcements"
        stop_junk
        return
    }
    run_setup --discover --timeout 10
    [ "$rc" -eq 0 ] && grep -qE "^qz4-setup: 18 announced port.*COM850 to COM899 are all taken" "$dir/err" || {
        fail "$case" "--discover does not say that 18 are left out, and why: $(said)"
        ok=0
    }
    # --list waits a second for Avahi: some left out, however many it heard of by then.
    run_setup --list
    [ "$rc" -eq 0 ] && grep -qE "^qz4-setup: [0-9]+ announced port.*COM850 to COM899 are all taken" "$dir/err" || {
        fail "$case" "--list does not say that some are left out, and why: $(said)"
        ok=0
    }
    [ "$(grep -cE "^COM8(5[0-9]|[6-9][0-9])[[:space:]]" "$dir/out")" -le 50 ] || {
        fail "$case" "--list shows more than 50 announced ports: $(said)"
        ok=0
    }
    stop_junk
    [ $ok -eq 1 ] && pass "$case"
}

### impostor: another host announces box-tls, plain and then with a
### certificate of the same CA for its own name; the station's TLS port is gone.
check_impostor() {
    local case=$1 ok=1 impostor=10.77.0.2 # qz4m1, in this test's own namespace (unshare -n)
    local conf="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    # shellcheck disable=SC2086 # the words of $conf
    { openssl req -x509 $conf -days 2 -subj /CN=qz4-test-ca -keyout "$dir/ca.key" -out "$dir/ca.crt" &&
        openssl req $conf -subj /CN=impostor.local -addext "subjectAltName=DNS:impostor.local,IP:$impostor" \
            -keyout "$dir/impostor.key" -out "$dir/impostor.csr" &&
        openssl x509 -req -in "$dir/impostor.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -days 2 \
            -copy_extensions copy -out "$dir/impostor.crt"; } >"$dir/openssl.log" 2>&1 || {
        fail "$case" "openssl: $(cat "$dir/openssl.log")"
        return
    }
    # The impostor's two stacks, at its own address, not announced by ser2net.
    local connector="  connector: serialdev,$device,9600n81,local"
    ser2net_extra="connection: &impostor-plain
  accepter: telnet(rfc2217),tcp,$impostor,4121
$connector
connection: &impostor-tls
  accepter: telnet(rfc2217),ssl(key=$dir/impostor.key,cert=$dir/impostor.crt),tcp,$impostor,4122
$connector
"
    stop_ser2net
    start_ser2net box-rfc2217=4111 box-raw=4112 box-mux=4114
    ser2net_extra=
    wait_until 5 listening 4121 && wait_until 5 listening 4122 || {
        fail "$case" "ser2net does not listen on the impostor's ports"
        return
    }
    junk_pids=()
    avahi-publish -a -R impostor.local "$impostor" >/dev/null 2>&1 &
    junk_pids+=($!) sandbox_pids+=($!)
    local tls_at="mdns://box-tls?ca=$dir/station.crt&name=qz4-station.local"
    # Plain: an address that asks for TLS refuses it, and sets nothing.
    publish -H impostor.local box-tls _iostream._tcp 4121 provider=ser2net "gensiostack=telnet(rfc2217),tcp"
    wait_until 15 resolved_at box-tls impostor.local 4121 || fail "$case" "avahi-browse: $(cat "$dir/browse")"
    run_setup --port "$tls_at" --set --rts none --timeout 5
    [ "$rc" -eq 9 ] && grep -qi "without TLS" "$dir/err" || {
        fail "$case" "plain impostor, --port $tls_at --set: not exit 9, without TLS: $(said)"
        ok=0
    }
    # Without TLS parameters it is reached, and the result says whom: not verified.
    run_setup --port mdns://box-tls --show --timeout 5
    grep -qF "Station: impostor.local ($impostor), port 4121, not verified" "$dir/out" || {
        fail "$case" "plain impostor, --port mdns://box-tls --show does not name it, not verified: $(said)"
        ok=0
    }
    stop_junk
    avahi-publish -a -R impostor.local "$impostor" >/dev/null 2>&1 &
    junk_pids+=($!) sandbox_pids+=($!)
    # TLS with a certificate of the same CA for the impostor's own name.
    publish -H impostor.local box-tls _iostream._tcp 4122 provider=ser2net "gensiostack=telnet(rfc2217),ssl,tcp"
    wait_until 15 resolved_at box-tls impostor.local 4122 || fail "$case" "avahi-browse: $(cat "$dir/browse")"
    run_setup --port "mdns://box-tls?ca=$dir/ca.crt&name=qz4-station.local" --set --rts none --timeout 5
    [ "$rc" -eq 9 ] || {
        fail "$case" "TLS impostor, name=qz4-station.local --set: not exit 9: $(said)"
        ok=0
    }
    run_setup --port "mdns://box-tls?ca=$dir/ca.crt" --set --rts none --timeout 5
    [ "$rc" -eq 2 ] && grep -qF "name=" "$dir/err" && grep -qF "sha256=" "$dir/err" || {
        fail "$case" "mdns://box-tls?ca= alone: not exit 2 naming name= and sha256=: $(said)"
        ok=0
    }
    # The same with the impostor's own name is reached: the name made the difference.
    run_setup --port "mdns://box-tls?ca=$dir/ca.crt&name=impostor.local" --show --timeout 5
    acknowledged || {
        fail "$case" "TLS impostor, name=impostor.local --show: $(said)"
        ok=0
    }
    box_untouched "$case"
    stop_junk
    # The station as it was.
    stop_ser2net
    start_ser2net box-mux=4114 box-tls=4113 box-raw=4112 box-rfc2217=4111
    wait_until 20 all_announced || fail "$case" "the station's ports are not announced again"
    [ $ok -eq 1 ] && pass "$case"
}

### list_bounded: --list waits a second for Avahi, however Avahi or the bus fare.
check_list_bounded() {
    local case=$1 ok=1 file=$XDG_CONFIG_HOME/qz4-vexlin/remote-ports t0 took process
    printf 'COM820 mdns://box-rfc2217\nCOM821 mdns://box-nowhere\n' >"$file"
    chmod 600 "$file"
    junk_pids=()
    for ((i = 0; i < 200; i++)); do
        publish "leaving-$i" _iostream._tcp $((31000 + i)) provider=ser2net "gensiostack=telnet(rfc2217),tcp"
    done
    wait_until 20 junk_seen 200
    for process in avahi bus; do
        # Stopped just after many announcements left: its last signals still on the way.
        [ "$process" = avahi ] && stop_junk
        kill -STOP "$([ "$process" = avahi ] && echo "$avahi_pid" || echo "$bus_pid")"
        t0=$(now_ms)
        run_setup --list
        took=$(($(now_ms) - t0))
        kill -CONT "$avahi_pid" "$bus_pid"
        echo "FIGURE: --list with the $process stopped: $took ms"
        [ "$rc" -eq 0 ] && [ "$took" -lt 3000 ] || {
            fail "$case" "--list with the $process stopped: $took ms: $(said)"
            ok=0
        }
        grep -qE "^COM821[[:space:]].*not resolved yet" "$dir/out" || {
            fail "$case" "--list with the $process stopped: COM821 is not shown as not resolved yet: $(said)"
            ok=0
        }
    done
    rm -f "$file"
    [ $ok -eq 1 ] && pass "$case"
}

# Figure: --discover, how long and how much memory, with the stations alone.
read -r first total rss status < <("$python" "$helpers/run_measured.py" "$dir/out" "$dir/err" \
    'box-' -- timeout -k 2 40 "$setup" --discover --timeout 10)
echo "FIGURE: --discover with 4 announcements: first station line after ${first} ms, done after ${total} ms, peak memory ${rss} KiB (exit $status)"

# Whether case NAME is to run (TST_MDNS_CASES, or all).
wanted() { [ -z "${TST_MDNS_CASES:-}" ] || [[ " $TST_MDNS_CASES " == *" $1 "* ]]; }
for case in discover_text:check_discover_text discover_json:check_discover_json \
    resolved_urls_open:check_resolved_urls show_by_name:check_show_by_name \
    unknown_name:check_unknown_name list_numbers_stable:check_list_numbers \
    remote_ports_file:check_remote_ports_file station_moved:check_station_moved \
    no_avahi:check_no_avahi station_json:check_station_json \
    lookalike_number:check_lookalike_number many_announced:check_many_announced \
    impostor:check_impostor junk_announcements:check_junk list_bounded:check_list_bounded; do
    wanted "${case%%:*}" && "${case#*:}" "${case%%:*}"
done

if [ ${#failures[@]} -ne 0 ]; then
    echo "FAIL: ${#failures[@]} case(s): ${failures[*]}" >&2
    exit 1
fi
echo "PASS: all cases"
exit 0
