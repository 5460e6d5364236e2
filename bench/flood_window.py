#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plays a box that floods the window's port: random bytes written as fast as
the window reads them, with a configuration frame every 64 KiB that the window
must acknowledge.

    flood_window.py --pid-file FILE [--mib N] [--wait-s S]

Makes a pseudo-terminal and registers it as the virtual port ttyV0 (in
$XDG_RUNTIME_DIR/qz4-vexlin/ports, folders mode 700), prints "port: ..." and
reports until the utility has the port open and answers ("connected"). Then it
reads the utility's pid from FILE and floods N MiB; it ends when the last
frame's acknowledge is in, or when none has come for S seconds. It prints one
line of figures:

    MB/s  CPU-s  MB/CPU-s  acknowledged  sent  flooder-CPU-s

MB/s over the time from the first byte to the last acknowledge; CPU-s the
utility's CPU time (all threads, /proc/PID/task/*/schedstat) over the same
time; acknowledged and sent the flood's frames; flooder-CPU-s this program's
own CPU time over the flood, which says whether it, not the utility, set the
pace."""

import argparse
import errno
import glob
import os
import random
import select
import sys
import time
import tty

CONFIG_MARKER = b"QZ4CONFIG"
TERMINATOR = b";"
ACK = b"QZ4CMD;"
BAUD_INDEXES = 6  # baud table entries
MASKS = 16  # four box ports, one bit each
FRAME_EVERY = 64 * 1024


def config_frame(baud, rts, dtr):
    return CONFIG_MARKER + bytes((baud, rts, dtr)) + TERMINATOR


def make_private_folder(path):
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    os.chmod(path, 0o700)


def cpu_ns(pid):
    """The CPU time of every thread of `pid`, in nanoseconds."""
    total = 0
    for name in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(name) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended in between
    return total


class Line:
    """The master side of the pseudo-terminal: writes, and counts the
    acknowledges that come back."""

    def __init__(self, master):
        self.master = master
        self.input = b""
        self.acks = 0

    def read(self):
        try:
            data = os.read(self.master, 65536)
        except BlockingIOError:
            return
        except OSError as e:
            if e.errno == errno.EIO:  # nobody has the port open
                return
            raise
        self.input += data
        self.acks += self.input.count(ACK)
        # Keep a tail that may hold the start of an acknowledge.
        cut = self.input.rfind(ACK)
        if cut >= 0:
            self.input = self.input[cut + len(ACK):]
        self.input = self.input[-(len(ACK) - 1):]

    def poll(self, want_write, timeout_s):
        """Waits up to `timeout_s` for the line to be readable (or writable,
        when `want_write`); reads what came. Returns whether it is writable."""
        p = select.poll()
        p.register(self.master, select.POLLIN | (select.POLLOUT if want_write else 0))
        writable = False
        for _, events in p.poll(max(0, int(timeout_s * 1000))):
            if events & select.POLLIN:
                self.read()
            writable = bool(events & select.POLLOUT)
        return writable

    def write_some(self, data):
        try:
            return os.write(self.master, data)
        except BlockingIOError:
            return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pid-file", required=True)
    parser.add_argument("--mib", type=int, default=32)
    parser.add_argument("--wait-s", type=int, default=60)
    args = parser.parse_args()

    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if not runtime:
        sys.exit("XDG_RUNTIME_DIR is not set: there is no virtual-port folder")
    app_dir = os.path.join(runtime, "qz4-vexlin")
    ports = os.path.join(app_dir, "ports")
    make_private_folder(app_dir)
    make_private_folder(ports)

    master, slave = os.openpty()
    device = os.ttyname(slave)
    # The slave stays open here, raw, so that the line stays up and passes
    # every byte unchanged while the utility opens the port.
    tty.setraw(slave)
    os.set_blocking(master, False)
    link = os.path.join(ports, "ttyV0")
    os.symlink(device, link)
    try:
        print(f"port: {link} -> {device}", flush=True)
        line = Line(master)

        # Report until the utility has the port open and answers.
        give_up = time.monotonic() + args.wait_s
        while line.acks == 0:
            if time.monotonic() > give_up:
                sys.exit(f"no acknowledge within {args.wait_s} s: pick COM900 in qz4-setup")
            os.write(master, config_frame(1, 0, 0))
            end = time.monotonic() + 0.2
            while line.acks == 0 and time.monotonic() < end:
                line.poll(False, end - time.monotonic())
        print("connected", flush=True)
        # Late acknowledges of the reports above, and the first repaint.
        end = time.monotonic() + 1
        while time.monotonic() < end:
            line.poll(False, end - time.monotonic())
        while not os.path.exists(args.pid_file) or not open(args.pid_file).read().strip():
            time.sleep(0.05)
        pid = int(open(args.pid_file).read())

        rng = random.Random(4)
        pool = rng.randbytes(1 << 20)
        total = args.mib << 20
        line.acks = 0
        sent_frames = 0
        sent = 0
        pending = b""
        cpu0 = cpu_ns(pid)
        own0 = sum(os.times()[:2])
        t0 = time.monotonic()
        last_ack = t0
        last_acks = 0
        while sent < total or pending:
            if not pending:
                at = rng.randrange(len(pool) - FRAME_EVERY)
                pending = pool[at:at + FRAME_EVERY] + config_frame(
                    sent_frames % BAUD_INDEXES, rng.randrange(MASKS), rng.randrange(MASKS))
                sent_frames += 1
            if line.poll(True, 1):
                n = line.write_some(pending)
                sent += n
                pending = pending[n:]
            if line.acks != last_acks:
                last_acks, last_ack = line.acks, time.monotonic()
            elif time.monotonic() - last_ack > args.wait_s:
                break  # the window reads no more
        # The last frame's acknowledge says the window has read everything.
        while line.acks < sent_frames and time.monotonic() - last_ack < args.wait_s:
            line.poll(False, 0.5)
            if line.acks != last_acks:
                last_acks, last_ack = line.acks, time.monotonic()
        t1 = last_ack
        cpu1 = cpu_ns(pid)
        own = sum(os.times()[:2]) - own0
        seconds = max(t1 - t0, 1e-9)
        cpu_s = (cpu1 - cpu0) / 1e9
        mb = sent / 1e6
        print(f"{mb / seconds:.2f} {cpu_s:.3f} {mb / max(cpu_s, 1e-9):.2f} {line.acks} {sent_frames}"
              f" {own:.2f}", flush=True)
    finally:
        os.unlink(link)


if __name__ == "__main__":
    main()
