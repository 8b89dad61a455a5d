#!/usr/bin/env python3
"""The recording unit of quorvex-cli as installed (cmake --install of the
component "cli" into a temporary DESTDIR under /usr):

    unit_test.py wrapper BUILD_FOLDER CMAKE PREFIX
    unit_test.py systemd BUILD_FOLDER CMAKE PREFIX SYSTEMD_ANALYZE

wrapper: the unit's wrapper, run with a stand-in for quorvex-cli, hands the
settings of the environment file to `follow` as they are, one argument
each, an option only for a variable that is set and not empty, and the
example environment file's settings all reach it.

systemd: `systemd-analyze --user verify` passes the unit (its program
looked for in the DESTDIR, its manual page among the installed ones), and
every unit it names is one a user's service manager has. Skipped (77)
where systemd-analyze is not installed.

PREFIX is the one the build was configured with, which the unit and the
wrapper name. Exits 1, naming every failed check.
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SKIPPED = 77
UNIT = "usr/lib/systemd/user/quorvex-follow@.service"
WRAPPER = "usr/libexec/quorvex/quorvex-follow"
EXAMPLE = "usr/share/doc/quorvex-cli/examples/follow.env"
SETTINGS = ["QUORVEX_ARCHIVE", "QUORVEX_STATION", "QUORVEX_PUSH"]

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


# Stands in for quorvex-cli: prints the arguments it was given and the token
# it would send.
FAKE = """import json, os, sys
print(json.dumps({"argv": sys.argv[1:], "token": os.environ.get("QUORVEX_PUSH_TOKEN")}))
"""


def test_wrapper(root, prefix, folder):
    wrapper_text = (root / WRAPPER).read_text()
    fake = folder / "fake-quorvex-cli.py"
    fake.write_text(FAKE)
    # The wrapper starts the installed quorvex-cli; this copy starts the
    # stand-in instead.
    program = f"exec {prefix}/bin/quorvex-cli "
    check(wrapper_text.count(program) == 1, f"the wrapper does not run {prefix}/bin/quorvex-cli")
    wrapper = folder / "quorvex-follow"
    wrapper.write_text(wrapper_text.replace(program, f"exec {sys.executable} {fake} "))
    wrapper.chmod(0o755)
    work = folder / "work"
    work.mkdir()

    def follow(settings, *arguments):
        result = subprocess.run([str(wrapper), *arguments], capture_output=True, text=True,
                                cwd=work, env={"PATH": "/usr/bin:/bin", **settings})
        return result.returncode, (json.loads(result.stdout) if result.returncode == 0 else None)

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
    example = {}
    for line in (root / EXAMPLE).read_text().splitlines():
        setting = re.match(r"^#(QUORVEX_\w+)=(.*)$", line)
        if setting:
            example[setting.group(1)] = setting.group(2) or "TOKEN"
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


def test_systemd(root, prefix, folder, analyze):
    # The unit as installed, its program looked for in the DESTDIR.
    unit_text = (root / UNIT).read_text()
    start = f"ExecStart={prefix}/libexec/quorvex/quorvex-follow "
    check(unit_text.count(start) == 1, f"the unit does not start {start}")
    units = folder / "units"
    units.mkdir()
    unit = units / "quorvex-follow@.service"
    unit.write_text(unit_text.replace(start, f"ExecStart={root / WRAPPER} "))
    home = folder / "home"
    runtime = folder / "runtime"
    for made in (home, runtime):
        made.mkdir(mode=0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime),
           "XDG_CONFIG_HOME": str(home / ".config"), "LC_ALL": "C",
           "MANPATH": str(root / "usr/share/man")}
    result = subprocess.run([analyze, "--user", "verify", str(unit)], capture_output=True,
                            text=True, env=env)
    check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
          f"systemd-analyze --user verify: {result.stdout}{result.stderr}")

    # Every unit it names can be reached by a user's service manager.
    paths = subprocess.run([analyze, "--user", "unit-paths"], capture_output=True, text=True,
                           env=env).stdout.split()
    check(paths, "systemd-analyze --user unit-paths names no folder")
    named = []
    for line in unit_text.splitlines():
        key, _, value = line.partition("=")
        if key in ("After", "Before", "Wants", "Requires", "Requisite", "BindsTo", "PartOf",
                   "WantedBy", "RequiredBy"):
            named += value.split()
    check(named, "the unit names no other unit (not even the one that starts it)")
    for other in named:
        check(any((pathlib.Path(p) / other).exists() for p in paths),
              f"the unit names {other}, which a user's service manager does not have")


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in ("wrapper", "systemd"):
        sys.exit(__doc__)
    mode, build, cmake, prefix = sys.argv[1:5]
    prefix = prefix.rstrip("/")
    if mode == "systemd":
        analyze = sys.argv[5] if len(sys.argv) > 5 else ""
        if not analyze or analyze.endswith("NOTFOUND") or not os.access(analyze, os.X_OK):
            print("skipped: systemd-analyze is not installed, so the unit cannot be verified")
            return SKIPPED
    with tempfile.TemporaryDirectory(prefix="quorvex-unit-") as temporary:
        folder = pathlib.Path(temporary)
        root = folder / "root"
        install(pathlib.Path(build), cmake, root)
        if mode == "wrapper":
            test_wrapper(root, prefix, folder)
        else:
            test_systemd(root, prefix, folder, analyze)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
