#!/usr/bin/python3
"""Black-box check of the real window through the accessibility bus, as a screen reader sees it.

Starts the program with the scripted fake adb first on PATH, finds its window on the bus, and checks
that the entries and lists are named, then presses "刷新列表" twice through the bus's action interface:
the second press comes while the first listing is still running (it is slowed down) and must start
nothing. Run it on an X display inside a D-Bus session with the accessibility bus (run_check.sh).

    check_accessibility.py PROGRAM FAKE_ADB
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

# The listing run is one `adb shell` command line that starts with the plain listing.
LISTING_RULE = ["shell", "**"]


def is_listing(args):
    return len(args) == 2 and args[0] == "shell" and args[1].startswith("pm list packages;")
NAMES = {"智慧屏IP", "APK路径", "远程路径", "卸载应用", "APK备份"}


def find(node, predicate, found=None):
    found = [] if found is None else found
    if predicate(node):
        found.append(node)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            find(child, predicate, found)
    return found


def wait_for(what, probe, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    sys.exit(f"FAIL {what}")


def listings(log):
    if not os.path.exists(log):
        return 0
    with open(log, encoding="utf-8") as f:
        return sum(1 for line in f if is_listing(json.loads(line)["args"]))


def main():
    program, fake_adb = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="korvantis-a11y-")
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    os.symlink(fake_adb, os.path.join(bin_dir, "adb"))
    scenario = os.path.join(work, "scenario.json")
    log = os.path.join(work, "calls.log")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"rules": [{"args": LISTING_RULE, "stdout": "package:com.example.a\n", "delay_ms": 6000}],
                   "default": {}}, f)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], FAKE_ADB_SCENARIO=scenario,
               FAKE_ADB_LOG=log, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    env.pop("QT_QPA_PLATFORM", None)  # a real window on the X display
    app = subprocess.Popen([program], cwd=work, env=env)
    try:
        desktop = pyatspi.Registry.getDesktop(0)

        def the_app():
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                if a is not None and a.name == "korvantis":
                    return a
            return None

        # A sanitizer build on a busy machine takes a while to show its window.
        root = wait_for("the program appears on the accessibility bus", the_app, seconds=60)
        wait_for("its window", lambda: find(root, lambda n: n.name == "Korvantis v1.0 -Velmora"))

        named = {n.name for n in find(root, lambda n: n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
                                                                       pyatspi.ROLE_LIST))}
        missing = NAMES - named
        if missing:
            sys.exit(f"FAIL entries and lists without their names: {sorted(missing)} (seen: {sorted(named)})")
        print("ok   entries and lists are named: " + ", ".join(sorted(NAMES)))

        refresh = find(root, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "刷新列表")
        if not refresh:
            sys.exit("FAIL no button named 刷新列表")
        press = refresh[0].queryAction()
        press.doAction(0)
        wait_for("the first press starts a listing", lambda: listings(log) == 1, 10)
        # The listing takes 6 s (its limit is 10 s): this press, a round trip on the bus, arrives while
        # it runs however busy the machine; another listing would have started by the end.
        refresh[-1].queryAction().doAction(0)
        time.sleep(7)
        if listings(log) != 1:
            sys.exit(f"FAIL the press during a listing started another one ({listings(log)} listings)")
        print("ok   a press during a listing starts nothing")
    finally:
        app.kill()
        app.wait()


if __name__ == "__main__":
    main()
