#!/usr/bin/env python3
"""Checks that the source tree keeps its layers.

Each folder under src/ is a room with a rank; a file may include headers of its own room and of
rooms ranked below it, never above. Logic rooms hold no windows: their files include no Qt
Widgets header and no header from a window room (widgets/, app/, any */windows/). Files of one
room form no include circle. Prints each fault and exits 1 when there is one.

Usage: check-layers.py [source root]   (default: the src/ beside this script's folder)
"""
import os
import re
import sys

# Rank of each room, lowest first. Rooms of equal rank may not include each other.
RANKS = {
    "platform": 0,
    "media": 10,
    "media/probe": 11,
    "media/frames": 11,
    "media/convert": 12,
    "media/player": 12,
    "widgets": 20,
    "model": 25,
    "formats": 30,
    "formats/windows": 31,
    "jobs": 40,
    "jobs/windows": 41,
    "effects": 45,
    "effects/windows": 46,
    "preview": 50,
    "preview/windows": 51,
    "app": 60,
    "cli": 60,
}
WINDOW_ROOMS = {"widgets", "app"} | {r for r in RANKS if r.endswith("/windows")}
QT_WIDGETS_DIRS = ["/usr/include/x86_64-linux-gnu/qt6/QtWidgets", "/usr/include/qt6/QtWidgets"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def widgets_headers():
    for d in QT_WIDGETS_DIRS:
        if os.path.isdir(d):
            return {name for name in os.listdir(d)}
    return set()


def room_of(path):
    """The deepest known room holding path (relative to src/)."""
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        room = "/".join(parts[:n])
        if room in RANKS:
            return room
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(root)
    qt_widgets = widgets_headers()
    faults = []
    graph = {}  # module (path without extension) -> modules it includes
    files = []
    for dirpath, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                files.append(os.path.relpath(os.path.join(dirpath, name), root))
    for rel in sorted(files):
        room = room_of(rel)
        if room is None:
            faults.append(f"{rel}: lies in no known room")
            continue
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = f.read()
        module = os.path.splitext(rel)[0]
        for bracket, target in INCLUDE.findall(text):
            if bracket == "<":
                base = target.split("/")[-1]
                if room not in WINDOW_ROOMS and (target.startswith("QtWidgets/") or
                                                 base in qt_widgets):
                    faults.append(f"{rel}: logic includes the Widgets header <{target}>")
                continue
            if not os.path.exists(os.path.join(root, target)):
                continue  # generated or outside src/
            other = room_of(target)
            if other is None:
                continue
            if room not in WINDOW_ROOMS and other in WINDOW_ROOMS:
                faults.append(f"{rel}: logic includes the window header {target}")
            if other != room and RANKS[other] >= RANKS[room] and not room.startswith(other + "/"):
                faults.append(f"{rel}: includes {target} of a room at or above its own "
                              f"({room} -> {other})")
            target_module = os.path.splitext(target)[0]
            if target_module != module:
                graph.setdefault(module, set()).add(target_module)

    # Include circles between modules.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                faults.append("include circle: " + " -> ".join(stack[stack.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer faults", file=sys.stderr)
        return 1
    print(f"layers kept: {len(files)} files in {len(set(filter(None, map(room_of, files))))} rooms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
