#!/usr/bin/env python3
"""A frame's way through the station network to a team's browser: a fake TNC
on loopback sends telemetry frames, `quorvex-cli follow --archive` stores them
in a throw-away PostgreSQL cluster, `quorvex-cli serve` serves that archive,
and the page in headless Chromium shows each frame's packet counter. Each of
20 frames must show within 1 s of leaving the TNC; the figures are printed.

    end_to_end_test.py     (QUORVEX_BUILD_DIR: the build folder)

The cluster is made with the build's quorvex-test-postgres (initdb, a Unix
socket only, as the C++ tests make theirs). Skipped (77) while quorvex-cli
has no serve command or where PostgreSQL is not installed.
"""
import glob
import json
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.by import By

from web_support import (BUILD, SAMPLES, SKIPPED, Server, TempFolder, browser, run_cli,
                         skip_without_server, wait_until)

FEND = b"\xc0"
FRAMES = 20
POSTGRES_TOOL = BUILD / "bin/quorvex-test-postgres"


def telemetry_frames(log):
    """The KISS frames of the log's telemetry records, as they are in the file (escaped)."""
    frames = [f for f in log.read_bytes().split(FEND) if f and f[0] == 0 and b"QVX1" in f]
    return [FEND + frame + FEND for frame in frames]


class FakeTnc:
    """A KISS TCP server on a loopback port of the kernel's choice; one client."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.client = None
        self.accepted = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        self.client, _ = self.listener.accept()
        self.accepted.set()

    def send(self, frame):
        self.client.sendall(frame)

    def close(self):
        if self.client:
            self.client.close()
        self.listener.close()


class PostgresCluster:
    def __init__(self):
        # A new name the tool makes itself, owned by the server's user.
        self.folder = tempfile.mktemp(prefix="quorvex-web-e2e-")
        subprocess.run([str(POSTGRES_TOOL), "start", self.folder], check=True, timeout=120)
        self.uri = (f"postgresql://quorvex:Hunter2-sEcReT@/postgres?host={self.folder}"
                    f"&port=5432")

    def stop(self):
        subprocess.run([str(POSTGRES_TOOL), "stop", self.folder], timeout=120)


class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.folder = TempFolder()
        self.processes = []
        self.cluster = PostgresCluster()
        self.addCleanup(self.cluster.stop)
        self.addCleanup(self.folder.cleanup)

    def start(self, arguments):
        process = subprocess.Popen([str(a) for a in arguments], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stderr.close()

    def test_eachFrameFromTheTncShowsInTheBrowserWithinOneSecond(self):
        log = SAMPLES / "pass-2017-07-11.kss"
        frames = telemetry_frames(log)
        counters = [json.loads(line)["values"][0]
                    for line in run_cli("json", log).stdout.decode().splitlines()]
        self.assertEqual(len(frames), len(counters))

        tnc = FakeTnc()
        self.addCleanup(tnc.close)
        follow = self.start([BUILD / "bin/quorvex-cli", "follow", "--archive", self.cluster.uri,
                             "--record", self.folder.path / "station.kss", "--station", "Station E2E",
                             "--retry", "0.1", f"127.0.0.1:{tnc.port}"])
        self.assertTrue(tnc.accepted.wait(30), "follow did not connect to the TNC")
        # The first frame makes the archive's tables before the server opens it.
        tnc.send(frames[0])
        wait_until(lambda: run_cli("json", "--archive", self.cluster.uri).stdout.count(b"\n") == 1
                   or follow.poll() is not None, 30, step=0.1, message="the first frame archived")
        self.assertIsNone(follow.poll(), "follow ended")

        server = Server(self.cluster.uri).start()
        self.addCleanup(server.stop)
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get(server.url + "#now")
        wait_until(lambda: driver.find_element(By.ID, "value-0").text == str(counters[0]), 10,
                   message="the first frame's counter")
        # The page notes each counter it shows with the time it showed it.
        driver.execute_script("""window.quorvexShown = [];
            const cell = document.getElementById('value-0');
            new MutationObserver(() => window.quorvexShown.push([cell.textContent, Date.now()]))
              .observe(cell, {childList: true, characterData: true, subtree: true});""")

        delays = []
        for frame, counter in zip(frames[1:FRAMES + 1], counters[1:FRAMES + 1]):
            sent = time.time()
            tnc.send(frame)
            shown = wait_until(lambda: next((at for text, at in driver.execute_script(
                "return window.quorvexShown") if text == str(counter)), None), 10, step=0.01,
                message=f"packet counter {counter}")
            delays.append(shown / 1000 - sent)
        figures = ", ".join(f"{d * 1000:.0f}" for d in delays)
        print(f"TNC to browser, {len(delays)} frames, ms: {figures}; median "
              f"{statistics.median(delays) * 1000:.0f}, most {max(delays) * 1000:.0f}",
              file=sys.stderr)
        self.assertEqual(len(delays), FRAMES)
        self.assertLess(max(delays), 1.0)


if __name__ == "__main__":
    skip_without_server()
    if not POSTGRES_TOOL.exists() or not glob.glob("/usr/lib/postgresql/*/bin/initdb"):
        print("skipped: PostgreSQL or quorvex-test-postgres is missing", flush=True)
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
