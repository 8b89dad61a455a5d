#!/usr/bin/env python3
"""Draws the include graph of the source folders from their #include lines.

    tools/include_graph.py [ROOT]

Prints, as Markdown: the folder graph (Mermaid, each arrow with the number of
includes behind it), the includes that run against the layers, and every
header from outside the project that the core folders include. Exits 1 when
an include runs against the layers or a core folder includes more than the
C++ standard library and the operating system's C interface.
"""
import collections
import pathlib
import re
import sys

# Lower layers never include higher ones; folders of one layer do not include
# each other. push/ (records to a dashboard's database) builds on the file
# formats of outputs/ and serves the programs, so it lies between them. The
# archive's rooms are layers of their own: the store, the readers that fill
# it, and the archiver of a live reception, which builds on live/ too.
LAYERS = {"base": 0, "decoder": 1, "live": 2, "analysis": 2, "archive/store": 2,
          "archive/readers": 2.25, "archive/live": 2.5, "outputs": 3, "plot": 3, "archive_records": 3,
          "push": 3.5, "window": 4, "cli": 4, "app": 5, "plot_tool": 5}
# Folders outside the program's layers: they may include any layer.
OUTSIDE = ["tools", "bench", "tests"]
CORE = ["base", "decoder", "live", "analysis", "outputs"]
# Folders whose rooms are libraries of their own, each a folder of the graph.
SPLIT = ["archive"]
# The window's rooms, each a library of its own, and the rooms each may
# include; the files directly in window/ (which wire the rooms) may include
# them all, and no room includes those.
ROOMS = {"layout": set(), "commands": set(), "chart": {"layout"},
         "form": {"commands", "chart", "layout"}, "plot": {"commands"}, "live": {"commands"},
         "archive": {"commands"}}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Headers of the operating system's C interface (files, signals, sockets, the
# loading of the program's modules) and the compiler's vector intrinsics,
# which the core may use.
SYSTEM = re.compile(r"^(sys/|fcntl\.h$|unistd\.h$|dlfcn\.h$|stdlib\.h$|errno\.h$|limits\.h$|signal\.h$|"
                    r"netdb\.h$|netinet/|arpa/|poll\.h$|immintrin\.h$|emmintrin\.h$)")


def folder_of(root, path):
    """The library a file belongs to: its top folder, or within tools/, bench/,
    tests/ and archive/ the folder below."""
    parts = path.relative_to(root).parts
    if parts[0] in OUTSIDE + SPLIT and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def room_of(parts):
    """The window room of a path's parts (window/ROOM/...), "" for a file
    directly in window/, None outside window/."""
    if parts[0] != "window":
        return None
    return parts[1] if len(parts) > 2 else ""


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    edges = collections.Counter()
    against = []
    foreign = collections.defaultdict(set)
    for top in list(LAYERS) + OUTSIDE:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(root).parts:
                continue
            source = folder_of(root, path)
            for line in path.read_text(errors="replace").splitlines():
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, name = match.groups()
                if quote == "<":
                    # Standard C++ headers are lower-case names without an extension.
                    if top in CORE and not (re.fullmatch(r"[a-z_]+", name) or SYSTEM.match(name)):
                        foreign[top].add(name)
                    continue
                source_room = room_of(path.relative_to(root).parts)
                target_room = room_of(tuple(name.split("/")))
                if source_room is not None and target_room is not None:
                    allowed = (source_room == "" or target_room == source_room
                               or target_room in ROOMS.get(source_room, set()))
                    if not allowed:
                        against.append(f"{path.relative_to(root)} -> {name}")
                first = name.split("/")[0]
                target = first if "/" in name and (root / first).is_dir() else source
                target = folder_of(root, root / name) if target in OUTSIDE + SPLIT else target
                if target == source:
                    continue
                edges[(source, target)] += 1
                if source in LAYERS and target in LAYERS and LAYERS[target] >= LAYERS[source]:
                    against.append(f"{path.relative_to(root)} -> {name}")

    print("```mermaid\ngraph BT")
    for (source, target), count in sorted(edges.items()):
        print(f'  {source.replace("/", "_")}["{source}"] -->|{count}| {target.replace("/", "_")}["{target}"]')
    print("```\n")
    print(f"{len(edges)} arrows between folders, {sum(edges.values())} includes behind them.\n")
    print("Includes against the layers: " + (", ".join(against) if against else "none") + ".\n")
    for top in CORE:
        names = sorted(foreign[top])
        print(f"Headers from outside the standard library in {top}/: "
              + (", ".join(names) if names else "none") + ".")
    return 1 if against or any(foreign.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
