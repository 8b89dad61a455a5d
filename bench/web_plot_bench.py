#!/usr/bin/env python3
"""The web view's plot in headless Chromium: the time from choosing the
parameters to the first picture (the server's answer and dygraphs' drawing),
and the draw time of dygraphs alone for the largest answer the server gives.

    web_plot_bench.py --archive ARCHIVE [--parameters 6,32] [--runs 5] [--width 1920]
    web_plot_bench.py --draw-only [--runs 5] [--width 1920]

The page is served by `quorvex-cli serve` of the build in QUORVEX_BUILD_DIR
(default build/), or by the tests' stand-in with QUORVEX_WEB_SERVER=stand-in
(only for small archives). --draw-only serves a small archive and draws
4 points per device pixel column (4 x 4096 = 16,384 points, the most an
answer holds) with dygraphs in one chart and in eight. Each run loads the
page anew; the first run after the server's start is shown on its own (the
server may still be making its summaries), the others as a median and range.
"""
import argparse
import pathlib
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests/web"))
from web_support import SAMPLES, Server, TempFolder, browser, run_cli, wait_until  # noqa: E402

DRAW = """
const [points, charts, width] = arguments;
const box = document.createElement('div');
box.style.width = width + 'px';
document.body.append(box);
const rows = [];
for (let i = 0; i < points; ++i)
  rows.push([new Date(1.5e12 + i * 1000), i % 997 === 0 ? null : Math.sin(i / 300) + (i % 7) / 10]);
const start = performance.now();
for (let c = 0; c < charts; ++c) {
  const chart = document.createElement('div');
  box.append(chart);
  new Dygraph(chart, rows, {labels: ['Time', 'v'], labelsUTC: true, height: 220, drawGapEdgePoints: true});
}
const spent = performance.now() - start;
box.remove();
return spent;
"""


def figures(values):
    return (f"median {statistics.median(values):.0f} ms "
            f"({min(values):.0f}-{max(values):.0f}, {len(values)} runs)")


def peak_memory(pid):
    """VmHWM of the process, "" where /proc has none."""
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return ""
    return next((line.split(":", 1)[1].strip() for line in status.splitlines()
                 if line.startswith("VmHWM")), "")


def first_picture(driver, url, parameters):
    driver.get("about:blank")
    driver.get(url + "#plots")
    wait_until(lambda: driver.execute_script(
        f"return document.getElementById('param-{parameters[-1]}') !== null"), 60, message="the page")
    start = driver.execute_script("""
        const start = performance.now();
        for (const p of arguments[0]) document.getElementById('param-' + p).checked = true;
        document.getElementById('param-' + arguments[0][0]).dispatchEvent(new Event('change'));
        return start;""", parameters)
    drawn = wait_until(lambda: float(driver.execute_script(
        "return document.body.dataset.plotsDrawnAt || 0")) > start and float(
        driver.execute_script("return document.body.dataset.plotsDrawnAt")), 120, step=0.005,
        message="the first picture")
    answer = driver.execute_script(
        "const e = performance.getEntriesByType('resource').filter(e => e.name.includes('/api/plot'))"
        ".pop(); return [e.responseEnd, e.encodedBodySize, e.name];")
    points = driver.execute_script(
        "return [...document.querySelectorAll('#plot-area .chart')]"
        ".reduce((n, c) => n + c.quorvexGraph.numRows(), 0)")
    return drawn - start, answer[0] - start, drawn - answer[0], answer[1], points, answer[2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--archive")
    parser.add_argument("--draw-only", action="store_true")
    parser.add_argument("--parameters", default="6,32")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--width", type=int, default=1920)
    options = parser.parse_args()
    if not options.archive and not options.draw_only:
        parser.error("--archive or --draw-only")
    folder = TempFolder()
    archive = options.archive
    if options.draw_only:
        archive = folder.path / "small.sqlite"
        run_cli("archive", "import", archive, SAMPLES / "gr-satellites-pass.kss")
    server = Server(archive).start()
    driver = browser()
    driver.set_window_size(options.width, 1080)
    try:
        if options.draw_only:
            driver.get(server.url)
            wait_until(lambda: driver.execute_script("return typeof Dygraph === 'function'"), 30)
            for charts in (1, 8):
                spent = [driver.execute_script(DRAW, 16384, charts, options.width - 40)
                         for _ in range(options.runs)]
                print(f"dygraphs, {charts} chart(s) of 16,384 points: {figures(spent)}")
            return
        parameters = [int(p) for p in options.parameters.split(",")]
        runs = [first_picture(driver, server.url, parameters) for _ in range(options.runs)]
        print(f"request: {runs[-1][5]}")
        print(f"answer: {runs[-1][3]:,} bytes, {runs[-1][4]:,} points drawn")
        for number, run in enumerate(runs, 1):
            print(f"run {number}: first picture {run[0]:.0f} ms, the answer {run[1]:.0f} ms, "
                  f"the drawing {run[2]:.0f} ms")
        later = runs[1:] or runs
        print(f"first picture, runs after the first: {figures([r[0] for r in later])}")
        print(f"  of it the server's answer: {figures([r[1] for r in later])}")
        print(f"  and dygraphs' drawing: {figures([r[2] for r in later])}")
        print(f"server's peak resident memory: {peak_memory(server.process.pid)}")
    finally:
        driver.quit()
        server.stop()
        folder.cleanup()


if __name__ == "__main__":
    main()
