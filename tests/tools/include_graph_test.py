#!/usr/bin/env python3
"""The layer check on small trees: a clean one gives no finding, and each
way of reaching past the link lines, added to it, is reported.

    tests/tools/include_graph_test.py [-v]
"""
import contextlib
import importlib.util
import io
import pathlib
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "include_graph.py"
spec = importlib.util.spec_from_file_location("include_graph", SCRIPT)
include_graph = importlib.util.module_from_spec(spec)
spec.loader.exec_module(include_graph)

# A small house: base, decoder, live, archive and push below, the command
# line and the window (two rooms and its own files) above, packaging, and
# the outside folders with a test and the test support.
CLEAN = {
    "CMakeLists.txt": "project(Fixture)\n",
    "base/CMakeLists.txt": "add_library(quorvex_base STATIC clock.cpp)\n"
                           "quorvex_include_root(quorvex_base base)\n",
    "base/clock.h": "#pragma once\n#include <cstdint>\n",
    "base/clock.cpp": '#include "base/clock.h"\n#include <unistd.h>\n',
    "decoder/CMakeLists.txt": "add_library(quorvex_decoder STATIC reader.cpp)  # the core\n"
                              "quorvex_include_root(quorvex_decoder decoder)\n"
                              "target_link_libraries(quorvex_decoder PUBLIC quorvex_base)\n",
    "decoder/reader.h": '#pragma once\n#include "base/clock.h"\n',
    "decoder/reader.cpp": '#include "decoder/reader.h"\n#include <vector>\n',
    "live/CMakeLists.txt": "add_library(quorvex_live STATIC session.cpp)\n"
                           "quorvex_include_root(quorvex_live live)\n"
                           "target_link_libraries(quorvex_live PUBLIC quorvex_decoder)\n",
    "live/session.h": '#pragma once\n#include "decoder/reader.h"\n',
    "live/session.cpp": '#include "live/session.h"\n',
    "archive/CMakeLists.txt": "add_library(quorvex_archive STATIC store.cpp)\n"
                              "quorvex_include_root(quorvex_archive archive)\n"
                              "target_link_libraries(quorvex_archive PUBLIC quorvex_decoder PRIVATE SQLite::SQLite3)\n",
    "archive/store.h": '#pragma once\n#include "decoder/reader.h"\n',
    "archive/store.cpp": '#include "archive/store.h"\n#include <sqlite3.h>\n',
    "push/CMakeLists.txt": "add_library(quorvex_push STATIC pusher.cpp)\n"
                           "quorvex_include_root(quorvex_push push)\n"
                           "target_link_libraries(quorvex_push PUBLIC quorvex_decoder)\n",
    "push/pusher.h": '#pragma once\n#include "decoder/reader.h"\n',
    "push/pusher.cpp": '#include "push/pusher.h"\n',
    "cli/CMakeLists.txt": "add_library(quorvex_cli_lib STATIC cli_app.cpp)\n"
                          "quorvex_include_root(quorvex_cli_lib cli)\n"
                          "target_link_libraries(quorvex_cli_lib\n"
                          "  PUBLIC quorvex_decoder PRIVATE quorvex_live quorvex_archive)\n"
                          "add_executable(quorvex-cli main.cpp)\n"
                          "target_link_libraries(quorvex-cli PRIVATE quorvex_cli_lib)\n",
    "cli/cli_app.h": '#pragma once\n#include "decoder/reader.h"\n',
    "cli/cli_app.cpp": '#include "cli/cli_app.h"\n#include "live/session.h"\n#include "archive/store.h"\n',
    "cli/main.cpp": '#include "cli/cli_app.h"\n',
    "window/CMakeLists.txt":
        "add_library(quorvex_window_commands STATIC commands/open.cpp)\n"
        "quorvex_include_root(quorvex_window_commands window/commands)\n"
        "target_link_libraries(quorvex_window_commands PUBLIC quorvex_decoder Qt6::Widgets)\n"
        "add_library(quorvex_window_form STATIC form/form1.cpp)\n"
        "quorvex_include_root(quorvex_window_form window/form)\n"
        "target_link_libraries(quorvex_window_form PUBLIC quorvex_window_commands quorvex_decoder)\n"
        "add_library(quorvex_window STATIC main_commands.cpp)\n"
        "quorvex_include_root(quorvex_window window)\n"
        "target_link_libraries(quorvex_window PUBLIC quorvex_window_commands PRIVATE quorvex_window_form)\n",
    "window/commands/open.h": '#pragma once\n#include <QString>\n#include "decoder/reader.h"\n',
    "window/commands/open.cpp": '#include "window/commands/open.h"\n',
    "window/form/form1.h": '#pragma once\n#include "window/commands/open.h"\n',
    "window/form/form1.cpp": '#include "window/form/form1.h"\n',
    "window/main_commands.h": '#pragma once\n#include "window/commands/open.h"\n',
    "window/main_commands.cpp": '#include "window/main_commands.h"\n#include "window/form/form1.h"\n',
    "packaging/CMakeLists.txt": "add_executable(quorvex-render-icon render_icon.cpp)\n"
                                "target_link_libraries(quorvex-render-icon PRIVATE Qt6::Gui)\n",
    "packaging/render_icon.cpp": "#include <QImage>\n",
    "tools/CMakeLists.txt": "add_subdirectory(loggen)\n",
    "tools/loggen/CMakeLists.txt": "add_library(quorvex_loggen STATIC frames.cpp)\n"
                                   "quorvex_include_root(quorvex_loggen tools/loggen)\n",
    "tools/loggen/frames.h": "#pragma once\n",
    "tools/loggen/frames.cpp": '#include "tools/loggen/frames.h"\n',
    "tests/support/CMakeLists.txt": "add_library(quorvex_test_support STATIC files.cpp)\n"
                                    "target_include_directories(quorvex_test_support PUBLIC ${PROJECT_SOURCE_DIR})\n"
                                    "target_link_libraries(quorvex_test_support PUBLIC quorvex_loggen)\n",
    "tests/support/files.h": "#pragma once\n",
    "tests/support/files.cpp": '#include "tests/support/files.h"\n',
    "tests/decoder/CMakeLists.txt": "foreach(part reader)\n"
                                    "  quorvex_add_test(${part}_test SOURCES ${part}_test.cpp LIBS quorvex_decoder)\n"
                                    "endforeach()\n",
    "tests/decoder/reader_test.cpp": '#include "decoder/reader.h"\n#include "tests/support/files.h"\n'
                                     '#include "window/form/form1.h"\n#include <gtest/gtest.h>\n',
    "docs/architecture.md": f"# The house\n\n{include_graph.MARK_BEGIN}\n{include_graph.MARK_END}\n\nMore.\n",
}

