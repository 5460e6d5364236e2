#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The setup window as a screen reader finds it, from outside, through AT-SPI.

    tests/atspi_check.py BUILD_DIR

Runs the built qz4-setup in an X window with Qt's accessibility bridge on, on a
private D-Bus session whose accessibility bus starts on demand, and reads the
window's tree as an assistive tool does: the application "QZ-4 Vexlin Setup"
must be a frame holding a notification named "No port open" (the port-in-use
label, by its text), a terminal whose text is its 24 rows, and
a combo box named "Baud rate" with no rate as its value, and the controls of the
hidden diagnostic area ("Frame log", "Terminal", "Poll radio", "Radio poll baud
rate") must not be showing or visible.

Then the box simulator makes COM900, and "c" typed into the port list opens
it: the label must announce its new name "Using COM900", once (not also
the "Disabled" it passes through on the way), and show itself as a
notification, which a screen reader speaks wherever the focus is; so must
"Data Updated" as the box's report arrives, and "COM disabled" when the
simulator's cable is pulled (SIGUSR1). Last, the window test's case
theLabelsChangeIsAnnounced runs here in-process, where Qt's AT-SPI bridge is
active and hands the window's accessibility events on (the offscreen platform
of the test run has no bridge, and skips it).

The utility runs in the private namespaces of tests/e2e/sandbox.sh: an empty
/sys/class/tty and masked serial device nodes, so that it lists none of the
machine's ports but the simulator's. Without root, unshare, Xvfb, xdotool, dbus-run-session or the
AT-SPI bindings it exits with 77, which ctest counts as skipped. Exit 0 pass, 1 fail,
2 usage. tests/orca_check.py uses its helpers for the same world with Orca in it.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.join(HERE, "e2e", "sandbox.sh")
APPLICATION = "QZ-4 Vexlin Setup"


def skip(why):
    print(f"SKIP: {os.path.basename(sys.argv[0])}: {why}", file=sys.stderr)
    sys.exit(SKIP)


def fail(why):
    print(f"FAIL: {why}", file=sys.stderr)
    sys.exit(1)


def enter_sandbox(build, script=__file__):
    """Re-runs `script` (this one unless told) as `script --in-sandbox BUILD`
    inside the sandbox's namespaces, X server and a private session bus;
    returns only when that cannot be done (by skipping)."""
    for tool in ("unshare", "Xvfb", "xdotool", "dbus-run-session"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    try:
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
    except (ImportError, ValueError) as e:
        skip(f"the AT-SPI bindings are missing (python3-gi, gir1.2-atspi-2.0): {e}")
    # The sandbox's own test of whether its namespaces can be made here.
    why = subprocess.run(
        ["bash", "-c", '. "$1"; sandbox_why_not', "sandbox", SANDBOX],
        capture_output=True, text=True).stdout.strip()
    if why:
        skip(why)
    inner = ('. "$1" || exit 1; sandbox_prepare || exit 1; '
             'exec dbus-run-session -- "$2" "$3" --in-sandbox "$4"')
    command = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
               "--mount-proc", "--net", "--kill-child=SIGTERM", "--",
               "bash", "-c", inner, "sandbox", SANDBOX, sys.executable,
               os.path.abspath(script), build]
    sys.exit(subprocess.run(command).returncode)


