#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs a command and tells what it cost, for tst_mdns.sh's figures.

    run_measured.py OUT ERR REGEX -- COMMAND...

COMMAND's standard output goes to OUT and its standard error to ERR. Prints
one line, "first_ms total_ms maxrss_kb status": the milliseconds from the
start until the first line of output that matches REGEX (bytes; -1 when none
did), until it ended, its peak resident memory (getrusage's ru_maxrss, KiB)
and its exit status (128 + N for signal N).
"""
import os
import re
import sys
import time


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        sys.stderr.write(__doc__)
        return 2
    out_path, err_path, pattern = sys.argv[1], sys.argv[2], re.compile(sys.argv[3].encode())
    command = sys.argv[5:]
    read_end, write_end = os.pipe()
    err = os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        os.dup2(write_end, 1)
        os.dup2(err, 2)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.close(write_end)
    os.close(err)
    first = -1
    pending = b""
    with open(out_path, "wb") as out:
        while True:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            out.write(chunk)
            if first < 0:
                pending += chunk
                lines = pending.split(b"\n")
                pending = lines.pop()
                if any(pattern.search(line) for line in lines):
                    first = int((time.monotonic() - start) * 1000)
                pending = pending[-65536:]
    if first < 0 and pending and pattern.search(pending):
        first = int((time.monotonic() - start) * 1000)
    _, status, usage = os.wait4(pid, 0)
    total = int((time.monotonic() - start) * 1000)
    code = os.waitstatus_to_exitcode(status)
    print(first, total, usage.ru_maxrss, code if code >= 0 else 128 - code)
    return 0


if __name__ == "__main__":
    sys.exit(main())
