#!/usr/bin/env python3
"""A small stand-in for `quorvex-cli serve`, for working on the page and its
browser tests without the program's own server.

    stand_in_server.py --quorvex-cli PATH --archive ARCHIVE
                       [--listen ADDRESS:PORT] [--token-file FILE] [--limits FILE]

It takes the options of `quorvex-cli serve`, prints "Serving ARCHIVE at
http://ADDRESS:PORT/" first as the program does, serves web/ and answers the
JSON API of docs/web-api.md from what `quorvex-cli json --archive` gives (so it
reads the same archive the program would). It is slow on a large archive and
bounds nothing; it is no model for the program's server.
"""
import argparse
import calendar
import hmac
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ROOT = pathlib.Path(__file__).resolve().parents[2]
DYGRAPHS = pathlib.Path("/usr/share/javascript/dygraphs")
GAP_MS = 5 * 60 * 1000
DAY_MS = 86_400_000
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
PANEL = [[0, 1, 2], [3, 4, 5], [6, 7, 8], [9, 10, 11], [15, 16, 14], [17, 18, 19], [20, 21, 22],
         [23, 24, 25], [26, 27, 28], [29, 30, 31], [33, 34, 32], [36, 37, 35], [39, 40, 38],
         [-1, 12, 13]]
STATIC = {
    "/": (ROOT / "web/index.html", "text/html; charset=utf-8"),
    "/app.js": (ROOT / "web/app.js", "text/javascript; charset=utf-8"),
    "/style.css": (ROOT / "web/style.css", "text/css; charset=utf-8"),
    "/dygraph.min.js": (DYGRAPHS / "dygraph.min.js", "text/javascript; charset=utf-8"),
    "/dygraph.min.css": (DYGRAPHS / "dygraph.min.css", "text/css; charset=utf-8"),
}


def catalogue():
    """Caption, unit and one-decimal flag of the 41 parameters, from the catalogue's table."""
    text = (ROOT / "decoder/parameter_catalogue.h").read_text()
    rows = re.findall(r'\{\s*(\d+), "([^"]+)",\s*"([^"]*)",\s*DisplayFormat::(\w+)', text)
    return [{"caption": c, "unit": u, "oneDecimal": f == "OneDecimal"} for _, c, u, f in rows]


def read_limits(path):
    table = [{"redLow": None, "yellowLow": None, "yellowHigh": None, "redHigh": None}
             for _ in range(41)]
    if not path:
        return table
    captions = [p["caption"].lower() for p in catalogue()]
    for line in pathlib.Path(path).read_text(encoding="utf-8-sig").splitlines():
        if "=" not in line or line.lstrip().startswith(("#", ";")):
            continue
        caption, _, rest = line.partition("=")
        numbers = rest.split()
        if caption.strip().lower() in captions and len(numbers) == 4:
            index = captions.index(caption.strip().lower())
            for key, number in zip(["redLow", "yellowLow", "yellowHigh", "redHigh"], numbers):
                table[index][key] = None if number == "-" else float(number)
    return table


def time_ms(text):
    """Milliseconds of "2017-07-11 12:34:56.789 UTC"."""
    match = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(?:\.(\d{1,3}))? UTC", text)
    if not match:
        return None
    y, mo, d, h, mi, s, frac = match.groups()
    seconds = calendar.timegm((int(y), int(mo), int(d), int(h), int(mi), int(s)))
    return seconds * 1000 + int((frac or "0").ljust(3, "0"))


def typed_time(text, whole_second):
    """A subset of the one time grammar: "YYYY-MM-DD[ HH:MM[:SS[.fff]]]", UTC."""
    match = re.fullmatch(r"\s*(\d{4})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d)(?::(\d\d)(?:\.(\d{1,3}))?)?)?"
                         r"\s*(?:UTC|Z)?\s*", text)
    if not match:
        return None
    y, mo, d, h, mi, s, frac = match.groups()
    try:
        seconds = calendar.timegm((int(y), int(mo), int(d), int(h or 0), int(mi or 0), int(s or 0)))
    except (ValueError, OverflowError):
        return None
    ms = seconds * 1000 + int((frac or "0").ljust(3, "0"))
    if whole_second and frac is None:
        ms += 999 if s is not None else (59_999 if h is not None else DAY_MS - 1)
    return ms


