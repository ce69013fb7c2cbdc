#!/usr/bin/env python3
"""Fails when a module includes a module it does not link, or Qt outside forms.

  check_layers.py SRC_DIR LAYERS_FILE

LAYERS_FILE is written by CMake at configure time, one line per library or
executable of SRC_DIR: its folder ("." for the top), its target name, then the
entries of its link line as CMake holds them. The link lines are the only declaration of what a module may use;
this check keeps the include lines honest to them, so an upward include (mail
reaching into main_window, say) or a use that only works through another
module's link line fails the test command. Qt belongs to forms alone.
"""
import re
import sys
from pathlib import Path

QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
QT_HEADER = re.compile(r'^Q[A-Za-z]*(/|$)')
QT_FOLDER = "forms"


def linked_name(entry):
    # "$<LINK_LIBRARY:WHOLE_ARCHIVE,jconvert>" links jconvert
    inner = re.fullmatch(r"\$<[A-Z_]+:(?:[^,>]*,)*([^,>]+)>", entry)
    return inner.group(1) if inner else entry


def read_layers(path):
    """Folder -> folders its targets link directly."""
    rows = [line.split() for line in Path(path).read_text().splitlines() if line.strip()]
    folder_of = {row[1]: row[0] for row in rows}
    layers = {}
    for folder, _target, *links in rows:
        uses = layers.setdefault(folder, set())
        uses.update(folder_of[name] for name in map(linked_name, links) if name in folder_of)
    return layers


def problems(src, layers):
    modules = {name for name in layers if name != "."}
    found = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(src)
        folder = rel.parts[0] if len(rel.parts) > 1 else "."
        if folder not in layers:
            found.append(f"{rel}: folder {folder} has no target in the build")
            continue
        allowed = layers[folder] | {folder}
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            quoted = QUOTED.match(line)
            if quoted:
                target = quoted.group(1).split("/")[0]
                if target in modules and target not in allowed:
                    found.append(f"{rel}:{number}: includes {quoted.group(1)}, "
                                 f"but {folder} does not link {target}")
                continue
            angled = ANGLED.match(line)
            if angled and QT_HEADER.match(angled.group(1)) and folder != QT_FOLDER:
                found.append(f"{rel}:{number}: includes Qt ({angled.group(1)}) outside {QT_FOLDER}")
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = problems(Path(argv[1]), read_layers(argv[2]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
