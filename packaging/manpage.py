#!/usr/bin/env python3
"""Writes a program's manual page from its own --help texts, so that the two
cannot say different things.

    manpage.py PROGRAM NAME VERSION OUT.1.gz

Runs `PROGRAM --help` and, for every subcommand it lists under
"Subcommands:" (and theirs, one level down), `PROGRAM SUBCOMMAND --help`.
The first line of the program's help is the page's one-line summary, and
with the text up to "Usage:" its description; every help text is kept as it stands,
in a block of its own. The page is written gzip-compressed without a time
stamp, so the same texts give the same bytes.
"""
import gzip
import re
import subprocess
import sys


def help_text(program, words):
    result = subprocess.run([program, *words, "--help"], capture_output=True, text=True,
                            env={"LC_ALL": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"})
    if result.returncode != 0:
        sys.exit(f"manpage.py: {program} {' '.join(words)} --help ended with "
                 f"{result.returncode}: {result.stderr}")
    return result.stdout


def subcommands(text):
    """The names listed under "Subcommands:" of a CLI11 help text."""
    names = []
    inside = False
    for line in text.splitlines():
        if line.startswith("Subcommands:"):
            inside = True
        elif inside and line and not line.startswith(" "):
            break
        elif inside:
            match = re.match(r"^  (\S+)", line)
            if match:
                names.append(match.group(1))
    return names


def roff(text):
    """Help text as lines roff prints as they stand: backslashes escaped,
    hyphens as the minus sign options are written with, no line read as a
    request."""
    lines = []
    for line in text.rstrip("\n").splitlines():
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def block(text):
    return ".nf\n" + roff(text) + "\n.fi\n"


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    program, name, version, out = sys.argv[1:5]
    main_help = help_text(program, [])
    first, _, rest = main_help.partition("\n")
    usage_at = main_help.find("Usage:")
    description = main_help[:usage_at] if usage_at >= 0 else first
    summary = first.rstrip(".")
    summary = summary[0].lower() + summary[1:]

    page = [f'.TH {name.upper()} 1 "" "{name} {version}" "User Commands"',
            ".SH NAME", f"{name} \\- {roff(summary)}", ".SH SYNOPSIS"]
    page.append(block(main_help[usage_at:].split("\n", 1)[0][len("Usage: "):]
                      if usage_at >= 0 else name))
    if description.strip():
        page += [".SH DESCRIPTION", block(description.strip("\n"))]
    page += [".SH OPTIONS", block(main_help[usage_at:] if usage_at >= 0 else main_help)]

    commands = [[word] for word in subcommands(main_help)]
    if commands:
        page.append(".SH SUBCOMMANDS")
    while commands:
        words = commands.pop(0)
        text = help_text(program, words)
        page += [f'.SS "{name} {" ".join(words)}"', block(text)]
        commands[0:0] = [words + [word] for word in subcommands(text)]

    data = ("\n".join(page) + "\n").encode()
    with open(out, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                               compresslevel=9, mtime=0) as packed:
        packed.write(data)


if __name__ == "__main__":
    main()
