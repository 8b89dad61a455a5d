#!/usr/bin/env python3
"""The layer check, and the include graph drawn from what it reads.

    tools/include_graph.py [ROOT]               check; exits 1 on a finding
    tools/include_graph.py --markdown [ROOT]    print the include graph
    tools/include_graph.py --write-doc [ROOT]   write it into docs/architecture.md
    tools/include_graph.py --check-doc [ROOT]   exit 1 when that section is stale

The check reads every C and C++ file under ROOT (every folder but build
trees) and every CMakeLists.txt: a library's folder is given by
quorvex_include_root (cmake/QuorvexLayers.cmake), else it is the folder of
its CMakeLists.txt, and its link lines say which folders it may include.
A finding is printed for:

- an include of a folder the including folder does not link, or that a
  header includes while its folder links the other only privately (its
  users then could not compile it);
- a link to a folder on the same layer or higher (rooms of one folder, such
  as window/'s, may link each other), to a folder outside the program, and
  every circle of links;
- a project header included in angle brackets, by a path with "." or "..",
  an absolute path, or a path from the including file's folder rather than
  from the source tree; an include through a macro; a project path that
  names no file;
- a file in no library (a folder of a layer no library claims, a source no
  CMakeLists.txt names, a folder with sources in no layer), and a program
  library that lays the whole source tree open;
- a header from outside the C++ standard library and the system's C
  interface in a folder of the core.
"""
import collections
import pathlib
import re
import sys

# Lower layers never link higher ones; folders of one layer do not link each
# other. push/ (records to a dashboard's database) builds on the file formats
# of outputs/ and serves the programs, so it lies between them. The rooms of
# a folder share its layer, unless a room has one of its own (the archiver of
# a live reception builds on live/), and may link each other.
LAYERS = {"base": 0, "decoder": 1, "live": 2, "analysis": 2, "archive": 2, "archive/live": 2.5,
          "outputs": 3, "plot": 3,
          "archive_records": 3, "archive_exports": 3.5,
          "push": 3.5, "serve": 3.75, "window": 4, "cli": 4, "app": 5, "plot_tool": 5,
          "serve_tool": 5, "packaging": 5}
# Folders outside the program's layers: they may include any layer; their
# libraries are the folders one level down (tests/support, tools/loggen).
OUTSIDE = ["tools", "bench", "tests"]
CORE = ["base", "decoder", "live", "analysis", "outputs"]
SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".tpp", ".c", ".cc", ".cpp", ".cxx"}
HEADER_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".tpp"}
DIRECTIVE = re.compile(r"^\s*#\s*(include_next|include|import)\b\s*(.*)$")
OPERAND = re.compile(r'^([<"])([^>"]*)[>"]')
# Headers of the operating system's C interface (files, signals, sockets, the
# loading of the program's modules) and the compiler's vector intrinsics,
# which the core may use.
SYSTEM = re.compile(r"^(sys/|fcntl\.h$|unistd\.h$|dlfcn\.h$|stdlib\.h$|errno\.h$|limits\.h$|signal\.h$|"
                    r"netdb\.h$|netinet/|arpa/|poll\.h$|immintrin\.h$|emmintrin\.h$)")
MARK_BEGIN = "<!-- include-graph: begin -->"
MARK_END = "<!-- include-graph: end -->"
DOC = pathlib.Path("docs/architecture.md")


def layer_of(folder):
    """A folder's layer: its own where it has one (a room above the rest of
    its folder), else its top folder's."""
    return LAYERS.get(folder, LAYERS[folder.split("/")[0]])


def is_build_tree(path):
    return path.name.startswith(("build", ".")) or (path / "CMakeCache.txt").exists()


def project_files(root):
    """Every file under ROOT outside build trees, in a stable order."""
    found = []
    for top in sorted(root.iterdir()):
        if not top.is_dir() or is_build_tree(top):
            continue
        found += [p for p in sorted(top.rglob("*")) if p.is_file() and not p.is_symlink()]
    return found


# ---- CMake ------------------------------------------------------------------

