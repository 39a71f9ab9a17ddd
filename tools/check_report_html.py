#!/usr/bin/env python3
"""Checks the page of `fwtool log report --html` with Python's own HTML parser.

    check_report_html.py FWTOOL WORK_FOLDER

Writes a small two-station log into WORK_FOLDER (ports, tags, an unfinished update), runs
FWTOOL log report --html --by work_order on it, and checks that the page parses as HTML with
every element closed in order, holds exactly two <svg> charts and every table of the report,
and has no script and nothing that would be fetched (no src, href or url()).
"""
import html.parser
import json
import os
import subprocess
import sys

VOID = {"meta", "br", "hr", "img", "input", "link", "col", "area", "base", "wbr", "source"}
SVG_EMPTY = {"rect", "line"}


class Checker(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.svgs = 0
        self.problems = []
        self.seen = set()

    def handle_starttag(self, tag, attrs):
        self.seen.add(tag)
        if tag == "svg":
            self.svgs += 1
        if tag == "script":
            self.problems.append("a script")
        for name, value in attrs:
            if name in ("src", "href") or "url(" in (value or ""):
                self.problems.append(f"{tag} {name}={value!r} would be fetched")
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.seen.add(tag)
        if tag not in VOID and tag not in SVG_EMPTY:
            self.problems.append(f"<{tag}/> is not an empty element")

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes {self.stack[-1] if self.stack else 'nothing'}")
            return
        self.stack.pop()


def record(time, station, result, stage=None, failure=None, serial=None, uuid=None,
           attempt=None):
    return json.dumps({"time": time, "station": station, "program": "fwupdater 5.0.0.0",
                       "dry_run": False, "device_path": "devices/dev<0>&", "serial": serial,
                       "uuid": uuid, "result": result, "stage": stage, "failure": failure,
                       "duration_ms": 412, "tags": {"work_order": "WO<1>&"},
                       "port": "P<1>&", "attempt": attempt})


def main():
    fwtool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    log = os.path.join(work, "production.jsonl")
    page = os.path.join(work, "report.html")
    with open(log, "w") as out:
        out.write(record("2026-12-21T09:00:00.000Z", "line-1", "success", serial="1", uuid="a") + "\n")
        out.write(record("2026-12-21T09:10:00.000Z", "line-2", "success", serial="1", uuid="b") + "\n")
        out.write(record("2026-12-21T10:00:00.000Z", "line-2", "failure", "erase",
                         "<script>alert(1)</script> & more") + "\n")
        out.write(record("2026-12-21T10:05:00.000Z", "line-1", "started", attempt="a<&>") + "\n")
        out.write("not a record\n")
    if os.path.exists(page):
        os.remove(page)
    status = subprocess.run([fwtool, "log", "report", log, "--html", page, "--by", "work_order"],
                            stdout=subprocess.DEVNULL).returncode
    if status != 1:
        sys.exit(f"fwtool log report exited {status}, not 1 (duplicate serial, bad line)")
    checker = Checker()
    with open(page, encoding="utf-8") as f:
        text = f.read()
    checker.feed(text)
    checker.close()
    problems = checker.problems
    if not text.startswith("<!DOCTYPE html>"):
        problems.append("no doctype")
    if checker.stack:
        problems.append(f"not closed: {checker.stack}")
    if checker.svgs != 2:
        problems.append(f"{checker.svgs} <svg> charts, not 2")
    for tag in ("html", "head", "title", "body", "table"):
        if tag not in checker.seen:
            problems.append(f"no <{tag}>")
    for heading in ("Stations", "Ports", "By tag work_order", "Slowest updates",
                    "Unfinished updates", "Re-work list"):
        if f"<h2>{heading}</h2>" not in text:
            problems.append(f"no table {heading!r}")
    if "<td>a&lt;&amp;&gt;</td>" not in text:
        problems.append("the unfinished update's attempt is not shown escaped")
    if problems:
        sys.exit("report page: " + "; ".join(problems))
    print("report page parses, two charts")


if __name__ == "__main__":
    main()
