#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What the Orca screen reader speaks of the setup window's port states.

    tests/orca_check.py BUILD_DIR

Runs Debian's Orca for real, headless, next to the built qz4-setup, in the same
private world as tests/atspi_check.py (whose helpers it uses): the namespaces
of tests/e2e/sandbox.sh, an X server, a private D-Bus session whose
accessibility bus at-spi-bus-launcher starts on demand, Qt's AT-SPI bridge on.
Orca gets a home, configuration and preferences folder of its own in a
temporary folder, GSettings in memory, and no speech server: it is checked by
its debug log (--debug-file), where every utterance it would send to a
synthesizer stands as a line "SPEECH OUTPUT: '...'" whether or not a speech
server is reachable, so that no sound device is needed. An
orca-customizations.py in its preferences folder (Orca's own hook for user
code) makes that log line-buffered, so that a line is in the file as soon as
Orca speaks it, and names no speech server, so that Orca does not start
speech-dispatcher. Orca speaks a status as its role and name, for example
"notification Using COM900."; the check wants the status's words in an
utterance.

With Orca up and the focus on the port list ("Available ports", as Orca's
locus of focus shows), the box simulator's COM900 is opened by "c" typed into
the list; Orca must then speak "Using COM900", "Data Updated" as the box's
report arrives, and "COM disabled" as the simulator's cable is pulled
(SIGUSR1): statuses it speaks of its own accord, while the focus stays on the
port list (or its current item), by Orca's locus of focus and by the focused
state through AT-SPI. When it speaks something else, the failure quotes what it
spoke and what of the statuses came to it and was set aside.

QZ4_ORCA_LOG=FILE keeps a copy of Orca's debug log.

Without root, unshare, Xvfb, xdotool, dbus-run-session, the AT-SPI bindings or
Orca it exits with 77, which ctest counts as skipped; so when Orca cannot
start here. Exit 0 pass, 1 fail, 2 usage.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache of the helpers in the source tree
import atspi_check as common  # noqa: E402
from atspi_check import fail, skip  # noqa: E402

# Makes the debug log line-buffered and leaves speech to the log alone.
CUSTOMIZATIONS = """\
from orca import debug, settings
if debug.debugFile:
    debug.debugFile.reconfigure(line_buffering=True)
settings.speechServerFactory = None
settings.speechFactoryModules = []
"""

# An utterance, which may run over several lines, and the voice it is spoken in.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)' ?\{[^\n]*\}$", re.S | re.M)
FOCUS = re.compile(r"ORCA: Changing locusOfFocus from .* to (\[.*?\])\. Notify")
RENAMED = re.compile(r"object:property-change:accessible-name for \[[^]]* \| Using COM900\]")
READY = "ORCA: User Settings Loaded"
PORT_LIST = "[list | Available ports]"
# The statuses, in the order they come, and what makes each come.
STATUSES = ("Using COM900", "Data Updated", "COM disabled")


class OrcaLog:
    """Orca's debug log, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.text = ""
        self._file = None

    def read(self):
        if self._file is None:
            try:
                self._file = open(self.path, errors="replace")
            except FileNotFoundError:
                return
        self.text += self._file.read()

    def mark(self):
        self.read()
        return len(self.text)

    def spoken(self, start=0):
        """What Orca spoke from offset `start` of the log on, the lines of an
        utterance joined."""
        return [" ".join(part.strip() for part in m.group(1).split("\n"))
                for m in SPOKEN.finditer(self.text, start)]

    def foci(self, start=0):
        """Orca's locus of focus as it changed from `start` on."""
        return FOCUS.findall(self.text, start)

    def wait(self, done, seconds):
        deadline = time.monotonic() + seconds
        while True:
            self.read()
            if done():
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def close(self):
        if self._file is not None:
            self._file.close()


def says(utterances, status):
    """Whether `status` stands in one of the utterances, as whole words."""
    return any(re.search(rf"\b{re.escape(status)}\b", u) for u in utterances)


