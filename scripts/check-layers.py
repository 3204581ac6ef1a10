#!/usr/bin/env python3
"""Checks the layers of the source tree and of the built helper programs.

Folders, bottom to top: common/ (what every program may use); the cores without widgets
(worklistdb/, intake/, scp/, listener/, orvfind/, rest/, dsntool/); the widget library widgets/; the
dialogs of each core in <core>/gui/ and the Preferences dialog in prefs/; the main window shell/.
A file may include from its own layer and the layers below, never from one above. The helper
programs orvfind, orvlisten, orvrest and orvdsn must not link Qt Widgets.

usage: check-layers.py SOURCE_DIR [PROGRAM_DIR]
"""
import pathlib
import re
import subprocess
import sys

CORES = {"worklistdb", "intake", "scp", "listener", "orvfind", "rest", "dsntool"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/([^"]*)"', re.M)


def layer(parts):
    """The layer of a path given as its parts below the source folder; None outside the layers."""
    top = parts[0]
    if top == "common":
        return 0
    if top in CORES:
        return 3 if len(parts) > 1 and parts[1] == "gui" else 1
    if top == "widgets":
        return 2
    if top == "prefs":
        return 3
    if top == "shell":
        return 4
    return None


def main():
    source = pathlib.Path(sys.argv[1])
    faults = []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(source).parts[:1]:
            continue
        rel = path.relative_to(source).parts
        own = layer(rel)
        if own is None:
            continue
        for m in INCLUDE.finditer(path.read_text(encoding="utf-8", errors="replace")):
            target = layer((m.group(1),) + tuple(m.group(2).split("/")))
            if target is not None and target > own:
                faults.append(f"{'/'.join(rel)} includes {m.group(1)}/{m.group(2)} from a layer above")
    if len(sys.argv) > 2:
        program = pathlib.Path(sys.argv[2])
        for name in ("orvlisten", "orvrest", "Portico/orvfind", "Portico/orvdsn"):
            out = subprocess.run(["ldd", str(program / name)], capture_output=True, text=True).stdout
            if "libQt6Widgets" in out or "libQt6Gui" in out:
                faults.append(f"{name} links a Qt widget or GUI library")
    for f in faults:
        print(f)
    if not faults:
        print("every folder includes only from its own layer and below; no helper program links widgets")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