def display_text(value, one_decimal):
    if one_decimal:
        return f"{value:.1f}"
    return f"{value:.6g}"


def format_ms(ms):
    seconds, millis = divmod(ms, 1000)
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds)) + f".{millis:03d} UTC"


class Archive:
    """The archive's records as `quorvex-cli json --archive` gives them, read again on change."""

    def __init__(self, cli, name, limits):
        self.cli, self.name, self.limits = cli, name, limits
        self.lock = threading.Condition()
        self.records, self.signature, self.sequence = [], None, 0
        self.reload()

    def _signature(self):
        if self.name.startswith("postgresql:"):
            return None
        parts = []
        for path in (self.name, self.name + "-wal"):
            try:
                stat = os.stat(path)
                parts.append((stat.st_mtime_ns, stat.st_size))
            except OSError:
                parts.append(None)
        return tuple(parts)

    def reload(self):
        output = subprocess.run([self.cli, "json", "--archive", self.name], capture_output=True,
                                check=True).stdout
        records = []
        for line in output.decode().splitlines():
            record = json.loads(line)
            record["timeMs"] = time_ms(record["rxTime"])
            records.append(record)
        with self.lock:
            changed = len(records) != len(self.records)
            self.records = records
            if changed:
                self.sequence += 1
                self.lock.notify_all()

    def watch(self):
        while True:
            time.sleep(0.1)
            signature = self._signature()
            if signature is None or signature != self.signature:
                self.signature = signature
                try:
                    self.reload()
                except subprocess.CalledProcessError:
                    pass

    def state(self, index, value):
        limits = self.limits[index]
        if limits["redLow"] is not None and value < limits["redLow"] or \
           limits["redHigh"] is not None and value > limits["redHigh"]:
            return "red"
        if limits["yellowLow"] is not None and value < limits["yellowLow"] or \
           limits["yellowHigh"] is not None and value > limits["yellowHigh"]:
            return "yellow"
        return "ok"

    def now(self):
        with self.lock:
            records = self.records
        answer = {"serverMs": int(time.time() * 1000), "frames": len(records),
                  "firstMs": records[0]["timeMs"] if records else None,
                  "lastMs": records[-1]["timeMs"] if records else None, "record": None}
        if records:
            newest, params = records[-1], catalogue()
            answer["record"] = {
                "timeMs": newest["timeMs"], "time": newest["rxTime"],
                "address": newest["address"], "tag": newest["tag"],
                "stations": newest["stations"],
                "values": [{"index": i, "text": display_text(v, params[i]["oneDecimal"]), "value": v,
                            "state": self.state(i, v)} for i, v in enumerate(newest["values"])]}
        return answer


class Refused(Exception):
    pass


def parse_range(query, archive):
    records = archive.records
    first = records[0]["timeMs"] if records else 0
    last = records[-1]["timeMs"] if records else 0
    choice = query.get("range", [None])[0]
    if choice:
        spans = {"day": DAY_MS, "week": 7 * DAY_MS, "month": 30 * DAY_MS}
        if choice == "mission":
            return first, last
        if choice in spans:
            return last - spans[choice], last
        if choice == "pass":
            start = last
            for record in reversed(records):
                if start - record["timeMs"] > GAP_MS:
                    break
                start = record["timeMs"]
            return start, last
        raise Refused(f'"{choice}" is no range')
    low, high = first, last
    for key, whole, default in (("from", False, None), ("to", True, None)):
        if key in query:
            ms = typed_time(query[key][0], whole)
            if ms is None:
                raise Refused(f'"{query[key][0]}" is no time')
            low, high = (ms, high) if key == "from" else (low, ms)
        if key + "Ms" in query:
            try:
                ms = int(query[key + "Ms"][0])
            except ValueError as error:
                raise Refused(f'"{query[key + "Ms"][0]}" is no number') from error
            low, high = (ms, high) if key == "from" else (low, ms)
    if low > high:
        raise Refused("the range ends before it begins")
    return low, high


