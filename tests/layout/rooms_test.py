"""No room includes, links or runs one above it, and no includes go in a circle.

The order of the rooms is the code map of ARCHITECTURE.md, lowest first; a
room may use only the rooms before it there.  What a room uses is read from
its sources: the quoted includes of its C++ files, the lodex:: libraries its
CMake files link and the programs they run or depend on.  Every top-level
folder must be in the code map.
"""

import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))

CXX = (".cpp", ".hpp", ".h", ".cc")
# CMake libraries whose alias is not their folder's name, and those that
# stand for no one room.
LIBRARY_ROOM = {"driver": "run"}
NO_ROOM = {"options", "all"}


def code_map(top):
    """(the rooms with code lowest first, the rooms without code) of the
    code map in top/ARCHITECTURE.md."""
    with open(os.path.join(top, "ARCHITECTURE.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Code map", 1)[1].split("\n## ", 1)[0]
    with_code, _, without = section.partition("Rooms without code")
    return (re.findall(r"^### `([\w.-]+)/`", with_code, re.M),
            re.findall(r"^- `([\w.-]+)/`", without, re.M))


def git_ignored(top, names):
    """Those of the names that git ignores in top (the default run's
    run-default/, say); none when top is not a git work tree."""
    if not names:
        return set()
    try:
        p = subprocess.run(["git", "-C", top, "check-ignore", *names], capture_output=True, text=True)
    except OSError:
        return set()
    return set(p.stdout.split()) if p.returncode in (0, 1) else set()


def git_unknown(top, names):
    """Those of the names in which git tracks no file, not even one only
    added (a user's own site folder, made beside the rooms as the README's
    walk-throughs make mysite/ or granite/); none when top is not a git
    work tree."""
    if not names:
        return set()
    try:
        p = subprocess.run(["git", "-C", top, "ls-files", "-z", "--", *names],
                           capture_output=True, text=True)
    except OSError:
        return set()
    if p.returncode != 0:
        return set()
    known = {path.split("/", 1)[0] for path in p.stdout.split("\0") if path}
    return set(names) - known


def top_folders(top):
    """The top-level folders of the source tree (not hidden ones, not build
    trees, not what git ignores, which is the output of the programs' runs,
    and not folders of which git knows no file)."""
    folders = [d for d in os.listdir(top)
               if os.path.isdir(os.path.join(top, d)) and not d.startswith(".")
               and not os.path.exists(os.path.join(top, d, "CMakeCache.txt"))]
    left_out = git_ignored(top, folders) | git_unknown(top, folders)
    return sorted(d for d in folders if d not in left_out)


def files_of(top, room, suffixes):
    for folder, dirs, files in os.walk(os.path.join(top, room)):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in sorted(files):
            if name.endswith(suffixes) or name in suffixes:
                yield os.path.join(folder, name)


def room_of(top, path):
    rel = os.path.relpath(os.path.normpath(path), top)
    return None if rel.startswith("..") else rel.split(os.sep)[0]


def includes(top, path):
    """(line number, included file) of the quoted includes of a C++ file
    that name a file of the tree, from the top or from the file's folder."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m:
                continue
            for base in (top, os.path.dirname(path)):
                target = os.path.normpath(os.path.join(base, m.group(1)))
                if os.path.isfile(target):
                    found.append((number, target))
                    break
    return found


def program_rooms(top, rooms):
    """Program name -> the room whose CMake file makes it."""
    made = {}
    for room in rooms:
        for path in files_of(top, room, ("CMakeLists.txt",)):
            with open(path, encoding="utf-8") as f:
                for name in re.findall(r"lodex_add_(?:python_)?program\(\s*(\w+)", f.read()):
                    made[name] = room
    return made


def uses(top, room, programs):
    """(where, what, the room it belongs to) for everything `room` uses."""
    found = []
    for path in files_of(top, room, CXX):
        for number, target in includes(top, path):
            found.append((f"{os.path.relpath(path, top)}:{number}",
                          f"#include {os.path.relpath(target, top)}", room_of(top, target)))
    for path in files_of(top, room, ("CMakeLists.txt",)):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            code = line.split("#", 1)[0]
            where = f"{os.path.relpath(path, top)}:{number}"
            for library in re.findall(r"\blodex::(\w+)", code):
                if library not in NO_ROOM:
                    found.append((where, f"lodex::{library}", LIBRARY_ROOM.get(library, library)))
            for name in re.findall(r"\b(lodex_\w+)\b", code):
                if name in programs:
                    found.append((where, f"program {name}", programs[name]))
    return [u for u in found if u[2] is not None and u[2] != room]


def include_circles(top, rooms):
    """The circles of includes among the C++ files of the rooms, each as a
    list of files."""
    graph = {}
    for room in rooms:
        for path in files_of(top, room, CXX):
            graph[path] = [t for _, t in includes(top, path)]
    circles, state = [], {}

    def visit(node, trail):
        state[node] = "open"
        trail.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                circles.append([os.path.relpath(p, top) for p in trail[trail.index(nxt):]] + [
                    os.path.relpath(nxt, top)])
            elif nxt not in state:
                visit(nxt, trail)
        trail.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return circles


def faults(top):
    """Every use upwards or of a room outside the code map, every circle and
    every top-level folder the code map leaves out, as lines of text."""
    order, without = code_map(top)
    rank = {room: i for i, room in enumerate(order)}
    programs = program_rooms(top, order)
    found = []
    for folder in top_folders(top):
        if folder not in rank and folder not in without:
            found.append(f"{folder}/: not in the code map of ARCHITECTURE.md")
    for room in order:
        for where, what, target in uses(top, room, programs):
            if target not in rank:
                found.append(f"{where}: {room}/ uses {what} of {target}/, a room not in the code map")
            elif rank[target] > rank[room]:
                found.append(f"{where}: {room}/ uses {what} of {target}/, a room above it")
    for circle in include_circles(top, order):
        found.append("includes in a circle: " + " -> ".join(circle))
    return found


class Rooms(unittest.TestCase):
    def test_no_room_uses_one_above_it(self):
        order, _ = code_map(TOP)
        self.assertIn("cern", order)
        self.assertIn("batch", order)
        rank = {room: i for i, room in enumerate(order)}
        programs = program_rooms(TOP, order)
        for room in order:
            with self.subTest(room=room):
                self.assertTrue(os.path.isdir(os.path.join(TOP, room)), f"{room}/ is not a folder")
                upward = [f"{where}: {what} of {target}/" for where, what, target in uses(TOP, room, programs)
                          if rank.get(target, len(order)) > rank[room]]
                self.assertEqual(upward, [], f"{room}/ uses rooms above it or outside the code map")

    def test_no_includes_in_a_circle(self):
        order, _ = code_map(TOP)
        self.assertEqual(include_circles(TOP, order), [])

    def test_the_code_map_names_every_top_level_folder(self):
        order, without = code_map(TOP)
        self.assertEqual(len(set(order + without)), len(order + without), "a room named twice")
        self.assertEqual([f for f in top_folders(TOP) if f not in order + without], [])

    def test_the_check_finds_a_use_upwards_a_circle_and_a_missing_room(self):
        # A tree of three rooms, low below high, with one fault of each kind.
        cases = [  # (files, the faults found)
            ({"low/a.hpp": '#include "low/b.hpp"\n', "low/b.hpp": "\n",
              "high/c.cpp": '#include "low/a.hpp"\n',
              "high/CMakeLists.txt": "lodex_add_library(high DEPS lodex::low)\n"
                                     "lodex_add_program(lodex_high SOURCES main.cpp LIBS lodex::high)\n"},
             []),
            ({"low/a.hpp": '#include "high/c.hpp"\n', "high/c.hpp": "\n"},
             ["low/a.hpp:1: low/ uses #include high/c.hpp of high/, a room above it"]),
            ({"low/CMakeLists.txt": "target_link_libraries(x PUBLIC lodex::high)  # lodex::low\n"},
             ["low/CMakeLists.txt:1: low/ uses lodex::high of high/, a room above it"]),
            ({"low/CMakeLists.txt": "add_dependencies(low_tests lodex_high)\n",
              "high/CMakeLists.txt": "lodex_add_program(lodex_high SOURCES main.cpp)\n"},
             ["low/CMakeLists.txt:1: low/ uses program lodex_high of high/, a room above it"]),
            ({"low/a.hpp": '#include "b.hpp"\n', "low/b.hpp": '#include "../low/a.hpp"\n'},
             ["includes in a circle: low/a.hpp -> low/b.hpp -> low/a.hpp"]),
            ({"high/c.cpp": '#include "other/d.hpp"\n', "other/d.hpp": "\n"},
             ["other/: not in the code map of ARCHITECTURE.md",
              "high/c.cpp:1: high/ uses #include other/d.hpp of other/, a room not in the code map"]),
        ]
        for files, expected in cases:
            with self.subTest(files=sorted(files)), tempfile.TemporaryDirectory() as top:
                with open(os.path.join(top, "ARCHITECTURE.md"), "w", encoding="utf-8") as f:
                    f.write("# A\n\n## Code map\n\n### `low/`\nlow\n\n### `high/`\nhigh\n\n"
                            "Rooms without code:\n\n- `docs/`: pages.\n\n## Next\n")
                for room in ("low", "high", "docs"):
                    os.makedirs(os.path.join(top, room))
                for name, text in files.items():
                    os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
                    with open(os.path.join(top, name), "w", encoding="utf-8") as f:
                        f.write(text)
                self.assertEqual(faults(top), expected)

    def test_folders_git_does_not_know_are_no_rooms(self):
        # In a git work tree a folder is a room to be mapped once git knows a
        # file in it (committed or only added); a user's site folder beside
        # the rooms (untracked) and the output git ignores are not.
        with tempfile.TemporaryDirectory() as top:
            def write(name, text="\n"):
                os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(top, name), "w", encoding="utf-8") as f:
                    f.write(text)
            write("ARCHITECTURE.md", "# A\n\n## Code map\n\n### `low/`\nlow\n\n"
                                     "Rooms without code:\n\n- `docs/`: pages.\n\n## Next\n")
            write("low/a.hpp")
            write("docs/a.md")
            write("added/b.hpp")
            write("mysite/lodex.cmd", "EVENTS 10\nEND\n")
            write("run-default/lodex.cmd", "EVENTS 10\nEND\n")
            write(".gitignore", "/run-default/\n")
            try:
                subprocess.run(["git", "-C", top, "init", "-q"], check=True, capture_output=True)
                subprocess.run(["git", "-C", top, "add", "ARCHITECTURE.md", ".gitignore", "low", "docs",
                                "added"], check=True, capture_output=True)
            except (OSError, subprocess.CalledProcessError) as e:
                self.skipTest(f"no git work tree can be made here: {e}")
            self.assertEqual(top_folders(top), ["added", "docs", "low"])
            self.assertEqual(faults(top), ["added/: not in the code map of ARCHITECTURE.md"])


if __name__ == "__main__":
    unittest.main()
