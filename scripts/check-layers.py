#!/usr/bin/env python3
"""Checks the layers of the source tree and of the built helper programs.

Folders, bottom to top: common/ (what every program may use) and the rooms beside it, each on one
concern (dicom/, hl7/, net/); the cores without widgets (worklistdb/, intake/, scp/, listener/,
orvfind/, rest/, dsntool/); the widget library widgets/; the dialogs of each core in <core>/gui/
and the Preferences dialog in prefs/; the main window shell/.

A file may include from its own layer and the layers below, never from one above. Within the
bottom layer and among the cores, a folder uses only the folders its line in USES names: the
rooms and cores form no cycle, and a new edge is a decision written down here, not an accident.
Tests, test fixtures and tools of a core may build on any core (a fixture makes its database with
the SCP's rebuild). No core, room or common/ includes Qt Widgets or Qt Gui, and the helper
programs orvfind, orvlisten, orvrest and orvdsn do not link them.

usage: check-layers.py SOURCE_DIR [PROGRAM_DIR [QT_INCLUDE_DIR]]
"""
import pathlib
import re
import subprocess
import sys

BASE = {"common", "dicom", "hl7", "net"}
CORES = {"worklistdb", "intake", "scp", "listener", "orvfind", "rest", "dsntool"}

# Which folder of the bottom layer or of the cores each one may use besides itself.
USES = {
    "common": set(),
    "dicom": {"common"},
    "hl7": {"common", "dicom"},
    "net": {"common", "dicom"},
    "worklistdb": BASE,
    "intake": BASE | {"worklistdb"},
    "scp": BASE,
    "listener": BASE,
    "orvfind": BASE,
    "rest": BASE | {"intake", "worklistdb", "orvfind"},
    "dsntool": BASE,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/([^"]*)"', re.M)
QT_INCLUDE = re.compile(r'^\s*#\s*include\s+<(?:(QtWidgets|QtGui)/)?(Q[A-Za-z0-9]+)>', re.M)
AIDS = {"tests", "testing", "tools"}


def layer(parts):
    """The layer of a path given as its parts below the source folder; None outside the layers."""
    top = parts[0]
    if top in BASE:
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


def is_aid(parts):
    """Tests, test fixtures and tools: they may build on any core below the windows."""
    return any(p in AIDS for p in parts[1:-1])


def widget_headers(qt_include):
    """The class headers of Qt Widgets and Qt Gui, by name."""
    names = set()
    if qt_include is None:
        return names
    for module in ("QtWidgets", "QtGui"):
        folder = pathlib.Path(qt_include) / module
        if folder.is_dir():
            names.update(p.name for p in folder.iterdir() if p.name.startswith("Q") and "." not in p.name)
    return names


def main():
    source = pathlib.Path(sys.argv[1])
    program = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
    widgets = widget_headers(sys.argv[3] if len(sys.argv) > 3 else None)
    faults = []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(source).parts[:1]:
            continue
        rel = path.relative_to(source).parts
        own = layer(rel)
        if own is None:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for m in INCLUDE.finditer(text):
            target_parts = (m.group(1),) + tuple(m.group(2).split("/"))
            target = layer(target_parts)
            if target is None:
                continue
            name = f"{m.group(1)}/{m.group(2)}"
            if target > own:
                faults.append(f"{'/'.join(rel)} includes {name} from a layer above")
                continue
            folder, used = rel[0], target_parts[0]
            if folder == used or own not in (0, 1) or target not in (0, 1):
                continue
            if own == 1 and target == 1 and is_aid(rel):
                continue
            if used not in USES[folder]:
                faults.append(f"{'/'.join(rel)} includes {name}: {folder}/ does not use {used}/")
        if own in (0, 1) and not is_aid(rel):
            for m in QT_INCLUDE.finditer(text):
                if m.group(1) or m.group(2) in widgets:
                    faults.append(f"{'/'.join(rel)} includes <{m.group(0).split('<')[1]} of Qt Widgets or Qt Gui")
    if program is not None:
        for name in ("orvlisten", "orvrest", "Portico/orvfind", "Portico/orvdsn"):
            out = subprocess.run(["ldd", str(program / name)], capture_output=True, text=True).stdout
            if "libQt6Widgets" in out or "libQt6Gui" in out:
                faults.append(f"{name} links a Qt widget or GUI library")
    for f in faults:
        print(f)
    if not faults:
        print("every folder includes only from its own layer and below and from the folders it uses; "
              "no core includes Qt Widgets or Qt Gui; no helper program links them")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