def plot(query, archive):
    low, high = parse_range(query, archive)
    try:
        width = int(query.get("width", ["800"])[0])
        indices = [int(p) for p in query.get("p", [])]
    except ValueError as error:
        raise Refused("width and p are numbers") from error
    if not 1 <= width <= 4096 or not 1 <= len(indices) <= 8 or \
            any(not 0 <= i <= 40 for i in indices) or len(set(indices)) != len(indices):
        raise Refused("p: 1 to 8 distinct indices 0-40; width 1-4096")
    records = archive.records
    inside = [k for k, r in enumerate(records) if low <= r["timeMs"] <= high]
    if inside:
        # The nearest record beyond each end, within a gap, so the line reaches the edge.
        if inside[0] > 0 and records[inside[0]]["timeMs"] - records[inside[0] - 1]["timeMs"] <= GAP_MS:
            inside.insert(0, inside[0] - 1)
        if inside[-1] + 1 < len(records) and \
                records[inside[-1] + 1]["timeMs"] - records[inside[-1]]["timeMs"] <= GAP_MS:
            inside.append(inside[-1] + 1)
    params, series = catalogue(), []
    span = max(high - low, 1)
    for index in indices:
        columns = {}
        for k in inside:
            column = (records[k]["timeMs"] - low) * width // span
            columns.setdefault(column, []).append(k)
        keep = []
        for members in columns.values():
            values = [records[k]["values"][index] for k in members]
            picks = {members[0], members[-1], members[values.index(min(values))],
                     members[values.index(max(values))]}
            keep.extend(sorted(picks))
        t, v = [], []
        for n, k in enumerate(keep):
            if n and records[k]["timeMs"] - records[keep[n - 1]]["timeMs"] > GAP_MS:
                t.append(records[keep[n - 1]]["timeMs"] + 1)
                v.append(None)
            t.append(records[k]["timeMs"])
            v.append(records[k]["values"][index])
        series.append({"index": index, "caption": params[index]["caption"],
                       "unit": params[index]["unit"], "limits": archive.limits[index],
                       "t": t, "v": v})
    return {"fromMs": low, "toMs": high, "width": width, "series": series}


