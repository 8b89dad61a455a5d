#!/usr/bin/env python3
"""Writes the manual pages of a program from its own --help texts and the
sections those lack, so that a page and the help cannot say different things.

    manpage.py PROGRAM NAME VERSION SECTIONS OUT_FOLDER [KEY=VALUE...]

Runs `PROGRAM --help` and, for every subcommand it lists under
"Subcommands:" (and theirs, on down), `PROGRAM WORDS... --help`, and writes
one page for the program (NAME.1.gz) and one for each subcommand
(NAME-WORD-WORD.1.gz, as `man quorvex-cli-archive-import` finds it) into
OUT_FOLDER, which is emptied of pages first. Each page has the sections
NAME, SYNOPSIS, DESCRIPTION, (COMMANDS,) OPTIONS, EXIT STATUS, FILES,
EXAMPLES and SEE ALSO:

- NAME, SYNOPSIS, DESCRIPTION, COMMANDS and OPTIONS come from the help: its
  first line, its usage line, the text above that, its subcommands, and its
  positionals and options as CLI11 lists them (name, then description);
- EXIT STATUS comes from the help's "Exit status:" text, FILES from its
  "Files:" text;
- SECTIONS (packaging/manpages.txt) adds, per page, what the help lacks:
  paragraphs of any of those sections, and EXAMPLES. "@KEY@" in it stands
  for the VALUE given on the command line (the install folders).

A page that ends up without one of the sections is an error, as is a page
of SECTIONS that the program does not have. Every page is plain ASCII with
groff's escapes and is written gzip-compressed without a time stamp, so the
same texts give the same bytes.
"""
import gzip
import pathlib
import re
import subprocess
import sys
import textwrap

REQUIRED = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES",
            "SEE ALSO"]
# The sections SECTIONS may add to, in the order a page shows them.
ADDED = ["DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"]
WIDTH = 78
# Where CLI11 begins an entry's description (its formatter's column width).
COLUMN = 30

# Characters beyond ASCII that the help texts use, as groff writes them
# on every device (the ellipsis has no glyph on -Tascii, so it is three
# dots).
GLYPHS = {"\u2026": "...", "\u2014": "\\(em", "\u2013": "\\(en", "\u2019": "\\(aq",
          "\u00d7": "\\(mu", "\u00b0": "\\(de", "\u00b5": "\\(mc"}


