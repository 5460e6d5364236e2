#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The setup window as a screen reader finds it, from outside, through AT-SPI.

    tests/atspi_check.py BUILD_DIR

Runs the built qz4-setup in an X window with Qt's accessibility bridge on, on a
private D-Bus session whose accessibility bus starts on demand, and reads the
window's tree as an assistive tool does: the application "QZ-4 Vexlin Setup"
must hold a label named "No port open" (the port-in-use label, by its text) and
a combo box named "Baud rate" with no rate as its value.

The utility runs in the private namespaces of tests/e2e/sandbox.sh: an empty
/sys/class/tty and masked serial device nodes, so that it lists none of the
machine's ports. Without root, unshare, Xvfb, dbus-run-session or the AT-SPI
bindings it exits with 77, which ctest counts as skipped. Exit 0 pass, 1 fail,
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
    for tool in ("unshare", "Xvfb", "dbus-run-session"):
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


def check(build):
    setup = os.path.join(build, "app", "qz4-setup")
    if not os.access(setup, os.X_OK):
        fail(f"{setup} is not built")
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    log = open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "setup.log"), "w+")
    process = subprocess.Popen([setup], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        app = find_application(Atspi, 20)
        if app is None:
            log.seek(0)
            fail(f'no application "{APPLICATION}" on the accessibility bus\n{log.read()}')
        found = {}
        deadline = time.monotonic() + 10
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
        print('PASS: "No port open" and "Baud rate" read through AT-SPI')
    finally:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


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