# Each case: what is added to the clean tree (appended to a file, or a new
# file) and the findings it must give, each as a part of one line.
CASES = [
    ("a project header in angle brackets",
     {"window/commands/open.cpp": "#include <cli/cli_app.h>\n"},
     ["window/commands/open.cpp:2: includes the project's header <cli/cli_app.h> in angle brackets",
      "window/commands/open.cpp:2: includes cli/ (cli/cli_app.h), which window/commands/ does not link"]),
    ("a project header in angle brackets outside the layers",
     {"tests/decoder/reader_test.cpp": "#include <decoder/reader.h>\n"},
     ["tests/decoder/reader_test.cpp:5: includes the project's header <decoder/reader.h> in angle brackets"]),
    ("a path up from the including file's folder",
     {"window/form/form1.cpp": '#include "../../cli/cli_app.h"\n'},
     ['window/form/form1.cpp:2: includes "../../cli/cli_app.h": a project header is named by its path']),
    ("a path up into the next room",
     {"window/form/form1.h": '#include "../commands/open.h"\n'},
     ['window/form/form1.h:3: includes "../commands/open.h"']),
    ("a path through the current folder",
     {"decoder/reader.cpp": '#include "./reader.h"\n'},
     ['decoder/reader.cpp:3: includes "./reader.h"']),
    ("an absolute path",
     {"decoder/reader.cpp": '#include "/usr/include/stdio.h"\n'},
     ['decoder/reader.cpp:3: includes "/usr/include/stdio.h"']),
    ("a room includes the archive",
     {"window/commands/open.cpp": '#include "archive/store.h"\n'},
     ["window/commands/open.cpp:2: includes archive/ (archive/store.h), which window/commands/ does not link"]),
    ("a room includes push",
     {"window/form/form1.cpp": '#include "push/pusher.h"\n'},
     ["window/form/form1.cpp:2: includes push/ (push/pusher.h), which window/form/ does not link"]),
    ("a room includes a room it does not link",
     {"window/commands/open.cpp": '#include "window/form/form1.h"\n'},
     ["window/commands/open.cpp:2: includes window/form/ (window/form/form1.h), which window/commands/ "
      "does not link"]),
    ("a room includes the window's own files",
     {"window/form/form1.cpp": '#include "window/main_commands.h"\n'},
     ["window/form/form1.cpp:2: includes window/ (window/main_commands.h), which window/form/ does not link"]),
    ("the window's files reach a room from their own folder",
     {"window/main_commands.cpp": '#include "form/form1.h"\n'},
     ['window/main_commands.cpp:3: includes "form/form1.h" from its own folder']),
    ("a file includes its neighbour by its name alone",
     {"decoder/reader.cpp": '#include "reader.h"\n'},
     ['decoder/reader.cpp:3: includes "reader.h" from its own folder']),
    ("packaging includes the command line",
     {"packaging/render_icon.cpp": '#include "cli/cli_app.h"\n'},
     ["packaging/render_icon.cpp:2: includes cli/ (cli/cli_app.h), which packaging/ does not link"]),
    ("a header includes what its folder links privately",
     {"cli/cli_app.h": '#include "live/session.h"\n'},
     ["cli/cli_app.h:3: a header includes live/ (live/session.h), which cli/ links only privately"]),
    ("an include through a macro",
     {"decoder/reader.cpp": '#define QUORVEX_HEADER "live/session.h"\n#include QUORVEX_HEADER\n'},
     ["decoder/reader.cpp:4: includes through a macro (QUORVEX_HEADER)"]),
    ("an include continued on the next line",
     {"decoder/reader.cpp": '#include \\\n  "live/session.h"\n'},
     ["decoder/reader.cpp:3: includes live/ (live/session.h), which decoder/ does not link"]),
    ("include_next and spaces after the hash",
     {"decoder/reader.h": '#  include_next "live/session.h"\n'},
     ["decoder/reader.h:3: includes live/ (live/session.h), which decoder/ does not link"]),
    ("a header of another suffix",
     {"decoder/inline.hpp": '#include "live/session.h"\n'},
     ["decoder/inline.hpp:1: includes live/ (live/session.h), which decoder/ does not link"]),
    ("a library of the program includes the test support",
     {"decoder/reader.cpp": '#include "tests/support/files.h"\n'},
     ["decoder/reader.cpp:3: includes tests/support/ (tests/support/files.h), which decoder/ does not link"]),
    ("a source no CMakeLists.txt names",
     {"decoder/stray.cpp": '#include "decoder/reader.h"\n'},
     ["decoder/stray.cpp: is in no library: no CMakeLists.txt names it"]),
    ("a test no CMakeLists.txt names",
     {"tests/decoder/forgotten_test.cpp": '#include "decoder/reader.h"\n'},
     ["tests/decoder/forgotten_test.cpp: is in no library: no CMakeLists.txt names it"]),
    ("a folder of the window no library claims",
     {"window/archive/archive_dialog.h": '#pragma once\n#include "decoder/reader.h"\n'},
     ["window/archive/archive_dialog.h: is in no library: no library's folder is window/archive/"]),
    ("a folder with sources in no layer",
     {"extras/CMakeLists.txt": "add_executable(extra extra.cpp)\n", "extras/extra.cpp": "int main() {}\n"},
     ["extras: extras/ holds sources but lies in no layer"]),
    ("a library given the whole source tree",
     {"decoder/CMakeLists.txt": "target_include_directories(quorvex_decoder PUBLIC ${PROJECT_SOURCE_DIR})\n"},
     ["decoder/CMakeLists.txt:4: quorvex_decoder is given the whole source tree"]),
    ("a link up",
     {"decoder/CMakeLists.txt": "target_link_libraries(quorvex_decoder PRIVATE quorvex_live)\n"},
     ["decoder/CMakeLists.txt: decoder/ (layer 1) links live/ (layer 2): against the layers",
      "links run in a circle: decoder -> live -> decoder"]),
    ("a link within a layer",
     {"live/CMakeLists.txt": "target_link_libraries(quorvex_live PRIVATE quorvex_archive)\n"},
     ["live/CMakeLists.txt: live/ (layer 2) links archive/ (layer 2): against the layers"]),
    ("rooms linking each other in a circle",
     {"window/CMakeLists.txt": "target_link_libraries(quorvex_window_commands PRIVATE quorvex_window_form)\n"},
     ["links run in a circle: window/commands -> window/form -> window/commands"]),
    ("a library of the program links the log generator",
     {"decoder/CMakeLists.txt": "target_link_libraries(quorvex_decoder PRIVATE quorvex_loggen)\n"},
     ["decoder/CMakeLists.txt: decoder/ links tools/loggen/, which lies outside the program"]),
    ("the core includes a toolkit's header",
     {"live/session.cpp": "#include <QString>\n"},
     ["live/session.cpp:2: includes <QString, a header from outside the standard library, in the core"]),
    ("the core includes an outside header in quotes",
     {"decoder/reader.cpp": '#include "sqlite3.h"\n'},
     ['decoder/reader.cpp:3: includes "sqlite3.h, a header from outside the standard library, in the core']),
    ("a project path that names no file",
     {"cli/cli_app.cpp": '#include "decoder/missing.h"\n'},
     ['cli/cli_app.cpp:4: includes "decoder/missing.h", which is no file of the project']),
]


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "a") as out:
            out.write(text)


