#!/usr/bin/env python3
"""The web view in a real browser (headless Chromium through selenium),
served by `quorvex-cli serve` from an SQLite archive made by `quorvex-cli
archive import` of the samples; QUORVEX_WEB_SERVER=stand-in serves it with
tests/web/stand_in_server.py instead.

    web_test.py [unittest options]     (QUORVEX_BUILD_DIR: the build folder)

Skipped (77) while quorvex-cli has no serve command.
"""
import datetime
import json
import sys
import time
import unittest

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from web_support import (SAMPLES, Server, TempFolder, browser, import_log, run_cli,
                         skip_without_server, wait_until)

HOSTILE = "<img src=x onerror=alert(1)>"
# A second station whose name would set a flag if it ever ran as markup.
HOSTILE_FLAG = "<img src=x onerror=window.quorvexPwned=1><script>window.quorvexPwned=2</script>"
# The newest record of every sample crosses the packet counter's red and the
# TX current's yellow limit; Battery Volt ends its passes on a threshold,
# which is still within it; the plot shows the bands.
LIMITS = {0: (None, None, None, 50), 6: (6.6, 7.0, 7.9, 8.5), 13: (None, None, 1000, 2000),
          32: (-120, -117, -100, -98)}
LIMIT_LINES = ("\ufeffPacket Counter = - - - 50\r\nBattery Volt = 6.6 7.0 7.9 8.5\r\n"
               "tx current = - - 1000 2000\r\nRX RSSI = -120 -117 -100 -98\r\n")
COLOURS = {"ok": None, "yellow": "rgb(255, 204, 0)", "red": "rgb(255, 96, 96)"}
TRACE = (31, 119, 180)
FIRST_PASS = ("2017-07-11 12:00:00", "2017-07-11 13:00:00")


def expected_state(index, value):
    """The limit state of a value, worked out here from the test's own table."""
    if index not in LIMITS:
        return "ok"
    red_low, yellow_low, yellow_high, red_high = LIMITS[index]
    if red_low is not None and value < red_low or red_high is not None and value > red_high:
        return "red"
    if yellow_low is not None and value < yellow_low or \
            yellow_high is not None and value > yellow_high:
        return "yellow"
    return "ok"


def coloured(patch, colour, least_alpha):
    """Whether a pixel of the RGBA patch is near `colour` and at least that opaque."""
    return any(sum(abs(patch[i + c] - colour[c]) for c in range(3)) < 90
               and patch[i + 3] >= least_alpha for i in range(0, len(patch), 4))


