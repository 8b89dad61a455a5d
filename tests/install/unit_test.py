#!/usr/bin/env python3
"""The systemd user units of quorvex-cli as installed (cmake --install of the
component "cli" into a temporary DESTDIR under /usr): the recording unit
quorvex-follow@.service, the SatNOGS sync, quorvex-sync@.timer with its
service, and the web view, quorvex-serve.service.

    unit_test.py wrapper BUILD_FOLDER CMAKE PREFIX
    unit_test.py systemd BUILD_FOLDER CMAKE PREFIX SYSTEMD_ANALYZE
    unit_test.py sync-wrapper BUILD_FOLDER CMAKE PREFIX
    unit_test.py sync-systemd BUILD_FOLDER CMAKE PREFIX SYSTEMD_ANALYZE
    unit_test.py serve-wrapper BUILD_FOLDER CMAKE PREFIX
    unit_test.py serve-systemd BUILD_FOLDER CMAKE PREFIX SYSTEMD_ANALYZE

wrapper, sync-wrapper, serve-wrapper: the unit's wrapper, run with a
stand-in for quorvex-cli, hands the settings of the environment file to
`follow` (to `archive sync`, to `serve`) as they are, one argument each, an option only for a
variable that is set and not empty, and the example environment file's
settings all reach it. The sync's and the serve's wrappers refuse to run
without an archive and never put the token on the command line; where the
build's quorvex-cli has the command, its --help lists every option the
wrapper gives.

systemd, sync-systemd, serve-systemd: `systemd-analyze --user verify` passes the units
(their program looked for in the DESTDIR, their manual page among the
installed ones), every unit they name is one a user's service manager has,
and the timer starts the service installed beside it. Skipped (77) where
systemd-analyze is not installed.

PREFIX is the one the build was configured with, which the units and the
wrappers name. Exits 1, naming every failed check.
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SKIPPED = 77
UNITS = "usr/lib/systemd/user"
UNIT = f"{UNITS}/quorvex-follow@.service"
WRAPPER = "usr/libexec/quorvex/quorvex-follow"
EXAMPLE = "usr/share/doc/quorvex-cli/examples/follow.env"
SETTINGS = ["QUORVEX_ARCHIVE", "QUORVEX_STATION", "QUORVEX_PUSH"]
SYNC_UNIT = f"{UNITS}/quorvex-sync@.service"
SYNC_TIMER = f"{UNITS}/quorvex-sync@.timer"
SYNC_WRAPPER = "usr/libexec/quorvex/quorvex-sync"
SYNC_EXAMPLE = "usr/share/doc/quorvex-cli/examples/sync.env"
# The sync's settings with the options they give; the archive is required
# and goes last, after "--".
SYNC_OPTIONS = {"QUORVEX_TOKEN_FILE": "--token-file", "QUORVEX_SATNOGS_URL": "--url"}
SYNC_SETTINGS = ["QUORVEX_ARCHIVE", *SYNC_OPTIONS]
SERVE_UNIT = f"{UNITS}/quorvex-serve.service"
SERVE_WRAPPER = "usr/libexec/quorvex/quorvex-serve-unit"
SERVE_EXAMPLE = "usr/share/doc/quorvex-cli/examples/serve.env"
# The serve's settings with the options they give, after the archive.
SERVE_OPTIONS = {"QUORVEX_LISTEN": "--listen", "QUORVEX_TOKEN_FILE": "--token-file",
                 "QUORVEX_LIMITS": "--limits"}
SERVE_SETTINGS = ["QUORVEX_ARCHIVE", *SERVE_OPTIONS]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def install(build, cmake, destdir):
    result = subprocess.run([cmake, "--install", str(build), "--prefix", "/usr",
                             "--component", "cli"], capture_output=True, text=True,
                            env={"DESTDIR": str(destdir), "PATH": "/usr/bin:/bin"})
    if result.returncode != 0:
        sys.exit(f"cmake --install: {result.stderr}")


# Stands in for quorvex-cli: prints the arguments it was given and the
# tokens it would send.
FAKE = """import json, os, sys
print(json.dumps({"argv": sys.argv[1:], "token": os.environ.get("QUORVEX_PUSH_TOKEN"),
                  "satnogs_token": os.environ.get("QUORVEX_SATNOGS_TOKEN")}))
