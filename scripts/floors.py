#!/usr/bin/env python3
"""The floors of the tree go one way: platform < base < net < media < ui < call < pages < app.

Within net/ (and each floor named in AREAS) the areas go one way too, in the
order AREAS gives; a file directly in the floor's folder is its top (it may
include every area), unless FLOOR_BASE names it as lying below the areas.

  floors.py includes [SOURCE_DIR]
      Every #include "<folder>/..." in the unit's folders whose folder is a
      higher floor than the including file's, or a higher area of the same
      floor: one line each, and exit 1 when there is any. The test suite
      runs it (floors.UpwardIncludes).

  floors.py undefined BUILD_DIR [TARGET...]
      Builds each link check (every *_link_check target of the build tree:
      the floors', base's areas' and the areas' of the floors in AREAS, or
      the ones named), the library alone with what lies below it, and prints
      the distinct names the linker found undefined in each; a link check that
      links prints 0.
"""
import os
import re
import subprocess
import sys

FLOORS = ["platform", "base", "net", "media", "ui", "call", "pages", "app"]
RANK = {name: i for i, name in enumerate(FLOORS)}
# The areas of a floor, lowest first (net_<area> and so on are their libraries).
AREAS = {
    "net": ["udp", "time", "resource", "registry", "upgrade", "wifi", "proxy"],
    "media": ["onvif", "photo", "audio", "video", "record", "ipcam"],
    "pages": ["settings", "sip", "records", "monitor", "ipc", "call", "service"],
}
# Files directly in a floor's folder that lie below its areas (path without
# the extension, relative to the source folder).
FLOOR_BASE = {"media/thread_wrapper", "pages/keypad", "pages/page_conventions", "pages/menu_pages"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def area_rank(rel):
    """The rank of a file (or header path) within its floor, or None when
    the floor has no areas: -1 below the areas, len(areas) its top."""
    parts = rel.split("/")
    areas = AREAS.get(parts[0])
    if areas is None:
        return None
    if len(parts) == 2:
        return -1 if os.path.splitext(rel)[0] in FLOOR_BASE else len(areas)
    if parts[1] in areas:
        return areas.index(parts[1])
    return len(areas)


def upward_includes(source_dir):
    found = []
    for floor in FLOORS:
        top = os.path.join(source_dir, floor)
        for folder, _dirs, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c", ".hpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, source_dir)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if "/" not in target:
                            # A header beside the file: its own folder.
                            target = os.path.relpath(os.path.join(folder, target), source_dir)
                        head = target.split("/", 1)[0]
                        if head in RANK and RANK[head] > RANK[floor]:
                            found.append(f"{rel}:{number}: includes {m.group(1)} ({floor} < {head})")
                        elif head == floor:
                            mine, theirs = area_rank(rel), area_rank(target)
                            if mine is not None and theirs > mine:
                                here, there = rel.split("/")[1], target.split("/")[1]
                                found.append(f"{rel}:{number}: includes {m.group(1)} "
                                             f"({floor}/{here} < {floor}/{there})")
    return found


def undefined_names(build_dir, targets):
    if not targets:
        listing = subprocess.run(["ninja", "-C", build_dir, "-t", "targets", "all"], capture_output=True,
                                 text=True, check=True).stdout
        targets = sorted({line.split(":")[0] for line in listing.splitlines()
                          if re.match(r"^[a-z0-9_]+_link_check:", line)
                          and not line.startswith("cmake_")})
    counts = {}
    for target in targets:
        run = subprocess.run(["ninja", "-C", build_dir, target], capture_output=True, text=True)
        names = set()
        for line in (run.stdout + run.stderr).splitlines():
            m = re.search(r"undefined (?:symbol|reference to)[: ]+[`']?(.+?)'?$", line)
            if m:
                names.add(m.group(1).strip())
        if run.returncode != 0 and not names:
            names.add("(the build failed otherwise: see ninja " + target + ")")
        counts[target] = names
    return counts


def main(argv):
    if len(argv) >= 2 and argv[1] == "includes":
        source_dir = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(__file__), "..")
        found = upward_includes(os.path.abspath(source_dir))
        for line in found:
            print(line)
        print(f"{len(found)} upward includes")
        return 1 if found else 0
    if len(argv) >= 3 and argv[1] == "undefined":
        counts = undefined_names(argv[2], argv[3:])
        for target, names in counts.items():
            print(f"{target}: {len(names)}")
            for name in sorted(names):
                print(f"    {name}")
        return 1 if any(counts.values()) else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