def time_ms(text):
    """Milliseconds since 1970 of "2017-07-11 12:37:26.442 UTC"."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f UTC")
    return round(moment.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000)


def archive_records(archive, *range_arguments):
    output = run_cli("json", "--archive", archive, *range_arguments).stdout.decode()
    return [json.loads(line) for line in output.splitlines()]


def downloaded(folder, timeout=10):
    """The bytes of the one file that finishes downloading into `folder`."""
    def finished():
        # Chromium writes into "….crdownload" or a hidden file, then renames.
        names = list(folder.iterdir())
        done = [f for f in names if not f.name.endswith(".crdownload") and not f.name.startswith(".")]
        return done[0] if done and len(done) == len(names) else None
    path = wait_until(finished, timeout, message=f"a download in {folder}")
    data = path.read_bytes()
    path.unlink()
    return data


class WebViewTest(unittest.TestCase):
    """One archive, one server and one browser for the page's cases."""

    @classmethod
    def setUpClass(cls):
        cls.folder = TempFolder()
        cls.addClassCleanup(cls.folder.cleanup)  # also when the set-up fails
        cls.archive = cls.folder.path / "mission.sqlite"
        import_log(cls.archive, SAMPLES / "pass-2017-07-11.kss", HOSTILE)
        import_log(cls.archive, SAMPLES / "set/pass-c.kss", HOSTILE_FLAG)
        limits = cls.folder.path / "limits.ini"
        limits.write_text(LIMIT_LINES, encoding="utf-8")
        cls.downloads = cls.folder.path / "downloads"
        cls.downloads.mkdir()
        cls.server = Server(cls.archive, limits=limits).start()
        cls.addClassCleanup(cls.server.stop)
        cls.driver = browser(cls.downloads)
        cls.addClassCleanup(cls.driver.quit)

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def open(self, view):
        self.driver.get("about:blank")  # a new load, also where only the hash would change
        self.driver.get(self.server.url + "#" + view)
        wait_until(lambda: self.js("return document.getElementById('value-0') !== null"), 10,
                   message="the page to load its parameters")

    def shown_time(self):
        return self.driver.find_element(By.ID, "now-time").text

    def test_nowShowsTheNewestRecordsValuesWithTheirLimitColours(self):
        self.open("now")
        newest = archive_records(self.archive)[-1]
        wait_until(lambda: self.shown_time() == newest["rxTime"], 10, message="the newest record")
        cells = self.js("""return [...document.querySelectorAll('[id^="value-"]')].map(c => [
            c.id, c.textContent, getComputedStyle(c).backgroundColor, getComputedStyle(c).color])""")
        self.assertEqual(len(cells), 41)
        cells = {cell[0]: cell[1:] for cell in cells}
        states = set()
        plain = cells["value-1"][1]
        for index, value in enumerate(newest["values"]):
            text, background, _ = cells[f"value-{index}"]
            self.assertAlmostEqual(float(text), value, places=1, msg=f"value-{index}")
            state = expected_state(index, value)
            states.add(state)
            if COLOURS[state]:
                self.assertEqual(background, COLOURS[state], f"value-{index} ({value})")
            else:
                self.assertEqual(background, plain, f"value-{index} ({value})")
        self.assertEqual(states, {"ok", "yellow", "red"})
        self.assertEqual(self.driver.find_element(By.ID, "now-stations").text,
                         ", ".join(newest["stations"]))
        self.assertRegex(self.driver.find_element(By.ID, "now-age").text, r"^[\d,]+ (s|min|h|d) ago$")

    def test_textsKeepTheirContrastInLightAndDarkSchemesAt150PerCent(self):
        # 150 %: a 1280-pixel screen at zoom 1.5 leaves 853 CSS pixels.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 853, "height": 667, "deviceScaleFactor": 1.5, "mobile": False})
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.setEmulatedMedia", {"features": []})
        for scheme in ("light", "dark"):
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            self.open("now")
            wait_until(lambda: self.shown_time() not in ("", "–"), 10, message="the record")
            self.js("document.getElementById('connection').hidden = false")
            worst = self.js("""
                const rgb = (text) => text.match(/[\\d.]+/g).map(Number);
                const light = (c) => {
                  const [r, g, b] = c.slice(0, 3).map((v) => v / 255)
                    .map((v) => v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
                  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
                };
                const background = (e) => {
                  for (; e; e = e.parentElement) {
                    const c = rgb(getComputedStyle(e).backgroundColor);
                    if (c.length < 4 || c[3] > 0) return c;
                  }
                  return [255, 255, 255];
                };
                let worst = [99, ''];
                for (const e of document.querySelectorAll(
                    '.value, .caption, .unit, .quiet, #now-time, nav a, h1, #connection, #archive-name')) {
                  const a = light(rgb(getComputedStyle(e).color)), b = light(background(e));
                  const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
                  if (ratio < worst[0]) worst = [ratio, (e.id || e.className) + ' ' + e.textContent];
                }
                return worst;""")
            self.assertGreaterEqual(worst[0], 4.5, f"{scheme}: {worst[1]}")
            self.assertLessEqual(self.js("return document.documentElement.scrollWidth"),
                                 self.js("return document.documentElement.clientWidth"), scheme)

    def test_aFrameImportedWhileThePageIsOpenAppearsWithinOneSecond(self):
        self.open("now")
        before = archive_records(self.archive)[-1]["rxTime"]
        wait_until(lambda: self.shown_time() == before, 10, message="the newest record")
        # The page notes when the time shown changes, so that the delay is
        # measured without the polling's own.
        self.js("""window.quorvexShownAt = null;
            new MutationObserver(() => { window.quorvexShownAt = window.quorvexShownAt || Date.now(); })
              .observe(document.getElementById('now-time'), {childList: true, characterData: true,
                                                              subtree: true});""")
        import_log(self.archive, SAMPLES / "gr-satellites-pass.kss", "Station B")
        imported = time.time()
        newest = archive_records(self.archive)[-1]
        self.assertNotEqual(newest["rxTime"], before)
        wait_until(lambda: self.shown_time() == newest["rxTime"], 10, message="the imported record")
        delay = self.js("return window.quorvexShownAt") / 1000 - imported
        print(f"imported frame shown {delay * 1000:.0f} ms after the import ended", file=sys.stderr)
        self.assertLess(delay, 1.0)
        self.assertEqual(self.driver.find_element(By.ID, "value-0").text, str(newest["values"][0]))

    def test_hostileStationNamesShowAsTextAndRunNothing(self):
        newest = archive_records(self.archive)[-1]
        for view, table, names in (("now", "now-stations", newest["stations"]),
                                   ("stations", "stations-table", [HOSTILE, HOSTILE_FLAG]),
                                   ("stations", "passes-table", [HOSTILE, HOSTILE_FLAG])):
            self.open(view)
            wait_until(lambda: all(name in self.driver.find_element(By.ID, table).text
                                   for name in names), 10, message=f"the stations in {table}")
            self.assertEqual(self.js("return document.querySelectorAll('img, main script').length"), 0)
            self.assertIsNone(self.js("return window.quorvexPwned === undefined ? null : 1"))
            with self.assertRaises(NoAlertPresentException):
                self.driver.switch_to.alert.text

    def choose_range(self, start, end):
        select = self.driver.find_element(By.ID, "plot-range")
        select.find_element(By.CSS_SELECTOR, "option[value=typed]").click()
        for field, text in (("plot-from", start), ("plot-to", end)):
            self.driver.find_element(By.ID, field).clear()
            self.driver.find_element(By.ID, field).send_keys(text)
        self.driver.find_element(By.ID, "plot-show").click()

    def choose_plot(self, index):
        self.open("plots")
        self.choose_range(*FIRST_PASS)
        self.driver.find_element(By.ID, f"param-{index}").click()
        wait_until(lambda: self.js("const c = document.querySelector('#plot-area .chart');"
                                   "return c && c.quorvexGraph ? true : false"), 10,
                   message="the plot")

    def plot_requests(self):
        return self.js("return performance.getEntriesByType('resource')"
                       ".map(e => e.name).filter(n => n.includes('/api/plot'))")

    def patches(self, points):
        """The canvas pixels (RGBA, 5 x 5) around each (time ms, value) of the
        first plot, and how many of its pixels are painted at all."""
        return self.js("""
            const g = document.querySelector('#plot-area .chart').quorvexGraph;
            const canvas = g.hidden_, ratio = canvas.width / canvas.clientWidth;
            const context = canvas.getContext('2d');
            const patches = arguments[0].map(([t, v]) => {
              const [x, y] = g.toDomCoords(t, v);
              return Array.from(context.getImageData(Math.round(x * ratio) - 2,
                                                     Math.round(y * ratio) - 2, 5, 5).data);
            });
            const whole = context.getImageData(0, 0, canvas.width, canvas.height).data;
            let painted = 0;
            for (let i = 3; i < whole.length; i += 4) if (whole[i] > 0) ++painted;
            return [patches, painted];""", points)

    def test_thePlotDrawsAKnownValueAtItsPlaceAndAZoomAsksTheServerAgain(self):
        self.choose_plot(32)
        # A record on the rising RX RSSI of the first pass: the trace passes
        # through its point, not a third of the plot's height away from it,
        # and the yellow band lies between the low thresholds.
        records = archive_records(self.archive, "--from", FIRST_PASS[0], "--to", FIRST_PASS[1])
        record = records[15]
        value = record["values"][32]
        bottom, top = self.js("return document.querySelector('#plot-area .chart').quorvexGraph"
                              ".yAxisRange()")
        away = value + (1 if value - bottom < top - value else -1) * (top - bottom) / 3
        red_low, yellow_low = LIMITS[32][:2]
        at = time_ms(record["rxTime"])
        (point, off, band), painted = self.patches(
            [[at, value], [at, away], [at, (red_low + yellow_low) / 2]])
        self.assertGreater(painted, 500, "the canvas is blank")
        self.assertTrue(coloured(point, TRACE, 150), f"no trace at {record['rxTime']}, {value} dBm")
        self.assertFalse(coloured(off, TRACE, 150), "the trace is where no value is")
        self.assertTrue(coloured(band, (255, 200, 0), 30), "no yellow band")

        asked = len(self.plot_requests())
        before = self.js("const r = document.querySelector('#plot-area .chart').quorvexGraph"
                         ".xAxisRange(); return r[1] - r[0]")
        canvas = self.js("return document.querySelector('#plot-area .chart').quorvexGraph.canvas_")
        width = canvas.size["width"]
        ActionChains(self.driver).move_to_element_with_offset(canvas, int(-0.2 * width), 0) \
            .click_and_hold().move_by_offset(int(0.3 * width), 0).release().perform()
        wait_until(lambda: any("fromMs=" in request and "toMs=" in request
                               for request in self.plot_requests()[asked:]),
                   10, message="a plot request for the zoomed range")
        wait_until(lambda: self.js("const c = document.querySelector('#plot-area .chart');"
                                   "if (!c || !c.quorvexGraph) return 0;"
                                   "const r = c.quorvexGraph.xAxisRange(); return r[1] - r[0]")
                   < 0.5 * before, 10, message="the zoomed plot")
        self.driver.find_element(By.ID, "plot-reset").click()
        wait_until(lambda: self.js("const c = document.querySelector('#plot-area .chart');"
                                   "if (!c || !c.quorvexGraph) return 0;"
                                   "const r = c.quorvexGraph.xAxisRange(); return r[1] - r[0]")
                   >= before, 10, message="the whole range again")

    def test_theNightBetweenTwoPassesStaysAGap(self):
        self.open("plots")
        self.choose_range("2017-07-11 12:00:00", "2017-07-12 23:00:00")
        self.driver.find_element(By.ID, "param-0").click()
        wait_until(lambda: self.js("const c = document.querySelector('#plot-area .chart');"
                                   "return c && c.quorvexGraph ? true : false"), 10,
                   message="the plot")
        # The packet counter ends the first pass at 160 and begins the next
        # one a day later above 4,000: joined, the line would cross the night.
        records = archive_records(self.archive, "--from", "2017-07-11 12:00:00",
                                  "--to", "2017-07-12 23:00:00")
        last = next(r for r in reversed(records) if r["rxTime"] < "2017-07-12")
        following = records[records.index(last) + 1]
        middle = (time_ms(last["rxTime"]) + time_ms(following["rxTime"])) / 2
        (end, night), _ = self.patches([[time_ms(last["rxTime"]), last["values"][0]],
                                        [middle, (last["values"][0] + following["values"][0]) / 2]])
        self.assertTrue(coloured(end, TRACE, 150), "the first pass's last point is not drawn")
        self.assertFalse(coloured(night, TRACE, 150), "a line crosses the night between passes")

    def test_theJsonLinesDownloadOfATypedRangeEqualsJsonArchive(self):
        self.choose_plot(6)
        self.choose_range("tomorrow-ish", "")
        wait_until(lambda: self.driver.find_element(By.ID, "plot-message").text, 10,
                   message="the server's words on a time that is no time")
        start, end = "2017-07-11 12:36:00", "2017-07-11 12:40:00"
        self.choose_range(start, end)
        wait_until(lambda: not self.driver.find_element(By.ID, "plot-message").text, 10,
                   message="the message to go")
        self.driver.find_element(By.ID, "download-jsonl").click()
        data = downloaded(self.downloads)
        expected = run_cli("json", "--archive", self.archive, "--from", start, "--to", end).stdout
        self.assertEqual(data, expected)
        whole = run_cli("json", "--archive", self.archive).stdout
        self.assertTrue(0 < expected.count(b"\n") < whole.count(b"\n"))

    def test_theBannerShowsWhileTheServerIsDownAndGoesWhenItIsBack(self):
        self.open("now")
        banner = self.driver.find_element(By.ID, "connection")
        wait_until(lambda: self.shown_time() not in ("", "–"), 10, message="the record")
        self.assertFalse(banner.is_displayed())
        port = self.server.port
        self.server.stop()
        wait_until(banner.is_displayed, 5, message="the banner")
        self.assertIn("Connection to the server lost", banner.text)
        self.server.start(listen=f"127.0.0.1:{port}")
        wait_until(lambda: not banner.is_displayed(), 5, message="the banner to go")
        newest = archive_records(self.archive)[-1]
        wait_until(lambda: self.shown_time() == newest["rxTime"], 5, message="the record again")