def stations(query, archive):
    low, high = parse_range(query, archive)
    names, days = [], {}
    for record in archive.records:
        if low <= record["timeMs"] <= high:
            day = record["timeMs"] // DAY_MS * DAY_MS
            for name in record["stations"]:
                if name not in names:
                    names.append(name)
                days.setdefault(day, {}).setdefault(name, 0)
                days[day][name] += 1
    names.sort()
    return {"stations": names, "days": [
        {"dayMs": day, "day": time.strftime("%Y-%m-%d", time.gmtime(day // 1000)),
         "receptions": [counts.get(n, 0) for n in names]} for day, counts in sorted(days.items())]}


def passes(query, archive):
    low, high = parse_range(query, archive)
    limit = int(query.get("limit", ["200"])[0])
    groups = []
    for record in archive.records:
        if not low <= record["timeMs"] <= high:
            continue
        if groups and record["timeMs"] - groups[-1]["lastMs"] <= GAP_MS:
            group = groups[-1]
        else:
            group = {"firstMs": record["timeMs"], "frames": 0, "stations": []}
            groups.append(group)
        group["lastMs"] = record["timeMs"]
        group["frames"] += 1
        group["stations"] = sorted(set(group["stations"]) | set(record["stations"]))
    for group in groups:
        group["first"], group["last"] = format_ms(group["firstMs"]), format_ms(group["lastMs"])
    groups.reverse()
    return {"passes": groups[:limit], "more": len(groups) > limit}


def make_handler(archive, token, files):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def head(self, status, content_type, length=None, extra=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            for name, value in [("Content-Security-Policy", CSP), ("X-Content-Type-Options", "nosniff"),
                                ("Referrer-Policy", "no-referrer"), ("X-Frame-Options", "DENY"),
                                *extra]:
                self.send_header(name, value)
            if self.path.startswith("/api/"):
                self.send_header("Cache-Control", "no-store")
            if length is not None:
                self.send_header("Content-Length", str(length))
            self.end_headers()

        def answer(self, status, body, content_type="application/json", extra=()):
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            self.head(status, content_type, len(data), extra)
            self.wfile.write(data)

        def do_GET(self):
            url = urlsplit(self.path)
            if url.path in STATIC:
                self.answer(200, files[url.path], STATIC[url.path][1])
                return
            if not url.path.startswith("/api/"):
                self.answer(404, {"error": "no such page"})
                return
            if token and not hmac.compare_digest(self.headers.get("Authorization", ""),
                                                 "Bearer " + token):
                self.answer(401, {"error": "a token is needed"}, extra=[("WWW-Authenticate", "Bearer")])
                return
            query = parse_qs(url.query)
            name = url.path[len("/api/"):]
            try:
                if name == "events":
                    self.events()
                elif name in ("records.csv", "records.jsonl"):
                    self.download(name, query)
                elif name in ("now", "parameters", "plot", "stations", "passes"):
                    self.answer(200, self.json_answer(name, query))
                else:
                    self.answer(404, {"error": "no such answer"})
            except Refused as error:
                self.answer(400, {"error": str(error)})

        def json_answer(self, name, query):
            if name == "now":
                return archive.now()
            if name == "parameters":
                return {"archive": archive.name, "version": "0.1.0", "panel": PANEL,
                        "panelBreakAfterRow": 4,
                        "parameters": [{"index": i, "caption": p["caption"], "unit": p["unit"],
                                        "limits": archive.limits[i]}
                                       for i, p in enumerate(catalogue())]}
            return {"plot": plot, "stations": stations, "passes": passes}[name](query, archive)

        def download(self, name, query):
            low, high = parse_range(query, archive)
            command = [archive.cli, "csv" if name.endswith("csv") else "json", "--archive",
                       archive.name, "--from", format_ms(low)[:-4], "--to",
                       format_ms(high)[:-4]]
            body = subprocess.run(command, capture_output=True, check=True).stdout
            self.answer(200, body, "text/csv" if name.endswith("csv") else "application/jsonl",
                        [("Content-Disposition", f'attachment; filename="quorvex-{name}"')])

        def events(self):
            self.head(200, "text/event-stream")
            self.close_connection = True
            sent = -1
            while True:
                with archive.lock:
                    if sent == archive.sequence:
                        archive.lock.wait(15)
                    changed = sent != archive.sequence
                    sent = archive.sequence
                message = f"event: now\ndata: {json.dumps(archive.now())}\n\n" if changed \
                    else ": keep-alive\n\n"
                try:
                    self.wfile.write(message.encode())
                    self.wfile.flush()
                except OSError:
                    return

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvex-cli", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--listen", default="127.0.0.1:8080")
    parser.add_argument("--token-file")
    parser.add_argument("--limits")
    options = parser.parse_args()
    host, _, port = options.listen.rpartition(":")
    host = host.strip("[]")
    token = pathlib.Path(options.token_file).read_text().splitlines()[0] if options.token_file else ""
    if host not in ("127.0.0.1", "::1") and not token:
        sys.exit(f"a token is needed to listen on {options.listen} (--token-file)")
    archive = Archive(options.quorvex_cli, options.archive, read_limits(options.limits))
    threading.Thread(target=archive.watch, daemon=True).start()
    files = {path: source.read_bytes() for path, (source, _) in STATIC.items()}
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer((host, int(port)), make_handler(archive, token, files))
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    shown = f"[{host}]" if ":" in host else host
    print(f"Serving {options.archive} at http://{shown}:{server.server_address[1]}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
