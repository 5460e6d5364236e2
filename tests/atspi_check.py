#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The setup window as a screen reader finds it, from outside, through AT-SPI.

    tests/atspi_check.py BUILD_DIR

Runs the built qz4-setup in an X window with Qt's accessibility bridge on, on a
private D-Bus session whose accessibility bus starts on demand, and reads the
window's tree as an assistive tool does: the application "QZ-4 Vexlin Setup"
must hold a label named "No port open" (the port-in-use label, by its text) and
a combo box named "Baud rate" with no rate as its value, and the controls of the
hidden diagnostic area ("Frame log", "Terminal", "Poll radio", "Radio poll baud
rate") must not be showing or visible.

Then the box simulator makes COM900, and "c" typed into the port list opens
it: the label must announce its new name "Using COM900", once (not also
the "Disabled" it passes through on the way). Last, the window test's case
theLabelsChangeIsAnnounced runs here in-process, where Qt's AT-SPI bridge is
active and hands the window's accessibility events on (the offscreen platform
of the test run has no bridge, and skips it).

The utility runs in the private namespaces of tests/e2e/sandbox.sh: an empty
/sys/class/tty and masked serial device nodes, so that it lists none of the
machine's ports but the simulator's. Without root, unshare, Xvfb, xdotool, dbus-run-session or the
AT-SPI bindings it exits with 77, which ctest counts as skipped. Exit 0 pass, 1 fail,
2 usage.
"""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.join(HERE, "e2e", "sandbox.sh")
APPLICATION = "QZ-4 Vexlin Setup"


def skip(why):
    print(f"SKIP: atspi_check.py: {why}", file=sys.stderr)
    sys.exit(SKIP)


def fail(why):
    print(f"FAIL: {why}", file=sys.stderr)
    sys.exit(1)


def enter_sandbox(build):
    """Re-runs this script inside the sandbox's namespaces, X server and a
    private session bus; returns only when that cannot be done (by skipping)."""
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
               os.path.abspath(__file__), build]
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
            if role == Atspi.Role.LABEL and node.get_name() == "No port open":
                found["label"] = node
            elif role == Atspi.Role.COMBO_BOX and node.get_name() == "Baud rate":
                found["combo"] = node
        if len(found) == 2:
            break
        time.sleep(0.2)
    if "label" not in found:
        fail('no label named "No port open" (the port-in-use label)')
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


def hear_the_label(Atspi):
    """Opens COM900 by a key press and returns the label's names as announced."""
    from gi.repository import GLib

    heard = []

    def on_name(event):
        # The window's only label whose name changes; its name as the event comes.
        if event.source.get_role() == Atspi.Role.LABEL:
            heard.append(event.source.get_name())

    listener = Atspi.EventListener.new(on_name)
    listener.register("object:property-change:accessible-name")
    window = subprocess.run(
        ["timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name",
         f"^{APPLICATION}"], capture_output=True, text=True).stdout.split()
    if not window:
        fail("the window did not appear")
    subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True)
    context = GLib.MainContext.default()
    # The first tick fills the port list half a second after start; a letter
    # typed before that finds nothing, so it is typed again.
    for _ in range(8):
        subprocess.run(["xdotool", "key", "c"], check=True)
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline and "Using COM900" not in heard:
            while context.iteration(False):
                pass
            time.sleep(0.02)
        if "Using COM900" in heard:
            break
    # What else comes in a moment more.
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.02)
    listener.deregister("object:property-change:accessible-name")
    return heard


def check_from_outside(Atspi, setup, sim, runtime):
    simlog = os.path.join(runtime, "sim.log")
    box = subprocess.Popen([sim, "--interval", "300"], stdout=open(simlog, "w"),
                           stderr=subprocess.STDOUT)
    log = open(os.path.join(runtime, "setup.log"), "w+")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    process = None
    try:
        if not wait_for_line(simlog, "port: ", 5):
            fail("the simulator did not make its port")
        process = subprocess.Popen([setup], env=env, stdout=log, stderr=subprocess.STDOUT)
        app = find_application(Atspi, 20)
        if app is None:
            log.seek(0)
            fail(f'no application "{APPLICATION}" on the accessibility bus\n{log.read()}')
        label = find_names(Atspi, app, 10)
        check_area_hidden(Atspi, app)
        heard = hear_the_label(Atspi)
        # Once: not also the "Disabled" it passed through, nor twice.
        if heard != ["Using COM900"]:
            fail(f'the label did not announce "Using COM900" once when COM900 opened;'
                 f' heard {heard}')
        if label.get_name() != "Using COM900":
            fail(f'the label is named "{label.get_name()}", not "Using COM900"')
        print(f'PASS: "No port open" and "Baud rate" read through AT-SPI, the hidden'
              f' diagnostic area not showing; heard {heard}')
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


def check(build):
    setup = os.path.join(build, "app", "qz4-setup")
    sim = os.path.join(build, "tools", "qz4-box-sim")
    for program in (setup, sim):
        if not os.access(program, os.X_OK):
            fail(f"{program} is not built")
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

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
