#!/usr/bin/env python3
"""The layer check: dependencies between the folders under server/ point one way.

Each folder may include its own headers and those of the folders its row of
LAYERS lists, nothing else; the rows run from the top (app, which composes
everything) to the bottom (text, which needs nothing). A folder's unit tests
(*_test.cpp beside the code) are held to the same row as the code: a test may
use its own folder and anything below it, never a folder above.

The other programs built from this tree, importer/ (corvantis-import) and
city/ (corvantis-city), are held to PROGRAMS: the server folders each may
include. Neither may include the other.

Only includes in quotes whose first segment names a folder of server/ or one
of the programs count ("sim/sim.h"); system and library headers
(<boost/...>) are not ours to order. A folder that has no row is a failure
too, so a new folder gets its place in the table when it is made.

Usage: check_layers.py [ROOT]   (default: the tree that holds scripts/)
Exit status 0 when every include keeps to the table, 1 otherwise, with one
line per broken rule: file, line, and what the folder may include.
"""

import re
import sys
from pathlib import Path

BOTTOM = ["config", "metrics", "json", "text", "platform", "geometry"]

# Top to bottom: folder -> the folders it may include besides itself.
LAYERS = {
    "app": ["services", "trips", "accounts", "drivers", "sim", "http", "geo", "store", *BOTTOM],
    "services": ["trips", "accounts", "drivers", "sim", "http", "geo", "store", *BOTTOM],
    "trips": ["accounts", "drivers", "sim", "http", "geo", "store", *BOTTOM],
    "accounts": ["http", "store", *BOTTOM],
    "drivers": ["sim", "http", "geo", "store", *BOTTOM],
    "sim": ["geo", "store", *BOTTOM],
    "http": ["config", "metrics", "json", "text", "platform"],
    "geo": ["geometry", "json", "text", "platform"],
    "store": ["metrics", "json", "text", "platform"],
    "config": ["json", "text", "platform"],
    "metrics": [],
    "json": ["text"],
    "platform": ["text"],
    "text": [],
    "geometry": [],
}

# The programs beside the server -> the server folders they may include.
PROGRAMS = {
    "importer": ["geometry", "json", "text", "platform"],
    "city": ["geometry"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".ipp"}


def table_is_acyclic():
    """The table itself must be a hierarchy: no folder reaches itself."""
    state = {}

    def visit(folder):
        if state.get(folder) == "open":
            return False
        if state.get(folder) == "done":
            return True
        state[folder] = "open"
        ok = all(visit(below) for below in LAYERS[folder])
        state[folder] = "done"
        return ok

    return all(visit(folder) for folder in LAYERS)


def breaks_in(root, folder, label, allowed, may, known):
    """One line per include in root/folder that names a known folder not allowed."""
    out = []
    for path in sorted(p for p in (root / folder).rglob("*") if p.suffix in SOURCE_SUFFIXES):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in known or m.group(1) in allowed:
                    continue
                rel = path.relative_to(root).as_posix()
                out.append(f"{rel}:{number}: {label} may not include {m.group(1)} "
                           f"({line.strip()}); {label} may include {may}")
    return out


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    server = root / "server"
    if not server.is_dir():
        print(f"check_layers: no folder {server}", file=sys.stderr)
        return 2
    if not table_is_acyclic():
        print("check_layers: the table in check_layers.py has a cycle", file=sys.stderr)
        return 2

    folders = sorted(p.name for p in server.iterdir() if p.is_dir())
    known = set(folders) | set(PROGRAMS)
    broken = []
    for folder in folders:
        if folder not in LAYERS:
            broken.append(f"server/{folder}/: a folder without a row in the layer table (scripts/check_layers.py)")
            continue
        allowed = set(LAYERS[folder]) | {folder}
        may = ", ".join(LAYERS[folder]) or "nothing else"
        broken += breaks_in(root, f"server/{folder}", folder, allowed, may, known)
    for program, uses in PROGRAMS.items():
        if not (root / program).is_dir():
            broken.append(f"{program}/: no such folder (PROGRAMS in scripts/check_layers.py)")
            continue
        broken += breaks_in(root, program, program, set(uses), ", ".join(uses), known)
    for line in broken:
        print(line, file=sys.stderr)
    if broken:
        print(f"check_layers: {len(broken)} break(s) of the layer table", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
