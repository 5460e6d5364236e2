#!/bin/bash
# SPDX-License-Identifier: MIT
# The bash completion of qz4-setup, against a stand-in qz4-setup on PATH that
# prints a port list: usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/qz4-setup" <<'STUB'
#!/bin/sh
[ "$1" = --list ] || exit 2
echo "COM10   /dev/ttyS9    16550A UART"
echo "COM100  /dev/ttyUSB0  FTDI FT232R USB UART, serial A10KZP3X"
echo "COM800  rfc2217://station:4001  Lab bench, rack 2"
STUB
chmod +x "$work/qz4-setup"
touch "$work/settings.txt" "$work/settings.json"
PATH=$work:$PATH
cd "$work" || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
# expect WORDS EXPECTED: completes the last of WORDS (a shell-split line) and
# compares the sorted candidates with EXPECTED.
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _qz4_setup
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1': got '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}

expect "qz4-setup --p" "--port"
expect "qz4-setup --di" "--discover"
expect "qz4-setup --" "--baud --discover --dtr --from --help --json --list --port --rts --set --show --timeout --version"
expect "qz4-setup --port " "COM10 COM100 COM800"
expect "qz4-setup --port COM1" "COM10 COM100"
expect "qz4-setup --port = " "COM10 COM100 COM800"
expect "qz4-setup --baud 1" "115200 19200"
expect "qz4-setup --baud = 96" "9600"
expect "qz4-setup --rts " "com1 com2 com3 none usb"
expect "qz4-setup --dtr usb,c" "usb,com1 usb,com2 usb,com3"
expect "qz4-setup --rts usb,com1,n" "usb,com1,none"
expect "qz4-setup --from settings." "settings.json settings.txt"
expect "qz4-setup --timeout " ""
expect "qz4-setup --port COM10 --show " "--baud --discover --dtr --from --help --json --list --port --rts --set --show --timeout --version"

[ "$failures" -eq 0 ] && echo "PASS: bash completion"
exit $((failures > 0))