def help_text(program, words):
    result = subprocess.run([program, *words, "--help"], capture_output=True, text=True,
                            env={"LC_ALL": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"})
    if result.returncode != 0:
        sys.exit(f"manpage.py: {program} {' '.join(words)} --help ended with "
                 f"{result.returncode}: {result.stderr}")
    return result.stdout


class Help:
    """A CLI11 help text in its parts: the description above "Usage:", the
    usage line, the entries of "Positionals:", "Options:" and
    "Subcommands:" as (name, description), and any other block below them
    ("Files:", "Exit status: ...") by its heading."""

    LISTS = ("Positionals", "Options", "Subcommands")

    def __init__(self, text):
        self.description = ""
        self.usage = ""
        self.entries = {name: [] for name in self.LISTS}
        self.blocks = {}
        lines = text.rstrip("\n").split("\n")
        usage_at = next((i for i, line in enumerate(lines) if line.startswith("Usage:")), None)
        if usage_at is None:
            raise ValueError("no usage line")
        self.description = "\n".join(lines[:usage_at]).strip()
        self.usage = lines[usage_at][len("Usage:"):].strip()
        entries = None  # the list being read, or None
        block = None    # the other block being read, or None
        for line in lines[usage_at + 1:]:
            if not line.strip():
                entries = block = None
                continue
            heading = re.match(r"^(\w+(?: \w+){0,2}):\s*(.*)$", line)
            if heading:
                name, rest = heading.groups()
                entries = self.entries.get(name)
                block = None
                if entries is None:
                    block = self.blocks.setdefault(name, [])
                    if rest:
                        block.append(rest)
            elif block is not None:
                block.append(line.strip())
            elif entries is not None and re.match(r"^  \S", line):
                # The name fills a column of its own; a longer one puts its
                # description on the next line.
                if len(line) > COLUMN and line[COLUMN - 1] == " ":
                    entries.append([line[:COLUMN].strip(), line[COLUMN:].strip()])
                else:
                    entries.append([line.strip(), ""])
            elif entries:
                # A description on a line of its own (under a long name), or
                # one of several lines.
                entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
            else:
                raise ValueError(f"a line outside any block: {line!r}")
        self.blocks = {name: " ".join(lines) for name, lines in self.blocks.items()}


def escape(text):
    """Text as roff prints it: backslashes, minus signs for hyphens (as
    options are written), quotes as typed, characters beyond ASCII by
    their names."""
    text = text.replace("\\", "\\e").replace("-", "\\-").replace("'", "\\(aq")
    text = text.replace("`", "\\(ga")
    out = []
    for char in text:
        if ord(char) < 128:
            out.append(char)
        else:
            out.append(GLYPHS.get(char, f"\\[u{ord(char):04X}]"))
    return "".join(out)


def inline(text):
    """Text of SECTIONS: `words` in bold, the rest escaped."""
    parts = re.split(r"`([^`]+)`", text)
    return "".join(f"\\fB{escape(part)}\\fR" if i % 2 else escape(part)
                   for i, part in enumerate(parts))


def lines_of(text):
    """Filled text as source lines of at most WIDTH columns, none read as a
    request."""
    wrapped = textwrap.wrap(text, WIDTH, break_long_words=False, break_on_hyphens=False)
    return ["\\&" + line if line.startswith((".", "'")) else line for line in wrapped]


def styled_name(name, positional):
    """An option's name as CLI11 lists it ("-o,--output TEXT", "LOG TEXT
    ... REQUIRED"): the flags (or a positional's name) set off, the type and
    notes after them as they are."""
    head, _, rest = name.partition(" ")
    font = "\\fI" if positional else "\\fB"
    flags = ", ".join(f"{font}{escape(flag)}\\fR" for flag in head.split(","))
    return flags + (" " + escape(rest) if rest else "")


def styled_usage(command, usage):
    """The usage line after the command's words, with the words set in bold
    and the arguments in italics."""
    words = command.split()
    tokens = usage.split()
    # The usage line names the command from the program (quorvex-cli
    # archive import) or, in some texts, from the last word alone.
    for count in (len(words), 1):
        if [t for t in tokens[:count]] == words[-count:]:
            tokens = tokens[count:]
            break
    out = ["\\fB" + escape(command) + "\\fR"]
    for token in tokens:
        out.append(re.sub(r"[A-Z][A-Z0-9_:-]*", lambda m: f"\\fI{escape(m.group(0))}\\fR",
                          token.replace("-", "\x00")).replace("\x00", "\\-"))
    return " ".join(out)


def read_sections(path, values):
    """SECTIONS as {page's command: {section: [paragraph, ...]}}. A page
    begins "== COMMAND", a section "-- SECTION"; paragraphs are separated by
    blank lines; lines indented by four spaces are shown as they stand (a
    command line), a paragraph beginning "@ TERM" is TERM with the text
    below it indented."""
    pages = {}
    page = section = None
    for number, raw in enumerate(pathlib.Path(path).read_text().split("\n"), 1):
        if raw.startswith("#"):
            continue
        unknown = [key for key in re.findall(r"@([A-Z_]+)@", raw) if key not in values]
        if unknown:
            sys.exit(f"manpage.py: {path}:{number}: no value for {', '.join(unknown)}")
        line = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], raw)
        if line.startswith("== "):
            page = pages.setdefault(line[3:].strip(), {})
            section = None
        elif line.startswith("-- "):
            name = line[3:].strip()
            if page is None:
                sys.exit(f"manpage.py: {path}:{number}: a section before any page")
            if name not in ADDED:
                sys.exit(f"manpage.py: {path}:{number}: no section {name!r} to add to")
            section = page.setdefault(name, [[]])
        elif section is None:
            if line.strip():
                sys.exit(f"manpage.py: {path}:{number}: text outside a page's section")
        elif not line.strip():
            if section[-1]:
                section.append([])
        else:
            section[-1].append(line)
    for page in pages.values():
        for name in page:
            page[name] = [p for p in page[name] if p]
    return pages


def paragraphs(blocks):
    """Paragraphs of SECTIONS as roff."""
    out = []
    for block in blocks:
        if block[0].startswith("    "):
            out += [".PP", ".RS 4", ".nf"]
            out += [("\\&" if line[4:].startswith((".", "'")) else "") + inline(line[4:])
                    for line in block]
            out += [".fi", ".RE"]
        elif block[0].startswith("@ "):
            out += [".TP", inline(block[0][2:].strip())]
            out += lines_of(inline(" ".join(line.strip() for line in block[1:])))
        else:
            out += [".PP"] + lines_of(inline(" ".join(line.strip() for line in block)))
    return out


def exit_statuses(text):
    """"0 success, 1 a log could not be read, 2 wrong usage." as
    (status, meaning) pairs; None when the text is not such a list."""
    items = re.split(r",\s*(?=\d+\s)", text.strip().rstrip("."))
    pairs = [re.match(r"^(\d+)\s+(.+)$", item) for item in items]
    if not all(pairs):
        return None
    return [(m.group(1), m.group(2)) for m in pairs]