def cmake_commands(text):
    """The commands of a CMake file as (name, arguments, line)."""
    text = re.sub(r"#\[(=*)\[.*?\]\1\]", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    lines = []
    for line in text.split("\n"):
        quoted = False
        for i, char in enumerate(line):
            if char == '"' and (i == 0 or line[i - 1] != "\\"):
                quoted = not quoted
            elif char == "#" and not quoted:
                line = line[:i]
                break
        lines.append(line)
    text = "\n".join(lines)
    position = 0
    head = re.compile(r"([A-Za-z_]\w*)\s*\(")
    while True:
        match = head.search(text, position)
        if not match:
            return
        depth, quoted, i = 1, False, match.end()
        while i < len(text) and depth:
            char = text[i]
            if char == '"' and text[i - 1] != "\\":
                quoted = not quoted
            elif not quoted and char == "(":
                depth += 1
            elif not quoted and char == ")":
                depth -= 1
            i += 1
        body = text[match.end():i - 1]
        arguments = [a.strip('"') for a in re.findall(r'"[^"]*"|[^\s"]+', body)]
        yield match.group(1).lower(), arguments, text.count("\n", 0, match.start()) + 1
        position = i


class Target:
    def __init__(self, name, folder, cmake, line):
        self.name, self.folder, self.cmake, self.line = name, folder, cmake, line
        self.links = {}  # target name -> True when public
        self.whole_tree = []  # lines that give it the whole source tree


def read_cmake(root, files):
    """The project's targets by name, and the source files their
    CMakeLists.txt name."""
    targets = {}
    named = set()
    roots = {}
    for cmake in files:
        if cmake.name != "CMakeLists.txt":
            continue
        here = cmake.parent
        folder = here.relative_to(root).as_posix()
        variables = {"PROJECT_SOURCE_DIR": [str(root)], "CMAKE_SOURCE_DIR": [str(root)],
                     "CMAKE_CURRENT_SOURCE_DIR": [str(here)]}
        for name, arguments, line in cmake_commands(cmake.read_text(errors="replace")):
            # A variable of a foreach or a set stands for each of its values.
            expanded = []
            for argument in arguments:
                values = [argument]
                for variable in re.findall(r"\$\{(\w+)\}", argument):
                    values = [v.replace(f"${{{variable}}}", value) for v in values
                              for value in variables.get(variable, [f"${{{variable}}}"])]
                expanded += values
            if name in ("foreach", "set") and len(expanded) > 1 and "IN" not in expanded[1:2]:
                variables[expanded[0]] = expanded[1:]
            for argument in expanded:
                if pathlib.PurePath(argument).suffix in SOURCE_SUFFIXES:
                    path = pathlib.Path(argument)
                    named.add((path if path.is_absolute() else here / path).resolve())
            if not expanded:
                continue
            target = expanded[0]
            if name in ("add_library", "add_executable", "quorvex_add_module", "quorvex_add_test",
                        "quorvex_add_fuzzer") and "ALIAS" not in expanded:
                targets.setdefault(target, Target(target, folder, cmake, line))
            if name == "quorvex_include_root" and len(expanded) > 1:
                roots[target] = expanded[1].strip("/")
            if name in ("target_link_libraries", "quorvex_add_module") and target in targets:
                public = name == "target_link_libraries"
                for item in expanded[1:]:
                    if item in ("PUBLIC", "INTERFACE", "LINK_PUBLIC", "LINK_INTERFACE_LIBRARIES"):
                        public = True
                    elif item in ("PRIVATE", "LINK_PRIVATE", "LIBS"):
                        public = False
                    elif item not in ("debug", "optimized", "general", "SOURCES"):
                        targets[target].links[item] = targets[target].links.get(item, False) or public
            if name == "target_include_directories" and target in targets:
                if any(pathlib.Path(a) == root for a in expanded[1:] if a.startswith("/")):
                    targets[target].whole_tree.append(line)
    for target in targets.values():
        target.folder = roots.get(target.name, target.folder)
    return targets, named


# ---- The sources ------------------------------------------------------------

def includes(path):
    """The include directives of a file as (line, quote, name), quote None
    when the operand is no plain name (a macro)."""
    text = path.read_text(errors="replace").split("\n")
    number = 0
    while number < len(text):
        line, first = text[number], number
        while line.endswith("\\") and number + 1 < len(text):
            number += 1
            line = line[:-1] + text[number]
        number += 1
        directive = DIRECTIVE.match(line)
        if not directive:
            continue
        operand = OPERAND.match(directive.group(2))
        if operand:
            yield first + 1, operand.group(1), operand.group(2)
        else:
            yield first + 1, None, directive.group(2).strip()


class Layers:
    """What the check reads: the libraries' folders and links, and every
    include between folders."""

    def __init__(self, root):
        self.root = root
        self.findings = []
        files = project_files(root)
        self.targets, named = read_cmake(root, files)
        self.folders = collections.defaultdict(list)  # library folder -> its targets
        for target in self.targets.values():
            if target.folder != ".":
                self.folders[target.folder].append(target)
        self.links = self.folder_links()
        # (source folder, target folder) -> [header includes, source includes]
        self.edges = collections.defaultdict(lambda: [0, 0])
        self.foreign = collections.defaultdict(set)
        sources = [p for p in files if p.suffix in SOURCE_SUFFIXES]
        tops = sorted({p.relative_to(root).parts[0] for p in sources})
        for top in tops:
            if top not in LAYERS and top not in OUTSIDE:
                self.report(root / top, 0, f"{top}/ holds sources but lies in no layer")
        for path in sources:
            relative = path.relative_to(root)
            if relative.parts[0] not in LAYERS and relative.parts[0] not in OUTSIDE:
                continue
            if path.suffix not in HEADER_SUFFIXES and path.resolve() not in named:
                self.report(path, 0, "is in no library: no CMakeLists.txt names it")
            self.check_file(path)
        self.check_links()

    def report(self, path, line, text):
        where = path.relative_to(self.root).as_posix() + (f":{line}" if line else "")
        self.findings.append(f"{where}: {text}")

    # Where a file belongs.
    def program(self, folder):
        return folder.split("/")[0] in LAYERS

    def folder_of(self, relative):
        """The library folder of a path from the root: its own folder in the
        layers, within tools/, bench/ and tests/ the folder one level down."""
        parts = pathlib.PurePosixPath(relative).parts
        if parts[0] in OUTSIDE:
            return "/".join(parts[:2]) if len(parts) > 2 else parts[0]
        return "/".join(parts[:-1])

    def folder_links(self):
        """Each library folder's links to other folders: folder -> True when
        public."""
        links = collections.defaultdict(dict)
        for folder, targets in self.folders.items():
            for target in targets:
                for name, public in target.links.items():
                    if name in self.targets and self.targets[name].folder != folder:
                        other = self.targets[name].folder
                        links[folder][other] = links[folder].get(other, False) or public
        return links

    def check_file(self, path):
        relative = path.relative_to(self.root).as_posix()
        source = self.folder_of(relative)
        if self.program(source) and source not in self.folders:
            self.report(path, 0, f"is in no library: no library's folder is {source}/")
            return
        header = path.suffix in HEADER_SUFFIXES
        for line, quote, name in includes(path):
            if quote is None:
                self.report(path, line, f"includes through a macro ({name}): write the header's path")
                continue
            parts = pathlib.PurePosixPath(name).parts
            if name.startswith("/") or "." in parts or ".." in parts:
                self.report(path, line, f'includes "{name}": a project header is named by its path '
                            "from the source tree, without . or ..")
                continue
            in_project = (self.root / name).is_file() and parts[0] in LAYERS.keys() | set(OUTSIDE)
            if quote == "<" and in_project:
                self.report(path, line, f"includes the project's header <{name}> in angle brackets")
            if not in_project:
                if quote == '"' and (path.parent / name).is_file():
                    self.report(path, line, f'includes "{name}" from its own folder: name it from the '
                                "source tree")
                    continue
                if quote == '"' and len(parts) > 1 and parts[0] in LAYERS.keys() | set(OUTSIDE):
                    self.report(path, line, f'includes "{name}", which is no file of the project')
                    continue
                top = relative.split("/")[0]
                if top in CORE and not (re.fullmatch(r"[a-z_]+", name) or SYSTEM.match(name)):
                    self.foreign[top].add(name)
                    self.report(path, line, f"includes {quote}{name}, a header from outside the standard "
                                "library, in the core")
                continue
            target = self.folder_of(name)
            if target == source:
                continue
            self.edges[(source, target)][0 if header else 1] += 1
            if not self.program(source):
                continue
            links = self.links.get(source, {})
            if target not in links:
                self.report(path, line, f"includes {target}/ ({name}), which {source}/ does not link")
            elif header and not links[target]:
                self.report(path, line, f"a header includes {target}/ ({name}), which {source}/ links only "
                            "privately: its users could not compile it")

    def check_links(self):
        for folder, targets in sorted(self.folders.items()):
            if not self.program(folder):
                continue
            for target in targets:
                for line in target.whole_tree:
                    self.report(target.cmake, line, f"{target.name} is given the whole source tree: "
                                "quorvex_include_root gives a library its own folder")
            for other in sorted(self.links.get(folder, {})):
                if not self.program(other):
                    self.report(targets[0].cmake, 0, f"{folder}/ links {other}/, which lies outside the program")
                    continue
                top, other_top = folder.split("/")[0], other.split("/")[0]
                if top != other_top and layer_of(other) >= layer_of(folder):
                    self.report(targets[0].cmake, 0, f"{folder}/ (layer {layer_of(folder):g}) links {other}/ "
                                f"(layer {layer_of(other):g}): against the layers")
        for circle in self.circles():
            self.report(self.folders[circle[0]][0].cmake, 0,
                        "links run in a circle: " + " -> ".join(circle + [circle[0]]))

    def circles(self):
        """The strongly connected sets of program folders linking each other
        (Tarjan), each as a list from its first folder."""
        graph = {f: sorted(o for o in self.links.get(f, {}) if self.program(o))
                 for f in self.folders if self.program(f)}
        index, low, stack, on_stack, found = {}, {}, [], set(), []

        def visit(node):
            index[node] = low[node] = len(index)
            stack.append(node)
            on_stack.add(node)
            for other in graph.get(node, []):
                if other not in index:
                    visit(other)
                    low[node] = min(low[node], low[other])
                elif other in on_stack:
                    low[node] = min(low[node], index[other])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    found.append(sorted(members))

        for node in sorted(graph):
            if node not in index:
                visit(node)
        return sorted(found)

    # The graph for docs/architecture.md.
    def markdown(self):
        program = sorted((f for f in self.folders if self.program(f)),
                         key=lambda f: (layer_of(f), f))
        out = [MARK_BEGIN,
               "<!-- Written by tools/include_graph.py --write-doc from the link lines and the includes; "
               "the test IncludeLayers.architectureGraphIsCurrent fails when it is out of date. -->",
               "",
               "| Layer | Folder | Libraries and programs | Links publicly | Links privately |",
               "|---|---|---|---|---|"]

        def names(folders):
            return ", ".join(f"`{f}`" for f in folders) or "–"

        for folder in program:
            links = self.links.get(folder, {})
            public = sorted(f for f, p in links.items() if p)
            private = sorted(f for f, p in links.items() if not p)
            targets = ", ".join(f"`{t.name}`" for t in sorted(self.folders[folder], key=lambda t: t.name))
            out.append(f"| {layer_of(folder):g} | `{folder}/` | {targets} | {names(public)} | "
                       f"{names(private)} |")
        out += ["", "Each arrow is an include from one folder's files into another's: solid where a",
                "header includes it (so the folder's users reach it too), dotted where only its",
                "sources do.", "", "```mermaid", "graph BT"]

        def node(folder):
            return f'{folder.replace("/", "_")}["{folder}"]'

        arrows = 0
        for (source, target), (headers, _) in sorted(self.edges.items()):
            if self.program(source) and self.program(target):
                out.append(f"  {node(source)} {'-->' if headers else '-.->'} {node(target)}")
                arrows += 1
        out.append("```")
        unused = sorted(f"`{f}/` → `{o}/`" for f in program for o in self.links.get(f, {})
                        if (f, o) not in self.edges)
        rooms = [f for f in program if "/" in f]
        out += ["", f"{len(program)} library folders ({len(rooms)} of them rooms of another folder), "
                f"{sum(len(self.links.get(f, {})) for f in program)} links, {arrows} include arrows; "
                f"{len(self.findings)} findings, {len(self.circles())} circles.", "",
                "Links no include uses (the library's code, reached through another's headers): "
                + (", ".join(unused) if unused else "none") + ".",
                MARK_END]
        return "\n".join(out) + "\n"


def replace_section(text, section):
    begin, end = text.find(MARK_BEGIN), text.find(MARK_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{DOC}: the markers {MARK_BEGIN} and {MARK_END} are missing")
    return text[:begin] + section + text[end + len(MARK_END) + 1:]


def main(arguments):
    options = [a for a in arguments if a.startswith("--")]
    rest = [a for a in arguments if not a.startswith("--")]
    root = pathlib.Path(rest[0] if rest else ".").resolve()
    layers = Layers(root)
    if "--markdown" in options:
        sys.stdout.write(layers.markdown())
        return 0
    if "--write-doc" in options or "--check-doc" in options:
        doc = root / DOC
        text = doc.read_text()
        updated = replace_section(text, layers.markdown())
        if "--write-doc" in options:
            doc.write_text(updated)
            return 0
        if updated != text:
            print(f"{DOC} is out of date: run tools/include_graph.py --write-doc")
            return 1
        return 0
    for finding in layers.findings:
        print(finding)
    print(f"{len(layers.findings)} findings in {len(layers.folders)} library folders.")
    return 1 if layers.findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
