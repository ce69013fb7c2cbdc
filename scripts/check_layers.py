#!/usr/bin/env python3
"""Fails when a room of src/ uses a room the intended picture does not allow.

  check_layers.py SRC_DIR LAYERS_FILE ROOMS_FILE

ROOMS_FILE is the intended picture, kept by hand: one line per room (a folder
of SRC_DIR, "." for the top), then the rooms it may use; "#" starts a comment.
LAYERS_FILE is written by CMake at configure time, one line per library or
executable of SRC_DIR: its folder, its target name, then the entries of its
link line. Checked:
  - every include of another room's header is a use the picture allows, and
    the including room links that room (so nothing works only through
    another module's link line);
  - every link line stays inside the picture: linking a room in is no way
    around it;
  - Qt belongs to forms alone;
  - every room with a target has a line in the picture.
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


def read_rooms(path):
    """Room -> rooms it may use."""
    rooms = {}
    for line in Path(path).read_text().splitlines():
        words = line.split("#", 1)[0].split()
        if words:
            rooms[words[0]] = set(words[1:])
    return rooms


def problems(src, layers, rooms):
    modules = {name for name in layers if name != "."}
    found = [f"rooms: {folder} has a target but no line in the picture" for folder in sorted(layers)
             if folder not in rooms]
    for folder in sorted(layers):
        for other in sorted(layers[folder] - rooms.get(folder, set()) - {folder}):
            found.append(f"layers: {folder} links {other}, but {folder} may not use {other}")
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(src)
        folder = rel.parts[0] if len(rel.parts) > 1 else "."
        if folder not in layers:
            found.append(f"{rel}: folder {folder} has no target in the build")
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            quoted = QUOTED.match(line)
            if quoted:
                target = quoted.group(1).split("/")[0]
                if target not in modules or target == folder:
                    continue
                if target not in rooms.get(folder, set()):
                    found.append(f"{rel}:{number}: includes {quoted.group(1)}, "
                                 f"but {folder} may not use {target}")
                elif target not in layers[folder]:
                    found.append(f"{rel}:{number}: includes {quoted.group(1)}, "
                                 f"but {folder} does not link {target}")
                continue
            angled = ANGLED.match(line)
            if angled and QT_HEADER.match(angled.group(1)) and folder != QT_FOLDER:
                found.append(f"{rel}:{number}: includes Qt ({angled.group(1)}) outside {QT_FOLDER}")
    return found


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = problems(Path(argv[1]), read_layers(argv[2]), read_rooms(argv[3]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
