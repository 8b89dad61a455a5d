#!/usr/bin/env python3
"""Installs the build into a temporary DESTDIR, one component at a time, as
the two Debian packages hold them, and checks what lands there: the file
list of each, the desktop entry (desktop-file-validate), the AppStream
metainfo (appstreamcli validate --no-net), the file type the entry opens, the
icons' sizes, the documents the help points to, the manual pages (one for
each program and subcommand, every section, every help line, no warning of
man or groff, 80 columns, ASCII), the systemd units and their wrappers, that the
command line's package holds nothing that loads Qt, that libcurl and
libpq are needed by its modules only and libmicrohttpd by the serve program
only, and the web view's page as it stands in web/.

    install_test.py BUILD_FOLDER CMAKE DESKTOP_FILE_VALIDATE APPSTREAMCLI MAN READELF LIBDIR
                    GROFF SOURCE_FOLDER PREFIX

LIBDIR is the library folder below the prefix (CMAKE_INSTALL_LIBDIR), which
holds the modules' folder. PREFIX is the one the build was configured with
(CMAKE_INSTALL_PREFIX), which the programs' texts name; the test installs
under /usr as the packages do and reads those names below it.

Exits 1, naming every failed check.
"""
import gzip
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

APP_ID = "org.quorvex.Decoder"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]

# The modules of quorvex-cli, each with the library it is made to hold (see
# base/program_parts.h); main() puts in their folder.
MODULES = {"quorvex-curl.so": "libcurl.so.4", "quorvex-postgres.so": "libpq.so.5"}
# The helper programs of quorvex-cli that link a large library of their own,
# which no other program of the package may need.
HELPERS = {"quorvex-serve": "libmicrohttpd.so.12"}
OWN_LIBRARIES = set(MODULES.values()) | set(HELPERS.values())

# The documents of quorvex-cli, by their source in the repository.
DOC = "usr/share/doc/quorvex-cli"
DOCUMENTS = {
    f"{DOC}/dashboards.md.gz": "docs/dashboards.md",
    f"{DOC}/archive.md.gz": "docs/archive.md",
    f"{DOC}/web-api.md.gz": "docs/web-api.md",
    f"{DOC}/examples/limits.ini": "docs/limits.ini",
    f"{DOC}/examples/follow.env": "packaging/follow.env",
    f"{DOC}/examples/sync.env": "packaging/sync.env",
    f"{DOC}/examples/serve.env": "packaging/serve.env",
}
# The web view's page, installed from web/ as it stands there.
WEB = "usr/share/quorvex-cli/web"
WEB_SUFFIXES = {".html", ".js", ".css", ".svg", ".png"}
UNIT = "usr/lib/systemd/user/quorvex-follow@.service"
SYNC_UNIT = "usr/lib/systemd/user/quorvex-sync@.service"
SYNC_TIMER = "usr/lib/systemd/user/quorvex-sync@.timer"
SERVE_UNIT = "usr/lib/systemd/user/quorvex-serve.service"
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES",
            "SEE ALSO"]

EXPECTED = {
    "cli": {
        "usr/bin/quorvex-cli",
        "usr/libexec/quorvex/quorvex-follow",
        "usr/libexec/quorvex/quorvex-sync",
        "usr/libexec/quorvex/quorvex-serve",
        "usr/libexec/quorvex/quorvex-serve-unit",
        UNIT,
        SERVE_UNIT,
        SYNC_UNIT,
        SYNC_TIMER,
        f"{DOC}/changelog.gz",
        f"{DOC}/copyright",
    } | set(DOCUMENTS),
    "window": {
        "usr/bin/quorvex-decoder",
        "usr/libexec/quorvex/quorvex-plot",
        f"usr/share/applications/{APP_ID}.desktop",
        f"usr/share/metainfo/{APP_ID}.metainfo.xml",
        "usr/share/mime/packages/quorvex.xml",
        "usr/share/doc/quorvex/changelog.gz",
        "usr/share/doc/quorvex/copyright",
        "usr/share/man/man1/quorvex-decoder.1.gz",
        f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    } | {f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES},
}

failures = []
# The programs the checks run, by name; main() puts in the paths it is given.
tools = {}


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(*command):
    return subprocess.run(command, capture_output=True, text=True,
                          env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin",
                               "QT_QPA_PLATFORM": "offscreen"})


def install(build, component, destdir):
    # DESTDIR goes through the environment; without it the files would land
    # in the system's own /usr.
    check(str(destdir).startswith(tempfile.gettempdir()), f"{destdir} is no temporary folder")
    result = subprocess.run([tools["cmake"], "--install", str(build), "--prefix", "/usr",
                             "--component", component],
                            capture_output=True, text=True,
                            env={"DESTDIR": str(destdir), "PATH": "/usr/bin:/bin"})
    check(result.returncode == 0, f"cmake --install of {component}: {result.stderr}")
    return {str(p.relative_to(destdir)) for p in destdir.rglob("*") if not p.is_dir()}


