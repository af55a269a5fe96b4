"""The browser side of the playground's tests: Debian's chromium, headless,
driven by selenium through chromium-driver, and the page served from
build-web/ on 127.0.0.1.

Each test module beside this file has run(t), with t a Test: t.page is the
page, t.check(what, got, want) records one result, t.base the served page's
address, t.build and t.examples the folders, t.screenshot the path of
the guide's picture (the runner takes one at the end if no module did).
"""

import functools
import http.server
import json
import os
import shutil
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

TIMEOUT = 60  # seconds for one page to finish its job


class Page:
    def __init__(self, driver):
        self.driver = driver

    def eval(self, expression):
        """The value of a JavaScript expression in the page."""
        return self.driver.execute_script(f"return ({expression});")

    def run(self, statements):
        self.driver.execute_script(statements)

    def wait(self, expression, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.eval(expression):
                    return
            except Exception:  # the page is still loading
                pass
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def open(self, url, job=True):
        """Loads url and waits until the page has finished one job (or, for
        a link that runs nothing, until it is ready)."""
        self.driver.get(url)
        ready = "document.body.dataset.finished === '1'" if job else \
            "document.body.dataset.state === 'idle'"
        self.wait(f"document.body && {ready}", url[:100] + "...")

    def text(self, element_id):
        return self.eval(f"document.getElementById({json.dumps(element_id)}).textContent")

    # The editor.
    def source(self):
        return self.eval("document.querySelector('.CodeMirror').CodeMirror.getValue()")

    def set_source(self, text):
        self.run(f"document.querySelector('.CodeMirror').CodeMirror.setValue({json.dumps(text)})")

    def click(self, element_id):
        self.run(f"document.getElementById({json.dumps(element_id)}).click()")

    def finished(self):
        return int(self.eval("document.body.dataset.finished || '0'"))

    def wait_finished(self, count, what):
        self.wait(f"Number(document.body.dataset.finished || 0) >= {count}", what)

    def screenshot(self, path):
        self.driver.save_screenshot(str(path))


class Test:
    def __init__(self, page, base, build, examples, screenshot):
        self.page = page
        self.screenshot = screenshot  # where the guide's picture goes
        self.base = base
        self.build = build
        self.examples = examples
        self.failures = []

    def check(self, what, got, want):
        if got != want:
            self.failures.append(what)
            print(f"FAIL {what}\n  want {want!r:.2000}\n  got  {got!r:.2000}", flush=True)
        else:
            print(f"ok   {what}", flush=True)

    def link(self, code, **params):
        """A shared link that runs code at once (run=0 in params: it does not)."""
        params = {"code": code, **params}
        params.setdefault("run", "1")
        return self.base + "?" + urllib.parse.urlencode(params, quote_via=urllib.parse.quote)


def lf(text):
    return text.replace("\r\n", "\n")


# A fault that a run and a debugging session both report: Down(2) calls
# Down(1), Down(0), and that calls Div(0), which divides by zero at its "/"
# (line 4, column 14). Each call points at the called name: Div at 7:24,
# Down at 7:43 and, in the main program, at 8:6; the two calls of Down from
# 7:43 in a row are one line of the report with their count.
FAULT_SOURCE = ("code Putn(N) = 3;\nfunction Div(N);\n  integer N;\n  return 100 / N;\n"
                "function Down(N);\n  integer N;\n"
                "  if N = 0 then return Div(N) else return Down(N - 1);\nPutn(Down(2))\n")
FAULT_TRACEBACK = ("NAME.KOV:4:14: run-time error: division by zero\n"
                   "  in Div, called at NAME.KOV:7:24\n"
                   "  in Down, called at NAME.KOV:7:43 (2 times)\n"
                   "  in Down, called at NAME.KOV:8:6\n"
                   "  in the main program")


def browser_path():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    raise SystemExit("web/test.py: no chromium on PATH (set CHROMIUM)")


def driver_path():
    for name in (os.environ.get("CHROMEDRIVER"), "chromedriver"):
        if name and shutil.which(name):
            return shutil.which(name)
    raise SystemExit("web/test.py: no chromedriver on PATH (install chromium-driver)")


def start_browser(profile, width=1400, height=1000):
    options = webdriver.ChromeOptions()
    options.binary_location = browser_path()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    driver = webdriver.Chrome(service=Service(driver_path()), options=options)
    driver.set_script_timeout(TIMEOUT)
    return driver


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
