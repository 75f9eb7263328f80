#!/usr/bin/env python3
"""README's steps for the Windows ZIP are the ones scripts/test.sh runs.

Reads the commands of the sh block after "**Building the ZIP from Linux**" in README.md and the commands
that scripts/test.sh runs for the Windows part (with the package check it calls), written the way a person
types them (the build folder's default, no redirections, no job counts, no variables that only carry a
value along), and fails, naming the command, when README has one that test.sh does not run, leaves out one
that test.sh needs for the ZIP, or has them in another order. The windows preset's build folder must be the one README names.

    readme_windows_steps.py [--print] [TOP]    --print: only print README's commands, one a line
"""
import json
import os
import re
import sys


def readme_commands(top):
    with open(os.path.join(top, "README.md"), encoding="utf-8") as f:
        text = f.read()
    at = text.index("**Building the ZIP from Linux**")
    block = re.search(r"```sh\n(.*?)```", text[at:], re.S)
    commands = []
    for line in block.group(1).splitlines():
        line = line.split(" #")[0].strip()
        if line and not line.startswith("#"):
            commands.append(" ".join(line.split()))
    return commands


def plain(line, values):
    """A script's command line as typed: variables with their defaults, no redirections or wrappers."""
    line = line.strip()
    m = re.match(r'^if\s+(?:!\s+)?(?:\w+=\$\()?(.*?)\)?;\s*then$', line)
    if m:
        line = m.group(1)
    line = re.sub(r'\s*\|\|.*$', "", line)
    line = re.sub(r'\s*\d?>\s*"?[^\s"]+"?(\s+2>&1)?', "", line)
    line = re.sub(r'^env(\s+-u\s+\w+)+\s+', "", line)
    line = re.sub(r'^(\w+="[^"]*"\s+)+', "", line)
    line = re.sub(r'\s+-j"?\$\(nproc\)"?', "", line)
    line = re.sub(r'\$\{windows:\+(--windows)\}', r"\1", line)
    for name, value in values.items():
        line = re.sub(r'\$\{?' + name + r'\}?', value, line)
    return " ".join(line.replace('"', "").split())


def script_commands(top, path, values):
    out = []
    with open(os.path.join(top, path), encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("#"):
                continue
            out.append(plain(line, values))
    return out


def main():
    args = [a for a in sys.argv[1:] if a != "--print"]
    top = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    wanted = readme_commands(top)
    if "--print" in sys.argv:
        print("\n".join(wanted))
        return 0

    with open(os.path.join(top, "CMakePresets.json"), encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
    build = presets["windows"]["binaryDir"].replace("${sourceDir}/", "")
    with open(os.path.join(top, "scripts", "test.sh"), encoding="utf-8") as f:
        test_sh = f.read()
    default = re.search(r'wbuild=\$\{KORVANTIS_WINDOWS_BUILD_DIR:-([^}]+)\}', test_sh).group(1)
    if default != build:
        sys.exit(f"FAIL test.sh builds Windows in {default}, the windows preset in {build}")

    # test.sh, then the package check it runs, whose cpack runs through check-common.sh's make_package.
    ran = script_commands(top, "scripts/test.sh", {"wbuild": build})
    with open(os.path.join(top, "scripts", "check-windows-package.sh"), encoding="utf-8") as f:
        generator = re.search(r'^make_package\s+(\S+)', f.read(), re.M).group(1)
    ran += script_commands(top, "scripts/check-common.sh", {"build": build, "generator": generator})
    # "cmake --preset windows -B build-windows" is the preset's own folder.
    ran = [re.sub(r'^(cmake --preset windows) -B ' + re.escape(build) + r'$', r"\1", c) for c in ran]

    at = 0
    for command in wanted:
        if command not in ran:
            sys.exit(f"FAIL README runs \"{command}\", which scripts/test.sh does not")
        found = ran.index(command, at) if command in ran[at:] else -1
        if found < 0 and not command.startswith("bash scripts/"):
            sys.exit(f"FAIL README runs \"{command}\" after what scripts/test.sh runs later")
        at = max(at, found)
    # And the other way: what test.sh needs for the ZIP on a machine without it (the cross compiler and
    # Wine, Qt for Windows, the build, the package) is all in README.
    needed = [c for c in ran if c in ("bash scripts/install-deps.sh --windows", "bash scripts/qt-mingw.sh",
                                      "cmake --preset windows", "cmake --build " + build)
              or (c.startswith("cpack ") and "-G ZIP" in c)]
    for command in dict.fromkeys(needed):
        if command not in wanted:
            sys.exit(f"FAIL scripts/test.sh runs \"{command}\" for the ZIP, which README's steps leave out")
    print("ok   README's " + str(len(wanted)) + " Windows steps are the ones scripts/test.sh runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