"""


def stand_in(root, prefix, folder, installed):
    """A copy of the installed wrapper that starts the stand-in instead of
    quorvex-cli, its text, and a run of it: (status, what the stand-in got,
    standard error)."""
    wrapper_text = (root / installed).read_text()
    fake = folder / "fake-quorvex-cli.py"
    fake.write_text(FAKE)
    program = f"exec {prefix}/bin/quorvex-cli "
    check(wrapper_text.count(program) == 1,
          f"{installed} does not run {prefix}/bin/quorvex-cli")
    wrapper = folder / pathlib.Path(installed).name
    wrapper.write_text(wrapper_text.replace(program, f"exec {sys.executable} {fake} "))
    wrapper.chmod(0o755)
    work = folder / "work"
    work.mkdir()

    def run(settings, *arguments):
        result = subprocess.run([str(wrapper), *arguments], capture_output=True, text=True,
                                cwd=work, env={"PATH": "/usr/bin:/bin", **settings})
        return (result.returncode, json.loads(result.stdout) if result.returncode == 0 else None,
                result.stderr)
    return wrapper_text, work, run


def example_settings(path):
    """The settings an example environment file shows, commented out, each
    with its value (a stand-in where the example leaves it empty)."""
    example = {}
    for line in path.read_text().splitlines():
        setting = re.match(r"^#(QUORVEX_\w+)=(.*)$", line)
        if setting:
            example[setting.group(1)] = setting.group(2) or "TOKEN"
    return example


def test_wrapper(root, prefix, folder):
    wrapper_text, work, run = stand_in(root, prefix, folder, WRAPPER)

    def follow(settings, *arguments):
        return run(settings, *arguments)[:2]

    log = "/home/station/.local/state/quorvex/localhost:8001.kss"
    record = [f"--record={log}"]
    address = ["--", "localhost:8001"]
    hostile = {"QUORVEX_ARCHIVE": "$(touch made) *", "QUORVEX_STATION": "Own  station\tB",
               "QUORVEX_PUSH": "-x `touch made`; 'q\" \\n"}
    cases = [
        ("nothing set", {}, record + address),
        ("every setting empty", dict.fromkeys(SETTINGS, ""), record + address),
        ("a station alone", {"QUORVEX_STATION": "DL0ABC"},
         record + ["--station=DL0ABC"] + address),
        ("every setting", {"QUORVEX_ARCHIVE": "/srv/mission.sqlite", "QUORVEX_STATION": "DL0ABC",
                           "QUORVEX_PUSH": "http://localhost:8428/write"},
         record + ["--archive=/srv/mission.sqlite", "--station=DL0ABC",
                   "--push=http://localhost:8428/write"] + address),
        ("values a shell would split, expand or run", hostile,
         record + [f"--archive={hostile['QUORVEX_ARCHIVE']}",
                   f"--station={hostile['QUORVEX_STATION']}",
                   f"--push={hostile['QUORVEX_PUSH']}"] + address),
    ]
    for name, settings, expected in cases:
        status, ran = follow(settings, log, "localhost:8001")
        check(status == 0 and ran["argv"] == ["follow"] + expected,
              f"{name}: quorvex-cli got {ran and ran['argv']} (status {status}), "
              f"not {['follow'] + expected}")
    check(not (work / "made").exists(), "a value of the settings was run")
    for arguments in ([], [log], [log, "localhost:8001", "more"]):
        status, _ = follow({}, *arguments)
        check(status == 2, f"the wrapper given {len(arguments)} arguments ends with {status}")

    # The example's settings, each line taken in, reach quorvex-cli.
    example = example_settings(root / EXAMPLE)
    check(set(example) == set(SETTINGS) | {"QUORVEX_PUSH_TOKEN"},
          f"the example environment file sets {sorted(example)}")
    status, ran = follow(example, log, "localhost:8001")
    if check(status == 0, f"the example's settings end the wrapper with {status}"):
        for setting, option in zip(SETTINGS, ["--archive", "--station", "--push"]):
            value = example.get(setting)
            check(f"{option}={value}" in ran["argv"], f"{setting}={value} gives {ran['argv']}")
        check(ran["token"] == example.get("QUORVEX_PUSH_TOKEN"),
              "the example's token does not reach quorvex-cli")
    # The unit's comments name every setting the wrapper reads.
    unit = (root / UNIT).read_text()
    for setting in SETTINGS + ["QUORVEX_PUSH_TOKEN"]:
        check(setting in wrapper_text and f"#   {setting}=" in unit,
              f"{setting} is not read by the wrapper or not told in the unit")


def test_sync_wrapper(root, prefix, folder, build):
    wrapper_text, work, run = stand_in(root, prefix, folder, SYNC_WRAPPER)
    secret = "c0ffee-token-of-the-test"
    token_file = work / "satnogs-token"
    token_file.write_text(secret + "\n")
    sync = ["archive", "sync", "--satnogs=12345"]
    hostile = {"QUORVEX_ARCHIVE": "-x $(touch made) *.db",
               "QUORVEX_TOKEN_FILE": "`touch made`; 'q\" \\n\tfile",
               "QUORVEX_SATNOGS_URL": "http://db.example/$HOME a b"}
    cases = [
        ("the archive alone", "12345", {"QUORVEX_ARCHIVE": "/srv/mission.db"},
         sync + ["--", "/srv/mission.db"]),
        ("the other settings empty", "12345",
         {"QUORVEX_ARCHIVE": "/srv/mission.db", **dict.fromkeys(SYNC_OPTIONS, "")},
         sync + ["--", "/srv/mission.db"]),
        ("every setting", "12345",
         {"QUORVEX_ARCHIVE": "postgresql://quorvex@db.example/mission",
          "QUORVEX_TOKEN_FILE": str(token_file), "QUORVEX_SATNOGS_URL": "https://db.example"},
         sync + [f"--token-file={token_file}", "--url=https://db.example",
                 "--", "postgresql://quorvex@db.example/mission"]),
        ("values a shell would split, expand or run", "12345", hostile,
         sync + [f"--token-file={hostile['QUORVEX_TOKEN_FILE']}",
                 f"--url={hostile['QUORVEX_SATNOGS_URL']}", "--", hostile["QUORVEX_ARCHIVE"]]),
        ("an instance a shell would split or run", "1 2;$(touch made)",
         {"QUORVEX_ARCHIVE": "/srv/mission.db"},
         ["archive", "sync", "--satnogs=1 2;$(touch made)", "--", "/srv/mission.db"]),
    ]
    for name, norad, settings, expected in cases:
        status, ran, _ = run(settings, norad)
        check(status == 0 and ran["argv"] == expected,
              f"{name}: quorvex-cli got {ran and ran['argv']} (status {status}), not {expected}")
        # The token stays in its file: neither an argument nor put into the
        # environment by the wrapper.
        check(not ran or (not any(secret in a for a in ran["argv"])
                          and ran["satnogs_token"] is None),
              f"{name}: the token left its file: {ran}")
    check(not (work / "made").exists(), "a value of the settings was run")

    # Without an archive there is nothing to bring up to date: a usage error
    # that says which setting is missing, and quorvex-cli is not started.
    for name, settings in (("no setting", {}),
                           ("an empty archive", {"QUORVEX_ARCHIVE": "",
                                                 "QUORVEX_TOKEN_FILE": str(token_file)})):
        status, ran, error = run(settings, "12345")
        check(status == 2 and ran is None and "QUORVEX_ARCHIVE" in error
              and "sync-12345.env" in error,
              f"{name}: the wrapper ends with {status}, says {error!r}")
    for arguments in ([], ["12345", "/srv/mission.db"]):
        status, _, _ = run({"QUORVEX_ARCHIVE": "/srv/mission.db"}, *arguments)
        check(status == 2, f"the wrapper given {len(arguments)} arguments ends with {status}")

    # The example's settings, each line taken in, reach quorvex-cli; it
    # holds no token.
    example = example_settings(root / SYNC_EXAMPLE)
    check(set(example) == set(SYNC_SETTINGS),
          f"the example environment file sets {sorted(example)}")
    status, ran, error = run(example, "12345")
    if check(status == 0, f"the example's settings end the wrapper with {status}: {error}"):
        check(ran["argv"][-2:] == ["--", example.get("QUORVEX_ARCHIVE")],
              f"the example's archive gives {ran['argv']}")
        for setting, option in SYNC_OPTIONS.items():
            value = example.get(setting)
            check(f"{option}={value}" in ran["argv"], f"{setting}={value} gives {ran['argv']}")
    # The options it hands over are the command's own, where the build's
    # quorvex-cli has the command.
    program = build / "bin" / "quorvex-cli"
    listed = subprocess.run([str(program), "archive", "--help"], capture_output=True, text=True)
    if re.search(r"^  sync ", listed.stdout, re.M):
        help_text = subprocess.run([str(program), "archive", "sync", "--help"],
                                   capture_output=True, text=True).stdout
        for option in ["--satnogs", *SYNC_OPTIONS.values()]:
            check(re.search(rf"(^|[ ,]){option}\b", help_text, re.M),
                  f"archive sync --help lists no {option}")
    else:
        print(f"note: {program} has no archive sync, whose options the wrapper's are not "
              "compared with")
    # The unit's comments name every setting the wrapper reads.
    unit = (root / SYNC_UNIT).read_text()
    for setting in SYNC_SETTINGS:
        check(setting in wrapper_text and f"#   {setting}=" in unit,
              f"{setting} is not read by the wrapper or not told in the unit")


def test_serve_wrapper(root, prefix, folder, build):
    wrapper_text, work, run = stand_in(root, prefix, folder, SERVE_WRAPPER)
    secret = "c0ffee-token-of-the-serve-test"
    token_file = work / "serve-token"
    token_file.write_text(secret + "\n")
    hostile = {"QUORVEX_ARCHIVE": "-x $(touch made) *.db",
               "QUORVEX_LISTEN": "`touch made`; 0.0.0.0:80 a",
               "QUORVEX_TOKEN_FILE": "'q\" \\n\tfile $HOME",
               "QUORVEX_LIMITS": "--help"}
    cases = [
        ("the archive alone", {"QUORVEX_ARCHIVE": "/srv/mission.db"},
         ["serve", "--archive=/srv/mission.db"]),
        ("the other settings empty",
         {"QUORVEX_ARCHIVE": "/srv/mission.db", **dict.fromkeys(SERVE_OPTIONS, "")},
         ["serve", "--archive=/srv/mission.db"]),
        ("every setting",
         {"QUORVEX_ARCHIVE": "postgresql://quorvex@db.example/mission",
          "QUORVEX_LISTEN": "[::]:8080", "QUORVEX_TOKEN_FILE": str(token_file),
          "QUORVEX_LIMITS": "/srv/limits.ini"},
         ["serve", "--archive=postgresql://quorvex@db.example/mission", "--listen=[::]:8080",
          f"--token-file={token_file}", "--limits=/srv/limits.ini"]),
        ("values a shell would split, expand or run", hostile,
         ["serve", f"--archive={hostile['QUORVEX_ARCHIVE']}",
          f"--listen={hostile['QUORVEX_LISTEN']}",
          f"--token-file={hostile['QUORVEX_TOKEN_FILE']}", "--limits=--help"]),
    ]
    for name, settings, expected in cases:
        status, ran, _ = run(settings)
        check(status == 0 and ran["argv"] == expected,
              f"{name}: quorvex-cli got {ran and ran['argv']} (status {status}), not {expected}")
        check(not ran or not any(secret in a for a in ran["argv"]),
              f"{name}: the token left its file: {ran}")
    check(not (work / "made").exists(), "a value of the settings was run")

    for name, settings in (("no setting", {}),
                           ("an empty archive", {"QUORVEX_ARCHIVE": "",
                                                 "QUORVEX_LISTEN": "127.0.0.1:8080"})):
        status, ran, error = run(settings)
        check(status == 2 and ran is None and "QUORVEX_ARCHIVE" in error
              and "serve.env" in error,
              f"{name}: the wrapper ends with {status}, says {error!r}")
    status, _, _ = run({"QUORVEX_ARCHIVE": "/srv/mission.db"}, "/srv/other.db")
    check(status == 2, f"the wrapper given an argument ends with {status}")

    example = example_settings(root / SERVE_EXAMPLE)
    check(set(example) == set(SERVE_SETTINGS),
          f"the example environment file sets {sorted(example)}")
    status, ran, error = run(example)
    if check(status == 0, f"the example's settings end the wrapper with {status}: {error}"):
        check(ran["argv"][:2] == ["serve", f"--archive={example.get('QUORVEX_ARCHIVE')}"],
              f"the example's archive gives {ran['argv']}")
        for setting, option in SERVE_OPTIONS.items():
            value = example.get(setting)
            check(f"{option}={value}" in ran["argv"], f"{setting}={value} gives {ran['argv']}")
    help_text = subprocess.run([str(build / "bin" / "quorvex-cli"), "serve", "--help"],
                               capture_output=True, text=True).stdout
    for option in ["--archive", *SERVE_OPTIONS.values()]:
        check(re.search(rf"(^|[ ,]){option}\b", help_text, re.M),
              f"serve --help lists no {option}")
    unit = (root / SERVE_UNIT).read_text()
    for setting in SERVE_SETTINGS:
        check(setting in wrapper_text and f"#   {setting}=" in unit,
              f"{setting} is not read by the wrapper or not told in the unit")


def test_systemd(root, prefix, folder, analyze, installed_units, wrapper):
    """Verifies the units together, the one with ExecStart starting the
    installed wrapper, looked for in the DESTDIR."""
    units = folder / "units"
    units.mkdir()
    texts = {}
    start = f"ExecStart={prefix}/libexec/quorvex/{pathlib.Path(wrapper).name}"
    for installed in installed_units:
        text = (root / installed).read_text()
        texts[pathlib.Path(installed).name] = text
        if installed.endswith(".service"):
            check(text.count(start) == 1, f"{installed} does not start {start}")
            text = text.replace(start, f"ExecStart={root / wrapper}")
        (units / pathlib.Path(installed).name).write_text(text)
    home = folder / "home"
    runtime = folder / "runtime"
    for made in (home, runtime):
        made.mkdir(mode=0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime),
           "XDG_CONFIG_HOME": str(home / ".config"), "LC_ALL": "C",
           "MANPATH": str(root / "usr/share/man")}
    result = subprocess.run([analyze, "--user", "verify", *(str(units / n) for n in texts)],
                            capture_output=True, text=True, env=env)
    check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
          f"systemd-analyze --user verify: {result.stdout}{result.stderr}")

    # Every unit they name can be reached by a user's service manager.
    paths = subprocess.run([analyze, "--user", "unit-paths"], capture_output=True, text=True,
                           env=env).stdout.split()
    check(paths, "systemd-analyze --user unit-paths names no folder")
    named = []
    for name, text in texts.items():
        settings = {}
        for line in text.splitlines():
            key, _, value = line.partition("=")
            settings.setdefault(key, []).append(value)
            if key in ("After", "Before", "Wants", "Requires", "Requisite", "BindsTo", "PartOf",
                       "WantedBy", "RequiredBy"):
                named += value.split()
        # A timer starts the service of its own name (or its Unit=), which
        # must be installed beside it: systemd-analyze does not look.
        if name.endswith(".timer"):
            started = settings.get("Unit", [name.removesuffix(".timer") + ".service"])[-1]
            check(started.replace("%i", "") in texts,
                  f"{name} starts {started}, which is not installed beside it")
    check(named, "the units name no other unit (not even the one that starts them)")
    for other in named:
        check(any((pathlib.Path(p) / other).exists() for p in paths),
              f"the units name {other}, which a user's service manager does not have")


MODES = {
    "wrapper": lambda root, prefix, folder, build, analyze: test_wrapper(root, prefix, folder),
    "systemd": lambda root, prefix, folder, build, analyze: test_systemd(
        root, prefix, folder, analyze, [UNIT], WRAPPER),
    "sync-wrapper": lambda root, prefix, folder, build, analyze: test_sync_wrapper(
        root, prefix, folder, build),
    "sync-systemd": lambda root, prefix, folder, build, analyze: test_systemd(
        root, prefix, folder, analyze, [SYNC_UNIT, SYNC_TIMER], SYNC_WRAPPER),
    "serve-wrapper": lambda root, prefix, folder, build, analyze: test_serve_wrapper(
        root, prefix, folder, build),
    "serve-systemd": lambda root, prefix, folder, build, analyze: test_systemd(
        root, prefix, folder, analyze, [SERVE_UNIT], SERVE_WRAPPER),
}


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in MODES:
        sys.exit(__doc__)
    mode, build, cmake, prefix = sys.argv[1:5]
    prefix = prefix.rstrip("/")
    analyze = None
    if mode.endswith("systemd"):
        analyze = sys.argv[5] if len(sys.argv) > 5 else ""
        if not analyze or analyze.endswith("NOTFOUND") or not os.access(analyze, os.X_OK):
            print("skipped: systemd-analyze is not installed, so the units cannot be verified")
            return SKIPPED
    with tempfile.TemporaryDirectory(prefix="quorvex-unit-") as temporary:
        folder = pathlib.Path(temporary)
        root = folder / "root"
        install(pathlib.Path(build), cmake, root)
        MODES[mode](root, prefix, folder, pathlib.Path(build), analyze)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
