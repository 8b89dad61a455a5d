#!/usr/bin/env python3
"""packaging/manpage.py on a program whose help texts hold what roff would
misread (lines beginning with "." or "'", backslashes, characters beyond
ASCII, names as long as CLI11's column) and on sections files it must
refuse: every page is made, shows every help text whole and passes groff
without a warning; a missing section, a page of no command and an unknown
folder name end it with an error.

    manpage_test.py MANPAGE_PY GROFF
"""
import gzip
import json
import pathlib
import re
import subprocess
import sys
import tempfile

HELP = {
    "": """A tool with "quotes" and a path C:\\temp\\x for the roff escapes.
.kss logs are read; 'quoted' words start lines
Usage: tool [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  --version                   Display the version \u2014 and exit

Subcommands:
  read                        Read logs \u2026 one by one
  store                       The store's commands

Exit status: 0 success, 1 a log could not be read,
2 wrong usage.
""",
    "read": """Read logs \u2026 one by one
Usage: tool read [OPTIONS] LOG...

Positionals:
  LOG TEXT ... REQUIRED       Logs to read

Options:
  -h,--help                   Print this help message and exit
  --name-of-27-characters-xyz Its description follows one blank
  --shorter TEXT              Its description follows blanks
  --limits TEXT Needs: --with-time
                              A text long enough to be wrapped by the help, with a backslash \\e and
                              a second line .starting with a dot

Exit status: 0 success, 1 a log could not be read,
2 wrong usage.
""",
    "store": """The store's commands
Usage: tool store [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit

Subcommands:
  put                         Put a frame

Exit status: 0 success, 1 a log could not be read,
2 wrong usage.
""",
    "store put": """Put a frame
Usage: tool store put [OPTIONS] STORE

Positionals:
  STORE TEXT REQUIRED         The store

Options:
  -h,--help                   Print this help message and exit

Exit status: 0 success, 1 a log could not be read,
2 wrong usage.
""",
}

SECTIONS = """# a comment naming @NOTHING@
== tool
-- FILES
@ @DOC@/notes.md.gz
The notes.
-- EXAMPLES
    ./tool read --limits lim.ini \\
        'a b'.kss
== tool read
-- FILES
@ LOG...
Logs.
-- EXAMPLES
    tool read x.kss
-- SEE ALSO
`other`(5)
== tool store
-- FILES
@ STORE
A file.
-- EXAMPLES
    tool store put s.db
== tool store put
-- EXIT STATUS
Status 3 never.
-- FILES
@ STORE
A file.
-- EXAMPLES
    tool store put s.db
"""

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def shown(text):
    text = re.sub(r",(?=-)", ", ", text.replace("\u2026", "...").replace("\u2014", "--"))
    return re.sub(r"\s+", " ", text).strip()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    manpage, groff = sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="quorvex-manpage-") as temporary:
        folder = pathlib.Path(temporary)
        texts = folder / "help.json"
        texts.write_text(json.dumps(HELP))
        tool = folder / "tool"
        tool.write_text(f"#!{sys.executable}\n"
                        "import json, sys\n"
                        f"texts = json.load(open({str(texts)!r}))\n"
                        "sys.stdout.write(texts[' '.join(sys.argv[1:-1])])\n")
        tool.chmod(0o755)

        def generate(sections, out):
            path = folder / "sections.txt"
            path.write_text(sections)
            return subprocess.run([sys.executable, manpage, str(tool), "tool", "1.2.3", str(path),
                                   str(folder / out), "DOC=/usr/share/doc/tool"],
                                  capture_output=True, text=True)

        result = generate(SECTIONS, "pages")
        check(result.returncode == 0, f"manpage.py ended with {result.returncode}: {result.stderr}")
        pages = sorted(p.name for p in (folder / "pages").glob("*"))
        expected = ["tool-read.1.gz", "tool-store-put.1.gz", "tool-store.1.gz", "tool.1.gz"]
        check(pages == expected, f"pages {pages}, not {expected}")
        for words, help_text in HELP.items():
            name = "-".join(["tool"] + words.split())
            page = folder / "pages" / f"{name}.1.gz"
            if not check(page.exists(), f"no page {name}"):
                continue
            source = gzip.decompress(page.read_bytes())
            check(source.isascii(), f"{name}: not ASCII")
            output = subprocess.run([groff, "-ww", "-man", "-Tascii", "-P-cbou"],
                                    input=source.decode("ascii", "replace"), capture_output=True,
                                    text=True, env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
            check(not output.stderr.strip(), f"{name}: groff says {output.stderr.strip()!r}")
            text = shown(output.stdout)
            body = help_text.split("Exit status:")[0]
            for line in body.splitlines():
                line = shown(line)
                if line.startswith("Usage:"):
                    line = line[len("Usage:"):].strip()
                if line and not re.fullmatch(r"[A-Z][a-z ]+:", line):
                    check(line in text, f"{name}: the help line {line!r} is not shown whole")
            check("0 success 1 a log could not be read 2 wrong usage" in text,
                  f"{name}: the exit statuses are not listed")
        # Each entry's name stands as its term, apart from its description,
        # however near the two come in the help.
        read = gzip.decompress((folder / "pages/tool-read.1.gz").read_bytes()).decode()
        terms = {line.strip() for line in subprocess.run(
            [groff, "-man", "-Tascii", "-P-cbou"], input=read, capture_output=True,
            text=True).stdout.splitlines()}
        for term in ["LOG TEXT ... REQUIRED", "-h, --help", "--name-of-27-characters-xyz",
                     "--shorter TEXT", "--limits TEXT Needs: --with-time"]:
            check(term in terms, f"tool-read: {term!r} is not an entry's term")
        read = shown(subprocess.run(
            [groff, "-man", "-Tascii", "-P-cbou"], capture_output=True, text=True,
            input=gzip.decompress((folder / "pages/tool.1.gz").read_bytes()).decode()).stdout)
        check("./tool read --limits lim.ini \\ 'a b'.kss" in read,
              "the example is not shown as it stands")
        check("/usr/share/doc/tool/notes.md.gz The notes." in read, "the folder is not filled in")

        # What the sections file must not do.
        refused = {
            "a page without examples": SECTIONS.replace("    tool store put s.db\n", "", 2)
            .replace("-- EXAMPLES\n== tool store put", "== tool store put")
            .rsplit("-- EXAMPLES", 1)[0],
            "a page of no command": SECTIONS + "== tool write\n-- EXAMPLES\n    tool write\n",
            "an unknown folder": SECTIONS.replace("@DOC@", "@DOCS@"),
            "an unknown section": SECTIONS.replace("-- SEE ALSO", "-- BUGS"),
        }
        for case, sections in refused.items():
            result = generate(sections, "refused")
            check(result.returncode != 0 and "manpage.py" in result.stderr,
                  f"{case}: manpage.py ended with {result.returncode} ({result.stderr.strip()!r})")
            check(not (folder / "refused").exists(), f"{case}: pages were written")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
