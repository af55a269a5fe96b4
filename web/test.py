"""Drives the playground in headless Chromium through the DevTools protocol.

Serves build-web/ on 127.0.0.1, loads the page as a user's link would
(?code=...&run=1) and reads the panes. Python's standard library only: the
protocol's WebSocket is spoken here in a few lines.

usage: python3 web/test.py BUILD_WEB_DIR EXAMPLES_DIR SCREENSHOT_PNG
"""

import base64
import functools
import http.server
import json
import os
import pathlib
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

TIMEOUT = 60  # seconds for one page to finish its job


class WebSocket:
    """The client side of RFC 6455, as much as the DevTools protocol needs."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET {parts.path} HTTP/1.1\r\nHost: {parts.netloc}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("the browser closed the DevTools connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("no WebSocket upgrade: " + head.decode(errors="replace"))

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the browser closed the DevTools connection")
            data += chunk
        return data

    def send(self, text, opcode=1):
        payload = text.encode() if isinstance(text, str) else text
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._exact(8))[0]
            payload = self._exact(n)
            opcode = first & 0x0F
            if opcode == 9:
                self.send(payload, opcode=10)
                continue
            if opcode == 8:
                raise RuntimeError("the browser closed the DevTools connection")
            message += payload
            if first & 0x80:
                return message.decode()


class Page:
    def __init__(self, ws_url):
        self.ws = WebSocket(ws_url)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait(self, expression, what):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                if self.eval(expression):
                    return
            except RuntimeError:
                pass  # the page is still loading
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def open(self, url, job=True):
        """Loads url and waits until the page has finished one job (or, for
        a link that runs nothing, until it is ready)."""
        self.call("Page.navigate", url=url)
        ready = "document.body.dataset.finished === '1'" if job else \
            "document.body.dataset.state === 'idle'"
        self.wait(f"location.href === {json.dumps(url)} && document.body && {ready}",
                  url[:100] + "...")

    def text(self, element_id):
        return self.eval(f"document.getElementById({json.dumps(element_id)}).textContent")


def browser_command():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    raise SystemExit("web/test.py: no chromium on PATH (set CHROMIUM)")


def start_browser(profile):
    args = [browser_command(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-dev-shm-usage", f"--user-data-dir={profile}",
            "--remote-debugging-port=0", "--window-size=1280,860", "about:blank"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # Chromium refuses to start as root otherwise
    browser = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    port_file = pathlib.Path(profile) / "DevToolsActivePort"
    deadline = time.monotonic() + TIMEOUT
    while not (port_file.exists() and port_file.read_text().count("\n") >= 1):
        if browser.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("web/test.py: chromium did not start")
        time.sleep(0.05)
    port = int(port_file.read_text().split("\n")[0])
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=TIMEOUT) as r:
        targets = json.load(r)
    page = next(t for t in targets if t["type"] == "page")
    return browser, Page(page["webSocketDebuggerUrl"])


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def link(base, code, **params):
    return base + "?" + urllib.parse.urlencode({"code": code, **params, "run": "1"},
                                               quote_via=urllib.parse.quote)


def lf(text):
    return text.replace("\r\n", "\n")


BANNER = "\r\nKOVA COMPILER  PC KOVATRANS  VER 1.0  2015-12-07 "

# Line 3 misses the ";" after its first statement. The error is found at the
# name X that follows (line 3, column 12), once the lexer has read the blank
# behind it: the report replays the source up to that blank, its lines
# ending with CR LF as the page hands them to the compiler.
ERROR_SOURCE = "code Putn(N) = 3;\nint X;\nbeg X := 1 X := 2; Putn(X) end\n"
ERROR_READ = "code Putn(N) = 3;\r\nint X;\r\nbeg X := 1 X "
ERROR_CONSOLE = BANNER + "\r\n" + ERROR_READ + "\r\n\r\n***** ERROR 41: ; EXPECTED *****\r\n"

# Down(2) calls Down(1), Down(0), and that calls Div(0), which divides by
# zero at its "/" (line 4, column 14). Calls point at the called names:
# Div at 7:24, Down at 7:43 and, in the main program, at 8:6; the two
# calls of Down from 7:43 in a row are one line with their count.
FAULT_SOURCE = ("code Putn(N) = 3;\nfunction Div(N);\n  integer N;\n  return 100 / N;\n"
                "function Down(N);\n  integer N;\n"
                "  if N = 0 then return Div(N) else return Down(N - 1);\nPutn(Down(2))\n")
FAULT_TRACEBACK = ("NAME.KOV:4:14: run-time error: division by zero\n"
                   "  in Div, called at NAME.KOV:7:24\n"
                   "  in Down, called at NAME.KOV:7:43 (2 times)\n"
                   "  in Down, called at NAME.KOV:8:6\n"
                   "  in the main program")

OUT_OF_MEMORY = BANNER + "\x07\r\nERROR 2: OUT OF MEMORY \r\n"

# Every construct that nests, far deeper than the bound: each must end with
# run-time error 2, not with the browser's stack overflow. (Python's server
# takes request lines up to 64 KiB, so the link stays below that.)
NESTING = [
    ("parentheses", "int X; X := ", "(", "1"),
    ("statement lists", "", "beg ", ""),
    ("if statements", "", "if 1 the ", ""),
    ("while statements", "", "whi 1 do ", ""),
    ("loops", "", "loo ", ""),
    ("conditional forms", "int X; X := ", "if ", "1"),
    ("tables", "int X; X := ", "[", "1"),
    ("unary minus", "int X; X := ", "- ", "1"),
    ("not", "int X; X := ", "not ", "1"),
    ("constant parentheses", "def A = ", "(", "1"),
    ("con directives", "", "con ", "1"),
]
DEEP = 3000


def main():
    build, examples, screenshot = sys.argv[1:4]
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(what)
            print(f"FAIL {what}\n  want {want!r:.2000}\n  got  {got!r:.2000}")
        else:
            print(f"ok   {what}")

    server = serve(build)
    base = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    with tempfile.TemporaryDirectory() as profile:
        browser, page = start_browser(profile)
        try:
            page.call("Emulation.setDeviceMetricsOverride", width=1280, height=860,
                      deviceScaleFactor=1, mobile=False)
            # Every example, as a shared link that runs at once.
            for source in sorted(pathlib.Path(examples).glob("*.kov")):
                expected = source.with_suffix(".expected").read_bytes().decode()
                page.open(link(base, lf(source.read_bytes().decode())))
                check(f"example {source.stem}: output", page.text("output"), expected)

            # A compile error: the console report, and the line marked.
            page.open(link(base, ERROR_SOURCE))
            check("compile error: console report", page.text("console"), ERROR_CONSOLE)
            check("compile error: marked line",
                  page.eval("document.querySelector('#gutter .error')?.textContent"), "3")
            check("compile error: position", page.text("position"),
                  "NAME.KOV:3:12: error: ; EXPECTED (error 41)")
            # Line 3 begins after 18 + 7 characters; column 12 is 11 further.
            check("compile error: the cursor at the column",
                  page.eval("document.getElementById('source').selectionStart"), 36)

            # Nesting deeper than the bound: run-time error 2, not a crash;
            # nesting well inside it compiles and runs.
            for what, prefix, unit, suffix in NESTING:
                page.open(link(base, prefix + unit * DEEP + suffix))
                check(f"deep {what}: run-time error 2", page.text("console"), OUT_OF_MEMORY)
            check("deep nesting: the line on standard error",
                  page.text("position").startswith("kova: nesting too deep at NAME.KOV:1:"), True)
            fits = "code Putn(N) = 3;\nbeg Putn(" + "(" * 500 + "7" + ")" * 500 + ") end\n"
            page.open(link(base, fits))
            check("nesting inside the bound: output", page.text("output"), "7")

            # A runaway loop is stopped by the step limit. Its code: RESERVE at
            # 0000, then LOAD 0003, CONST 0004, ADD 0006, STORE 0007 and JUMP
            # 000B back to 0003. Of 100000 steps the RESERVE takes one, 19999
            # rounds of the loop 99995, and four more reach the JUMP, which
            # stands for the "loo" at line 2, column 1.
            page.open(link(base, "int I;\nloo I := I + 1\n", steps="100000"))
            check("runaway loop: step limit", page.text("status"),
                  "NAME.KOV:2:1: stopped: step limit of 100000 instructions reached\n"
                  "  in the main program")
            # The listing is kic dis -S: the code above under the line that
            # the main program's statement begins.
            check("runaway loop: listing with the source", page.text("listing"),
                  "; 2: loo I := I + 1\n"
                  "0000  09 04 00     RESERVE          4\n"
                  "0003  81           LOAD             0, 2\n"
                  "0004  24 01        CONST_SHORT      1\n"
                  "0006  0D           ADD\n"
                  "0007  03 00 02 00  STORE            0, 2\n"
                  "000B  07 03 00     JUMP             0003\n"
                  "000E  06           RETURN\n")

            # A run-time fault: kic's message at the source's line, and the
            # active calls, innermost first.
            page.open(link(base, FAULT_SOURCE))
            check("run-time fault: traceback", page.text("status"), FAULT_TRACEBACK)

            # Stop ends a run that has no limit, and the page works on.
            page.open(link(base, "code Putn(N) = 3;\nbeg Putn(1) end\n"))
            page.eval("document.getElementById('source').value = 'int I;\\nloo I := I + 1\\n';"
                      "document.getElementById('steps').value = '0';"
                      "document.getElementById('run').click()")
            time.sleep(0.5)
            check("stop: still running", page.eval("document.body.dataset.state"), "busy")
            page.eval("document.getElementById('stop').click()")
            check("stop: stopped", page.eval("document.body.dataset.state"), "stopped")
            page.eval("document.getElementById('source').value = "
                      "'code Putn(N) = 3;\\nbeg Putn(42) end\\n';"
                      "document.getElementById('run').click()")
            page.wait("document.body.dataset.finished === '3'", "the run after Stop")
            check("stop: the next run", page.text("output"), "42")

            # Input for the program, and a port it writes.
            page.open(link(base, "code Getn = 4, Putn(N) = 3;\nbeg port(7) := Getn; Putn(port(7) + 1) end\n",
                           input="41\n"))
            check("input and ports: output", page.text("output"), "42")
            check("input and ports: table",
                  page.eval("[...document.querySelectorAll('#ports tbody td')]"
                            ".map(c => c.textContent).join(' ')"), "7 41")

            # Share writes a link that carries the source and runs it.
            page.open(f"{base}?example=hello", job=False)
            hello = pathlib.Path(examples) / "hello.kov"
            check("example link: the source", page.eval("document.getElementById('source').value"),
                  lf(hello.read_bytes().decode()))
            source = "code Putn(N) = 3;\nbeg Putn(6 * 7) end\n"
            page.eval(f"document.getElementById('source').value = {json.dumps(source)};"
                      "document.getElementById('share').click()")
            shared = page.eval("document.getElementById('link').value")
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(shared).query)
            check("share: the link", (query.get("code"), query.get("run")), ([source], ["1"]))
            page.open(shared)
            check("share: the link runs", page.text("output"), "42")

            # From a plain folder (file://), where no worker may start: the
            # page does the job itself.
            folder = pathlib.Path(build).resolve().as_uri() + "/index.html"
            page.open(link(folder, "code Putn(N) = 3;\nbeg Putn(-5) end\n"))
            check("file://: output", page.text("output"), "-5")

            # The screenshot of the guide: an example run.
            page.open(f"{base}?example=primes&run=1")
            shot = page.call("Page.captureScreenshot", format="png")
            pathlib.Path(screenshot).write_bytes(base64.b64decode(shot["data"]))
            print(f"ok   screenshot {screenshot}")
        finally:
            browser.terminate()
            try:
                browser.wait(timeout=10)
            except subprocess.TimeoutExpired:
                browser.kill()
            server.shutdown()
    print(f"web: {len(failures)} failed" if failures else "web: all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