def check_files(component, files):
    missing = EXPECTED[component] - files
    extra = files - EXPECTED[component]
    check(not missing, f"{component}: missing {sorted(missing)}")
    check(not extra, f"{component}: not expected {sorted(extra)}")


def needed_libraries(path):
    result = run(tools["readelf"], "-d", str(path))
    return re.findall(r"\(NEEDED\).*\[(.+)\]", result.stdout)


def commands_of(binary):
    """Every command of a program, [] for the program itself, with its
    --help text, as the program lists them under "Subcommands:"."""
    found = []
    queue = [[]]
    while queue:
        words = queue.pop(0)
        text = run(str(binary), *words, "--help").stdout
        check(text.strip() != "", f"{binary.name} {' '.join(words)} --help says nothing")
        found.append((words, text))
        if "Subcommands:" in text:
            block = text.split("Subcommands:", 1)[1].split("\n\n", 1)[0]
            queue += [words + [m] for m in re.findall(r"^  (\S+)", block, re.M)]
    return found


def shown(text):
    """Text compared with a page as man shows it: blanks as one space, the
    ellipsis as the page writes it in ASCII, an option's names apart."""
    text = re.sub(r",(?=-)", ", ", text.replace("\u2026", "..."))
    return re.sub(r"\s+", " ", text).strip()


def render(page, width, locale="C"):
    return subprocess.run([tools["man"], "--warnings", "-l", "-"], input=page,
                          capture_output=True, text=True,
                          env={"LC_ALL": locale, "PATH": "/usr/bin:/bin", "MANWIDTH": str(width)})