def start_orca(folder):
    """Orca with a world of its own in `folder`, its debug log there."""
    prefs = os.path.join(folder, "orca")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "orca-customizations.py"), "w") as f:
        f.write(CUSTOMIZATIONS)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"),
               XDG_CACHE_HOME=os.path.join(folder, "cache"), GSETTINGS_BACKEND="memory")
    log = OrcaLog(os.path.join(folder, "orca-debug.log"))
    output = os.path.join(folder, "orca.out")
    process = subprocess.Popen(["orca", "--debug-file", log.path, "-u", prefs], env=env,
                               stdout=open(output, "w"), stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    if not log.wait(lambda: READY in log.text or process.poll() is not None, 45):
        fail(f"Orca did not get ready in 45 s; its log ends:\n{log.text[-3000:]}")
    if READY not in log.text:
        with open(output) as f:
            said = f.read().strip()
        skip(f"Orca cannot start here (exit {process.poll()}): {said or 'it said nothing'}")
    return process, log


def focused_in(Atspi, node):
    """Whether `node` or one of its children holds the keyboard focus."""
    nodes = [node] + [node.get_child_at_index(i) for i in range(node.get_child_count())]
    return any(n is not None and n.get_state_set().contains(Atspi.StateType.FOCUSED)
               for n in nodes)


def check_focus(Atspi, port_list, log, since, step):
    """The focus is still on the port list (or its current item), and Orca's
    locus of focus never left it since `since`."""
    strays = [f for f in log.foci(since)
              if f != PORT_LIST and not f.startswith("[list item | ")]
    if strays:
        fail(f"Orca's focus left the port list {step}: to {strays}")
    if not focused_in(Atspi, port_list):
        fail(f"the port list lost the keyboard focus {step}")


def expect(log, status, since, step, seconds=20):
    if not log.wait(lambda: says(log.spoken(since), status), seconds):
        # What came to Orca of the statuses, and what it set aside (said on
        # the line after the event's).
        lines = log.text[since:].splitlines()
        told = [line for i, line in enumerate(lines)
                if any(s in line for s in STATUSES) and "EVENT MANAGER:" in line
                or "Ignoring" in line or i + 1 < len(lines) and "Ignoring" in lines[i + 1]]
        told = told[:60]
        fail(f'Orca did not speak "{status}" {step}; it spoke {log.spoken(since)}\n'
             + "\n".join(told))


def check(build, keep_log):
    setup, sim, Atspi = common.built_programs(build)
    # In the private runtime folder, which goes with the namespaces.
    runtime = os.environ["XDG_RUNTIME_DIR"]
    folder = tempfile.mkdtemp(prefix="orca.", dir=runtime)
    processes = []
    log = None
    try:
        orca, log = start_orca(folder)
        processes.append(orca)
        box = common.start_box(sim, runtime)
        processes.append(box)
        setup_process, app = common.start_setup(Atspi, setup, runtime)
        processes.append(setup_process)
        port_list = next((n for n in common.descendants(app)
                          if n.get_role() == Atspi.Role.LIST
                          and n.get_name() == "Available ports"), None)
        if port_list is None:
            fail('no list named "Available ports"')
        common.focus_window()
        if not log.wait(lambda: PORT_LIST in log.foci(), 20):
            fail(f"Orca's focus did not come to the port list: {log.foci()};"
                 f" it spoke {log.spoken()}")
        since = log.text.rindex(PORT_LIST)
        # Open when the label's new name has come to Orca, whether spoken or not.
        common.type_c(lambda seconds: log.wait(lambda: RENAMED.search(log.text, since), seconds))
        if not RENAMED.search(log.text, since):
            fail(f'COM900 did not open: no name "Using COM900" came to Orca;'
                 f' it spoke {log.spoken(since)}')
        expect(log, "Using COM900", since, "as COM900 opened")
        expect(log, "Data Updated", since, "as the box's report came")
        check_focus(Atspi, port_list, log, since, "as COM900 opened")
        pulled = log.mark()
        box.send_signal(signal.SIGUSR1)
        expect(log, "COM disabled", pulled, "as the cable was pulled")
        check_focus(Atspi, port_list, log, since, "as the cable was pulled")
        spoken = log.spoken(since)
        print("PASS: Orca spoke the port states, its focus on the port list:\n  "
              + "\n  ".join(u for u in spoken if any(says([u], s) for s in STATUSES)))
    finally:
        for process in reversed(processes):
            common.stop(process)
        if log is not None:
            log.close()
            if keep_log:
                shutil.copy(log.path, keep_log)
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) == 3 and argv[1] == "--in-sandbox":
        check(os.path.abspath(argv[2]), os.environ.get("QZ4_ORCA_LOG"))
        return 0
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: orca_check.py BUILD_DIR", file=sys.stderr)
        return 2
    if shutil.which("orca") is None:
        skip("Orca is not installed (Debian package orca)")
    common.enter_sandbox(os.path.abspath(argv[1]), __file__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