class LayerCheck(unittest.TestCase):
    def tree(self, *changes):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        write_tree(root, CLEAN)
        for change in changes:
            write_tree(root, change)
        return root

    def test_cleanTree_hasNoFinding(self):
        layers = include_graph.Layers(self.tree())
        self.assertEqual(layers.findings, [])
        self.assertEqual(sorted(layers.folders),
                         ["archive", "base", "cli", "decoder", "live", "packaging", "push", "tests/decoder",
                          "tests/support", "tools/loggen", "window", "window/commands", "window/form"])

    def test_eachWayPastTheLinkLines_isReported(self):
        for name, change, expected in CASES:
            with self.subTest(name):
                findings = include_graph.Layers(self.tree(change)).findings
                for part in expected:
                    self.assertTrue(any(part in finding for finding in findings),
                                    f"{part!r} not among {findings}")

    def test_findingsFailTheRun(self):
        root = self.tree(CASES[0][1])
        with contextlib.redirect_stdout(io.StringIO()) as out:
            self.assertEqual(include_graph.main([str(root)]), 1)
        self.assertIn("in angle brackets", out.getvalue())
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(include_graph.main([str(self.tree())]), 0)


class ArchitectureGraph(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = pathlib.Path(folder.name)
        write_tree(self.root, CLEAN)

    def run_script(self, option):
        with contextlib.redirect_stdout(io.StringIO()) as out:
            status = include_graph.main([option, str(self.root)])
        return status, out.getvalue()

    def test_graph_drawsHeaderAndSourceIncludesAndTheLayerTable(self):
        section = include_graph.Layers(self.root).markdown()
        # A header of the form includes the commands; only the command
        # line's sources include live/.
        self.assertIn('window_form["window/form"] --> window_commands["window/commands"]', section)
        self.assertIn('cli["cli"] -.-> live["live"]', section)
        self.assertIn("| 4 | `window/form/` | `quorvex_window_form` | `decoder`, `window/commands` | – |", section)
        self.assertIn("| 4 | `cli/` | `quorvex-cli`, `quorvex_cli_lib` | `decoder` | `archive`, `live` |", section)
        self.assertNotIn("tests", section)

    def test_staleDocument_failsTheCheckUntilWritten(self):
        self.assertEqual(self.run_script("--check-doc")[0], 1)
        self.assertEqual(self.run_script("--write-doc")[0], 0)
        self.assertEqual(self.run_script("--check-doc")[0], 0)
        text = (self.root / "docs/architecture.md").read_text()
        self.assertTrue(text.startswith("# The house\n\n" + include_graph.MARK_BEGIN))
        self.assertTrue(text.endswith(include_graph.MARK_END + "\n\nMore.\n"))
        # A new arrow: the command line includes push.
        write_tree(self.root, {"cli/cli_app.cpp": '#include "push/pusher.h"\n',
                               "cli/CMakeLists.txt": "target_link_libraries(quorvex_cli_lib PRIVATE quorvex_push)\n"})
        self.assertEqual(include_graph.Layers(self.root).findings, [])
        status, out = self.run_script("--check-doc")
        self.assertEqual(status, 1)
        self.assertIn("out of date", out)


if __name__ == "__main__":
    unittest.main()
