#!/usr/bin/env python3
"""Installs the build into a temporary DESTDIR, one component at a time, as
the two Debian packages hold them, and checks what lands there: the file
list of each, the desktop entry (desktop-file-validate), the AppStream
metainfo (appstreamcli validate --no-net), the file type the entry opens, the
icons' sizes, the manual pages against the programs' --help, the systemd
unit, that the command line's package holds nothing that loads Qt, and that
libcurl and libpq are needed by its modules only.

    install_test.py BUILD_FOLDER CMAKE DESKTOP_FILE_VALIDATE APPSTREAMCLI MAN READELF LIBDIR

LIBDIR is the library folder below the prefix (CMAKE_INSTALL_LIBDIR), which
holds the modules' folder.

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
MODULE_LIBRARIES = set(MODULES.values())

EXPECTED = {
    "cli": {
        "usr/bin/quorvex-cli",
        "usr/lib/systemd/user/quorvex-follow@.service",
        "usr/share/doc/quorvex-cli/changelog.gz",
        "usr/share/doc/quorvex-cli/copyright",
        "usr/share/man/man1/quorvex-cli.1.gz",
    },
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


def check_manual_page(root, program, build):
    page = gzip.decompress((root / f"usr/share/man/man1/{program}.1.gz").read_bytes()).decode()
    shown = subprocess.run([tools["man"], "--warnings", "-E", "UTF-8", "-l", "-"], input=page,
                           capture_output=True, text=True,
                           env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin", "MANWIDTH": "100"})
    check(shown.returncode == 0 and not shown.stderr.strip(),
          f"{program}.1: man says {shown.stderr.strip()!r}")
    text = re.sub(r"\u2010|\u2212", "-", shown.stdout)
    text = re.sub(r"\s+", " ", text)
    # Every help text, the program's and each subcommand's, stands in the
    # page word for word.
    binary = build / "bin" / program
    commands = [[]]
    seen = []
    while commands:
        words = commands.pop(0)
        seen.append(words)
        help_text = run(str(binary), *words, "--help").stdout
        check(help_text.strip() != "", f"{program} {' '.join(words)} --help says nothing")
        for line in help_text.splitlines():
            line = re.sub(r"\s+", " ", line).strip()
            check(line in text, f"{program}.1 lacks the help line {line!r} of "
                  f"{' '.join([program] + words)}")
        if "Subcommands:" in help_text:
            block = help_text.split("Subcommands:", 1)[1].split("\n\n", 1)[0]
            commands += [words + [m] for m in re.findall(r"^  (\S+)", block, re.M)]
        if not words and program == "quorvex-cli":
            check(len(commands) >= 6, "quorvex-cli --help lists too few subcommands")
    for words in seen[1:]:
        check(f"{program} {' '.join(words)}" in text,
              f"{program}.1 has no section for {' '.join(words)}")


def png_size(path):
    head = path.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    tools.update(zip(["cmake", "desktop-file-validate", "appstreamcli", "man", "readelf"],
                     sys.argv[2:7]))
    module_folder = f"usr/{sys.argv[7]}/quorvex"
    EXPECTED["cli"] |= {f"{module_folder}/{name}" for name in MODULES}
    with tempfile.TemporaryDirectory(prefix="quorvex-install-") as folder:
        for component in ("cli", "window"):
            destdir = pathlib.Path(folder) / component
            files = install(build, component, destdir)
            check_files(component, files)
            if component == "cli":
                for name in files:
                    path = destdir / name
                    if path.read_bytes()[:4] == b"\x7fELF":
                        needed = needed_libraries(path)
                        qt = [lib for lib in needed if "Qt" in lib]
                        check(not qt, f"{name} needs {qt}")
                        # libcurl and libpq come with the module that holds
                        # their code, and only with it, so that the other
                        # commands start without them.
                        module = MODULES.get(pathlib.Path(name).name)
                        check(set(needed) & MODULE_LIBRARIES == ({module} if module else set()),
                              f"{name} needs {sorted(set(needed) & MODULE_LIBRARIES)}")
                unit = (destdir / "usr/lib/systemd/user/quorvex-follow@.service").read_text()
                check("Restart=on-failure" in unit, "the unit does not restart after a failure")
                check(re.search(r"^ExecStart=/usr/bin/quorvex-cli follow .*%I$", unit, re.M),
                      "the unit does not run quorvex-cli follow on its instance's address")
                check_manual_page(destdir, "quorvex-cli", build)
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
            check_manual_page(destdir, "quorvex-decoder", build)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
