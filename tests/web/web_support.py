"""What the browser tests of the web view share: the server under test (the
program's `quorvex-cli serve`, or the stand-in server with
QUORVEX_WEB_SERVER=stand-in), archives made by `quorvex-cli archive import`,
a headless Chromium driven by selenium, and bounded waits.

The build folder comes from QUORVEX_BUILD_DIR (default: build/ in the
source tree). Exit status 77 tells ctest a test was skipped.
"""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

SKIPPED = 77
ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QUORVEX_BUILD_DIR", ROOT / "build"))
CLI = BUILD / "bin/quorvex-cli"
SAMPLES = ROOT / "samples"
STAND_IN = pathlib.Path(__file__).resolve().with_name("stand_in_server.py")


def server_command():
    """The command before --archive … that starts the server under test."""
    if os.environ.get("QUORVEX_WEB_SERVER") == "stand-in":
        return [sys.executable, str(STAND_IN), "--quorvex-cli", str(CLI)]
    return [str(CLI), "serve"]


def skip_without_server():
    """Exits 77 while the program has no `serve` command to test."""
    if not CLI.exists():
        print(f"skipped: {CLI} is not built", flush=True)
        sys.exit(SKIPPED)
    if os.environ.get("QUORVEX_WEB_SERVER") == "stand-in":
        return
    listed = subprocess.run([str(CLI), "--help"], capture_output=True, text=True, timeout=30).stdout
    if not re.search(r"^\s+serve\s", listed, re.MULTILINE):
        print("skipped: quorvex-cli has no serve command yet "
              "(QUORVEX_WEB_SERVER=stand-in runs these tests against the stand-in server)",
              flush=True)
        sys.exit(SKIPPED)


def wait_until(condition, timeout, step=0.02, message="condition"):
    """Polls `condition` until it is true (its value is returned) or `timeout` seconds pass."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {message}")
        time.sleep(step)


def run_cli(*arguments, **options):
    return subprocess.run([str(CLI), *map(str, arguments)], capture_output=True, check=True,
                          timeout=120, **options)


def import_log(archive, log, station):
    run_cli("archive", "import", "--station", station, archive, log)


class Server:
    """The server under test, listening where it is told; its URL is read
    from the first line it prints."""

    def __init__(self, archive, listen="127.0.0.1:0", token_file=None, limits=None):
        self.arguments = ["--archive", str(archive), "--listen", listen]
        if token_file:
            self.arguments += ["--token-file", str(token_file)]
        if limits:
            self.arguments += ["--limits", str(limits)]
        self.process = None
        self.url = None

    def start(self, listen=None):
        arguments = list(self.arguments)
        if listen:
            arguments[arguments.index("--listen") + 1] = listen
        self.process = subprocess.Popen(server_command() + arguments, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        first = []
        reader = threading.Thread(target=lambda: first.append(self.process.stdout.readline()))
        reader.start()
        reader.join(30)
        line = first[0] if first else ""
        match = re.match(r"Serving .* at (http://\S+/)\s*$", line)
        if not match:
            self.stop()
            self.process.stdout.close()
            with self.process.stderr:
                raise AssertionError(f"the server printed {line!r}; stderr: {self.process.stderr.read()}")
        self.url = match.group(1)
        # Drained so that a chatty server never blocks on a full pipe.
        for stream in (self.process.stdout, self.process.stderr):
            threading.Thread(target=lambda s=stream: (s.read(), s.close()), daemon=True).start()
        return self

    @property
    def port(self):
        return int(re.search(r":(\d+)/$", self.url).group(1))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the server did not end within 10 s of SIGTERM")

    def get(self, path, token=None):
        """(status, headers, body bytes) of a plain GET."""
        request = urllib.request.Request(self.url + path.lstrip("/"))
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()


def browser(downloads=None):
    """A headless Chromium of its own (own profile, own download folder)."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--window-size=1280,1000", "--disable-gpu"):
        options.add_argument(argument)
    if downloads:
        options.add_experimental_option("prefs", {
            "download.default_directory": str(downloads), "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    if downloads:
        driver.execute_cdp_cmd("Page.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


class TempFolder:
    def __init__(self):
        self.path = pathlib.Path(tempfile.mkdtemp(prefix="quorvex-web-test-"))

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)