def check_manual_pages(root, program, build, prefix, installed):
    """The pages of a program and its subcommands: one each, every section,
    no warning, 80 columns, every line of the help and every exit status,
    references to pages and files that are installed."""
    commands = commands_of(build / "bin" / program)
    if program == "quorvex-cli":
        check(len(commands) >= 10, f"quorvex-cli lists only {len(commands)} commands")
    for words, help_text in commands:
        name = "-".join([program] + words)
        where = f"usr/share/man/man1/{name}.1.gz"
        if not check((root / where).exists(), f"no manual page {name}(1) for "
                     f"{' '.join([program] + words)}"):
            continue
        raw = gzip.decompress((root / where).read_bytes())
        check(raw.isascii(), f"{name}.1 is not ASCII")
        source = raw.decode("ascii", "replace")
        long_lines = [line for line in source.splitlines() if len(line) > 80]
        check(not long_lines, f"{name}.1 has source lines over 80 columns: {long_lines[:2]}")
        for device in ("utf8", "ascii"):
            groff = subprocess.run([tools["groff"], "-ww", "-man", f"-T{device}"], input=source,
                                   capture_output=True, text=True,
                                   env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
            check(groff.returncode == 0 and not groff.stderr.strip(),
                  f"{name}.1: groff -T{device} says {groff.stderr.strip()!r}")
        # Shown as a user without a UTF-8 locale sees it, on 80 columns.
        page = render(source, 80)
        check(page.returncode == 0 and not page.stderr.strip(),
              f"{name}.1: man says {page.stderr.strip()!r}")
        check(page.stdout.isascii(), f"{name}.1 shows characters beyond ASCII in the C locale")
        wide = [line for line in page.stdout.splitlines() if len(line) > 80]
        check(not wide, f"{name}.1 shows lines over 80 columns: {wide[:2]}")
        headings = re.findall(r"^([A-Z][A-Z ]+)$", page.stdout, re.M)
        missing = [section for section in SECTIONS if section not in headings]
        check(not missing, f"{name}.1 lacks the sections {missing}")
        text = shown(page.stdout)

        # Every line of the help stands in the page (the usage line as the
        # synopsis, the exit statuses as a list).
        body, _, statuses = help_text.partition("Exit status:")
        for line in body.splitlines():
            line = shown(line)
            if line.startswith("Usage:"):
                line = line[len("Usage:"):].strip()
            if not line or re.fullmatch(r"[A-Z][a-z ]+:", line):
                continue
            check(line in text, f"{name}.1 lacks the help line {line!r}")
        for status, meaning in re.findall(r"(\d+) ([^,]+)", shown(statuses).rstrip(".")):
            check(f"{status} {meaning}" in text,
                  f"{name}.1 lacks the exit status {status} ({meaning})")
        if program == "quorvex-cli":
            check(statuses.strip(), f"{' '.join([program] + words)} --help tells no exit status")

        # Pages it names are installed; so are the files it names below the
        # prefix.
        see_also = page.stdout.split("\nSEE ALSO\n", 1)[-1]
        for other in re.findall(r"(quorvex[\w-]*)\(1\)", see_also):
            check(f"usr/share/man/man1/{other}.1.gz" in installed,
                  f"{name}.1 names {other}(1), which is not installed")
        for path in re.findall(re.escape(prefix) + r"/[\w./@-]*\w/?", page.stdout):
            target = "usr" + path[len(prefix):].rstrip("/")
            check(target in installed or any(f.startswith(target + "/") for f in installed),
                  f"{name}.1 names {path}, which is not installed")


def check_documents(root, build, source, prefix, installed):
    """The documents are installed as they are in the repository, and the
    help texts point to them there, not into the repository."""
    for path, original in DOCUMENTS.items():
        data = (root / path).read_bytes()
        if path.endswith(".gz"):
            check(len((source / original).read_bytes()) > 4096,
                  f"{original} is compressed although it is short")
            data = gzip.decompress(data)
        else:
            check(len(data) <= 4096, f"{path} is longer than 4 KiB and not compressed")
        check(data == (source / original).read_bytes(), f"{path} is not {original}")
    example = (root / f"{DOC}/examples/limits.ini").read_text()
    check("~/.config/quorvex/limits.ini" in example and "--limits" in example,
          "the example limits.ini does not say where the programs read it")

    pointers = []
    for program in ("quorvex-cli", "quorvex-decoder"):
        for words, help_text in commands_of(build / "bin" / program):
            command = " ".join([program] + words)
            check(not re.search(r"(?<![\w/])docs/", help_text),
                  f"{command} --help points into the repository")
            for path in re.findall(re.escape(prefix) + r"/share/doc/[\w./-]*\w", help_text):
                pointers.append(path)
                check("usr" + path[len(prefix):] in installed,
                      f"{command} --help points to {path}, which is not installed")
    for document in ("dashboards.md.gz", "archive.md.gz", "limits.ini"):
        check(any(p.endswith("/" + document) for p in pointers),
              f"no help text points to the installed {document}")


def check_start(root, prefix, installed, unit, arguments, name, instance):
    """The unit's ExecStart runs an installed program with `arguments` (a
    pattern), which name the instance's `instance`."""
    start = re.search(r"^ExecStart=(\S+) " + arguments + "$", unit, re.M)
    if check(start, f"{name} does not start a program on its instance's {instance}"):
        program = "usr" + start.group(1)[len(prefix):]
        check(start.group(1).startswith(prefix + "/") and program in installed
              and (root / program).stat().st_mode & 0o111,
              f"{name} starts {start.group(1)}, which is not an installed program")


def check_unit(root, prefix, installed):
    """The recording unit starts the installed wrapper on the instance's
    log and address, with the settings of an environment file that may be
    missing, and restarts after a failure but not after a usage error."""
    unit = (root / UNIT).read_text()
    check_start(root, prefix, installed, unit, r"%S/quorvex/%i\.kss %I", "the unit",
                "log and address")
    check(re.search(r"^EnvironmentFile=-%E/quorvex/follow-%i\.env$", unit, re.M),
          "the unit reads no optional environment file of its instance")
    check(re.search(r"^Restart=on-failure$", unit, re.M),
          "the unit does not restart after a failure")
    check(re.search(r"^RestartPreventExitStatus=2$", unit, re.M),
          "the unit restarts after a usage error")


def check_sync_units(root, prefix, installed):
    """The SatNOGS sync: the timer starts the service every hour, at a
    random moment of a quarter of an hour, and catches up on an hour missed
    while the computer was off; the service runs the installed wrapper once
    on the instance's satellite with the settings of an environment file of
    its own and names no token."""
    unit = (root / SYNC_UNIT).read_text()
    check_start(root, prefix, installed, unit, r"%i", "the sync service", "satellite")
    check(re.search(r"^Type=oneshot$", unit, re.M), "the sync service is not a run to its end")
    check(re.search(r"^EnvironmentFile=-%E/quorvex/sync-%i\.env$", unit, re.M),
          "the sync service reads no environment file of its instance")
    timer = (root / SYNC_TIMER).read_text()
    for setting in ("OnCalendar=hourly", r"RandomizedDelaySec=\d+min", "Persistent=true",
                    "WantedBy=timers.target"):
        check(re.search(f"^{setting}$", timer, re.M), f"the sync timer lacks {setting}")
    example = (root / f"{DOC}/examples/sync.env").read_text()
    check("~/.config/quorvex/sync-" in example and "chmod 600" in example,
          "the example sync.env does not say where it goes or that the token file is private")
    # Only the token file's path is named; the token lives in that file.
    for name, text in (("service", unit), ("timer", timer), ("example", example)):
        check(not re.search(r"^\s*#?\s*(Environment=)?\S*TOKEN=", text, re.M),
              f"the sync {name} sets a token")


def png_size(path):
    head = path.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    if len(sys.argv) != 11:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    tools.update(zip(["cmake", "desktop-file-validate", "appstreamcli", "man", "readelf"],
                     sys.argv[2:7]))
    module_folder = f"usr/{sys.argv[7]}/quorvex"
    tools["groff"] = sys.argv[8]
    source = pathlib.Path(sys.argv[9])
    prefix = sys.argv[10].rstrip("/")
    EXPECTED["cli"] |= {f"{module_folder}/{name}" for name in MODULES}
    page = [p for p in sorted((source / "web").iterdir()) if p.suffix in WEB_SUFFIXES]
    EXPECTED["cli"] |= {f"{WEB}/{p.name}" for p in page}
    # A page for each program and each of its subcommands, and no more.
    for program, component in (("quorvex-cli", "cli"), ("quorvex-decoder", "window")):
        EXPECTED[component] |= {"usr/share/man/man1/" + "-".join([program] + words) + ".1.gz"
                                for words, _ in commands_of(build / "bin" / program)}
    with tempfile.TemporaryDirectory(prefix="quorvex-install-") as folder:
        installed = {}
        for component in ("cli", "window"):
            installed[component] = install(build, component, pathlib.Path(folder) / component)
        everything = installed["cli"] | installed["window"]
        for component in ("cli", "window"):
            destdir = pathlib.Path(folder) / component
            files = installed[component]
            check_files(component, files)
            if component == "cli":
                for name in files:
                    path = destdir / name
                    if path.read_bytes()[:4] == b"\x7fELF":
                        needed = needed_libraries(path)
                        qt = [lib for lib in needed if "Qt" in lib]
                        check(not qt, f"{name} needs {qt}")
                        # libcurl and libpq come with the module that holds
                        # their code, libmicrohttpd with the serve program,
                        # and only with them, so that the other commands
                        # start without them.
                        part = pathlib.Path(name).name
                        own = MODULES.get(part) or HELPERS.get(part)
                        check(set(needed) & OWN_LIBRARIES == ({own} if own else set()),
                              f"{name} needs {sorted(set(needed) & OWN_LIBRARIES)}")
                check(any(p.name == "index.html" for p in page), "web/ holds no index.html")
                for original in page:
                    check((destdir / WEB / original.name).read_bytes() == original.read_bytes(),
                          f"{WEB}/{original.name} is not web/{original.name}")
                check_unit(destdir, prefix, files)
                check_sync_units(destdir, prefix, files)
                check_documents(destdir, build, source, prefix, everything)
                check_manual_pages(destdir, "quorvex-cli", build, prefix, everything)
                continue

            desktop = destdir / f"usr/share/applications/{APP_ID}.desktop"
            result = run(tools["desktop-file-validate"], str(desktop))
            check(result.returncode == 0 and not result.stdout.strip(),
                  f"desktop-file-validate: {result.stdout}{result.stderr}")
            entry = dict(line.split("=", 1) for line in desktop.read_text().splitlines()
                         if "=" in line)
            check(entry.get("Exec", "").split()[0] == "quorvex-decoder"
                  and (destdir / "usr/bin/quorvex-decoder").exists(),
                  f"Exec={entry.get('Exec')} names no installed program")
            check(entry.get("Icon") == APP_ID, f"Icon={entry.get('Icon')}")
            metainfo = destdir / f"usr/share/metainfo/{APP_ID}.metainfo.xml"
            result = run(tools["appstreamcli"], "validate", "--no-net", str(metainfo))
            check(result.returncode == 0, f"appstreamcli: {result.stdout}{result.stderr}")
            component_xml = ElementTree.parse(metainfo).getroot()
            check(component_xml.findtext("launchable") == desktop.name,
                  "the metainfo launches another desktop entry")

            mime = ElementTree.parse(destdir / "usr/share/mime/packages/quorvex.xml").getroot()
            ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
            types = {t.get("type"): [g.get("pattern") for g in t.iter(ns + "glob")]
                     for t in mime.iter(ns + "mime-type")}
            opened = [t for t in entry.get("MimeType", "").split(";") if t]
            check(opened and all("*.kss" in types.get(t, []) for t in opened),
                  f"the entry opens {opened}, the file types are {types}")
            check("%F" in entry.get("Exec", "") or "%f" in entry.get("Exec", ""),
                  "the entry hands no file to the program")

            for size in ICON_SIZES:
                icon = destdir / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
                check(png_size(icon) == (size, size), f"{icon.name} at {size}: {png_size(icon)}")
            check_manual_pages(destdir, "quorvex-decoder", build, prefix, everything)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