def sentence(text):
    """A help text as a sentence, with its full stop."""
    return text if not text or text.endswith((".", "!", "?")) else text + "."


def page_name(name, words):
    return "-".join([name] + words)


def make_page(name, version, words, help, added):
    """One page as (file name, roff source)."""
    command = " ".join([name] + words)
    title = page_name(name, words)
    summary = help.description.split("\n")[0].rstrip(".;")
    summary = summary[:1].lower() + summary[1:]
    page = [f'.TH "{escape(title.upper())}" 1 "" "{escape(name)} {escape(version)}" '
            '"User Commands"',
            # Left-aligned, no word broken: paths and options stay whole.
            ".ad l", ".nh", ".SH NAME"] + lines_of(f"{escape(title)} \\- {escape(summary)}")
    sections = ["NAME"]

    def section(heading, body):
        nonlocal page
        if body:
            page += [f'.SH "{heading}"' if " " in heading else f".SH {heading}"] + body
            sections.append(heading)

    section("SYNOPSIS", lines_of(styled_usage(command, help.usage)))
    description = lines_of(escape(sentence(" ".join(help.description.split()))))
    section("DESCRIPTION", description + paragraphs(added.get("DESCRIPTION", [])))
    commands = []
    for child, text in help.entries["Subcommands"]:
        commands += [".TP", f"\\fB{escape(child)}\\fR",
                     *lines_of(escape(sentence(text)) + " See \\fB"
                               + escape(page_name(name, words + [child])) + "\\fR(1).")]
    section("COMMANDS", commands)
    options = []
    for kind in ("Positionals", "Options"):
        for entry, text in help.entries[kind]:
            options += [".TP", styled_name(entry, kind == "Positionals"), *lines_of(escape(text))]
    section("OPTIONS", options)
    statuses = []
    told = help.blocks.get("Exit status")
    if told:
        pairs = exit_statuses(told)
        if pairs:
            for status, meaning in pairs:
                statuses += [".TP", f"\\fB{status}\\fR", *lines_of(escape(meaning))]
        else:
            statuses += [".PP", *lines_of(escape(told))]
    section("EXIT STATUS", statuses + paragraphs(added.get("EXIT STATUS", [])))
    files = []
    if help.blocks.get("Files"):
        files += [".PP", *lines_of(escape(help.blocks["Files"]))]
    section("FILES", files + paragraphs(added.get("FILES", [])))
    section("EXAMPLES", paragraphs(added.get("EXAMPLES", [])))
    related = []
    if words:
        related.append(page_name(name, words[:-1]))
    related += [page_name(name, words + [child]) for child, _ in help.entries["Subcommands"]]
    # SECTIONS names more pages, as `page`(N), separated by commas.
    references = [f"\\fB{escape(r)}\\fR(1)" for r in related]
    for block in added.get("SEE ALSO", []):
        references += [inline(r.strip()) for r in " ".join(block).split(",") if r.strip()]
    section("SEE ALSO", lines_of(", ".join(references)) if references else [])
    missing = [s for s in REQUIRED if s not in sections]
    if missing:
        sys.exit(f"manpage.py: the page of {command} has no {', '.join(missing)}; "
                 "add them to the sections file")
    return f"{title}.1.gz", ("\n".join(page) + "\n").encode("ascii")


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    program, name, version, sections_path, out = sys.argv[1:6]
    values = dict(arg.split("=", 1) for arg in sys.argv[6:])
    added = read_sections(sections_path, values)
    pages = []
    written = []
    commands = [[]]
    while commands:
        words = commands.pop(0)
        try:
            help = Help(help_text(program, words))
        except ValueError as error:
            sys.exit(f"manpage.py: {' '.join([name] + words)} --help: {error}")
        command = " ".join([name] + words)
        pages.append(make_page(name, version, words, help, added.get(command, {})))
        written.append(command)
        commands += [words + [child] for child, _ in help.entries["Subcommands"]]
    unknown = sorted(c for c in added if c.split()[0] == name and c not in written)
    if unknown:
        sys.exit(f"manpage.py: {sections_path} has pages of no command: {', '.join(unknown)}")

    # Written once all are made; the program's own page, which the build
    # knows the folder by, last.
    folder = pathlib.Path(out)
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("*.1.gz"):
        old.unlink()
    for file_name, data in pages[1:] + pages[:1]:
        with open(folder / file_name, "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                              mtime=0) as packed:
            packed.write(data)


if __name__ == "__main__":
    main()