class TokenTest(unittest.TestCase):
    """A server listening beyond loopback: the API needs the token, the page asks for it once."""

    TOKEN = "s3cret-Token_for-the-team"

    @classmethod
    def setUpClass(cls):
        cls.folder = TempFolder()
        cls.addClassCleanup(cls.folder.cleanup)  # also when the set-up fails
        cls.archive = cls.folder.path / "mission.sqlite"
        import_log(cls.archive, SAMPLES / "gr-satellites-pass.kss", "Station A")
        token_file = cls.folder.path / "token"
        token_file.write_text(cls.TOKEN + "\n")
        token_file.chmod(0o600)
        cls.downloads = cls.folder.path / "downloads"
        cls.downloads.mkdir()
        cls.server = Server(cls.archive, listen="0.0.0.0:0", token_file=token_file).start()
        cls.addClassCleanup(cls.server.stop)
        cls.url = f"http://127.0.0.1:{cls.server.port}/"
        cls.server.url = cls.url
        cls.driver = browser(cls.downloads)
        cls.addClassCleanup(cls.driver.quit)

    def test_theApiAnswers401WithoutTheTokenAndThePageAsksForItOnce(self):
        status, headers, body = self.server.get("/api/now")
        self.assertEqual(status, 401)
        self.assertEqual(headers["WWW-Authenticate"], "Bearer")
        self.assertEqual(self.server.get("/api/now", token="wrong" + self.TOKEN)[0], 401)
        self.assertEqual(self.server.get("/api/now", token=self.TOKEN)[0], 200)
        self.assertEqual(self.server.get("/")[0], 200)

        driver = self.driver
        driver.get(self.url)
        field = wait_until(lambda: driver.find_element(By.ID, "token").is_displayed()
                           and driver.find_element(By.ID, "token"), 10, message="the token field")
        self.assertEqual(field.get_attribute("type"), "password")
        field.send_keys(self.TOKEN)
        driver.find_element(By.CSS_SELECTOR, "#token-form button").click()
        newest = archive_records(self.archive)[-1]
        wait_until(lambda: driver.find_element(By.ID, "now-time").text == newest["rxTime"], 10,
                   message="the record after the token")
        self.assertNotIn(self.TOKEN, driver.current_url)
        # Kept: a new load of the page does not ask again.
        driver.get(self.url + "#stations")
        wait_until(lambda: "Station A" in driver.find_element(By.ID, "stations-table").text, 10,
                   message="the stations with the kept token")
        self.assertFalse(driver.find_element(By.ID, "token-form").is_displayed())
        # A download cannot carry the token in a link; the page fetches it.
        driver.find_element(By.ID, "download-csv").click()
        self.assertEqual(downloaded(self.downloads), run_cli("csv", "--archive", self.archive).stdout)


if __name__ == "__main__":
    skip_without_server()
    unittest.main(verbosity=2)