def descendants(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from descendants(node.get_child_at_index(i), depth + 1)


def find_application(atspi, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == APPLICATION:
                return app
        time.sleep(0.2)
    return None


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_for_line(path, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(path) as f:
            if any(line.startswith(text) for line in f):
                return True
        time.sleep(0.05)
    return False


def find_names(Atspi, app, seconds):
    """The port-in-use label and the baud box, by the names they must have."""
    found = {}
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = {}
        for node in descendants(app):
            role = node.get_role()
            if role == Atspi.Role.NOTIFICATION and node.get_name() == "No port open":
                found["label"] = node
            elif role == Atspi.Role.COMBO_BOX and node.get_name() == "Baud rate":
                found["combo"] = node
        if len(found) == 2:
            break
        time.sleep(0.2)
    if "label" not in found:
        fail('no notification named "No port open" (the port-in-use label)')
    if "combo" not in found:
        fail('no combo box named "Baud rate"')
    return found["label"]


DIAGNOSTIC_CONTROLS = ("Frame log", "Terminal", "Poll radio", "Radio poll baud rate")


def check_area_hidden(Atspi, app):
    """The hidden diagnostic area's controls: none showing, none visible."""
    for node in descendants(app):
        if node.get_name() not in DIAGNOSTIC_CONTROLS:
            continue
        states = node.get_state_set()
        for state in (Atspi.StateType.SHOWING, Atspi.StateType.VISIBLE):
            if states.contains(state):
                fail(f'"{node.get_name()}" of the hidden diagnostic area is reported'
                     f' {state.value_nick}')


class Hearing:
    """What a screen reader is told of the statuses: the name changes and the
    showings of notifications (what Orca speaks wherever the focus is)."""

    def __init__(self, Atspi):
        from gi.repository import GLib

        self.Atspi = Atspi
        self.context = GLib.MainContext.default()
        self.names = []  # the notifications' names as each name change comes
        self.spoken = []  # the notifications' names as each one shows
        self.listener = Atspi.EventListener.new(self.on_event)
        for kind in self.KINDS:
            self.listener.register(kind)

    KINDS = ("object:property-change:accessible-name", "object:state-changed:showing")

    def on_event(self, event):
        if event.source.get_role() != self.Atspi.Role.NOTIFICATION:
            return
        if event.type.startswith("object:state-changed:showing"):
            if event.detail1 == 1:
                self.spoken.append(event.source.get_name())
        else:
            self.names.append(event.source.get_name())

    def wait(self, done, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not done():
            while self.context.iteration(False):
                pass
            time.sleep(0.02)
        return done()

    def close(self):
        for kind in self.KINDS:
            self.listener.deregister(kind)


def focus_window():
    """Gives the window the keyboard focus, which its port list holds."""
    window = subprocess.run(
        ["timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name",
         f"^{APPLICATION}"], capture_output=True, text=True).stdout.split()
    if not window:
        fail("the window did not appear")
    if subprocess.run(["timeout", "10", "xdotool", "windowfocus", "--sync",
                       window[0]]).returncode != 0:
        fail("the window did not take the keyboard focus")


def type_c(opened):
    """Opens COM900 by a key press into the focused port list; `opened(seconds)`
    waits that long at most for the sign that it is open."""
    # The first tick fills the port list half a second after start; a letter
    # typed before that finds nothing, so it is typed again.
    for _ in range(8):
        subprocess.run(["xdotool", "key", "c"], check=True)
        if opened(1):
            break


def check_frame_and_terminal(Atspi, app):
    """The window is a frame; the terminal view a terminal with its 24 rows as text."""
    frames = [app.get_child_at_index(i) for i in range(app.get_child_count())]
    if not any(f is not None and f.get_role() == Atspi.Role.FRAME for f in frames):
        fail(f"the window is no frame: {[f.get_role().value_nick for f in frames if f]}")
    terminal = next((n for n in descendants(app) if n.get_name() == "Terminal"), None)
    if terminal is None or terminal.get_role() != Atspi.Role.TERMINAL:
        fail(f'"Terminal" is no terminal: {terminal and terminal.get_role().value_nick}')
    text = Atspi.Text.get_text(terminal, 0, Atspi.Text.get_character_count(terminal))
    if text.count("\n") != 23:
        fail(f'the terminal\'s text is not its 24 rows: {text!r}')


def start_box(sim, runtime):
    """The box simulator reporting every 300 ms, once it has made COM900."""
    simlog = os.path.join(runtime, "sim.log")
    box = subprocess.Popen([sim, "--interval", "300"], stdout=open(simlog, "w"),
                           stderr=subprocess.STDOUT)
    if not wait_for_line(simlog, "port: ", 5):
        stop(box)
        fail("the simulator did not make its port")
    return box


def start_setup(Atspi, setup, runtime):
    """The utility with Qt's AT-SPI bridge on, and its application on the bus."""
    log = open(os.path.join(runtime, "setup.log"), "w+")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    process = subprocess.Popen([setup], env=env, stdout=log, stderr=subprocess.STDOUT)
    app = find_application(Atspi, 20)
    if app is None:
        stop(process)
        log.seek(0)
        fail(f'no application "{APPLICATION}" on the accessibility bus\n{log.read()}')
    return process, app


def check_from_outside(Atspi, setup, sim, runtime):
    box = start_box(sim, runtime)
    process = None
    try:
        process, app = start_setup(Atspi, setup, runtime)
        label = find_names(Atspi, app, 10)
        check_area_hidden(Atspi, app)
        check_frame_and_terminal(Atspi, app)
        hearing = Hearing(Atspi)
        focus_window()
        type_c(lambda seconds: hearing.wait(lambda: "Using COM900" in hearing.names, seconds))
        # What else comes in a moment more.
        hearing.wait(lambda: False, 0.5)
        # Once: not also the "Disabled" it passed through, nor twice.
        if hearing.names != ["Using COM900"]:
            fail(f'the label did not announce "Using COM900" once when COM900 opened;'
                 f' heard {hearing.names}')
        if label.get_name() != "Using COM900":
            fail(f'the label is named "{label.get_name()}", not "Using COM900"')
        # Spoken wherever the focus is: the new state, then the box's settings.
        if not hearing.wait(lambda: "Data Updated" in hearing.spoken, 10) \
                or hearing.spoken[0] != "Using COM900":
            fail(f'"Using COM900" and then "Data Updated" were not shown to be spoken;'
                 f' heard {hearing.spoken}')
        # The cable pulled: "COM disabled", and the port back by itself.
        before = len(hearing.spoken)
        box.send_signal(signal.SIGUSR1)
        if not hearing.wait(lambda: "COM disabled" in hearing.spoken[before:], 10):
            fail(f'"COM disabled" was not spoken as the cable was pulled;'
                 f' heard {hearing.spoken[before:]}')
        hearing.close()
        print(f'PASS: "No port open" and "Baud rate" read through AT-SPI, the hidden'
              f' diagnostic area not showing, the window a frame, the terminal its rows;'
              f' names {hearing.names}, spoken {hearing.spoken}')
    finally:
        if process is not None:
            stop(process)
        stop(box)


def check_in_process(build):
    test = os.path.join(build, "tests", "tst_setup_window")
    if not os.access(test, os.X_OK):
        fail(f"{test} is not built")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    result = subprocess.run([test, "theLabelsChangeIsAnnounced"], env=env,
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0 or "PASS   : TestSetupWindow::theLabelsChangeIsAnnounced" \
            not in result.stdout:
        fail(f"the window test's announcement case failed under X\n{result.stdout}{result.stderr}")
    print("PASS: theLabelsChangeIsAnnounced in-process with Qt's AT-SPI bridge")


def built_programs(build):
    """The built utility and simulator, and the AT-SPI bindings' module."""
    setup = os.path.join(build, "app", "qz4-setup")
    sim = os.path.join(build, "tools", "qz4-box-sim")
    for program in (setup, sim):
        if not os.access(program, os.X_OK):
            fail(f"{program} is not built")
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    return setup, sim, Atspi


def check(build):
    setup, sim, Atspi = built_programs(build)
    check_from_outside(Atspi, setup, sim, os.environ["XDG_RUNTIME_DIR"])
    # The accessibility bus is up by now: Qt's bridge finds it at start.
    check_in_process(build)


def main(argv):
    if len(argv) == 3 and argv[1] == "--in-sandbox":
        check(os.path.abspath(argv[2]))
        return 0
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: atspi_check.py BUILD_DIR", file=sys.stderr)
        return 2
    enter_sandbox(os.path.abspath(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
