"""The page as a user's link opens it: every example, a compile error, nesting
past the bound, the step limit, a run-time fault, Stop, input and ports,
Share and a page from a plain folder."""

import pathlib
import time
import urllib.parse

from harness import FAULT_SOURCE, FAULT_TRACEBACK, lf


def harness_link(page, code):
    return page + "?" + urllib.parse.urlencode({"code": code, "run": "1"},
                                               quote_via=urllib.parse.quote)

BANNER = "\r\nKOVA COMPILER  PC KOVATRANS  VER 1.0  2015-12-07 "

# Line 3 misses the ";" after its first statement. The error is found at the
# name X that follows (line 3, column 12), once the lexer has read the blank
# behind it: the report replays the source up to that blank, its lines
# ending with CR LF as the page hands them to the compiler.
ERROR_SOURCE = "code Putn(N) = 3;\nint X;\nbeg X := 1 X := 2; Putn(X) end\n"
ERROR_READ = "code Putn(N) = 3;\r\nint X;\r\nbeg X := 1 X "
ERROR_CONSOLE = BANNER + "\r\n" + ERROR_READ + "\r\n\r\n***** ERROR 41: ; EXPECTED *****\r\n"

# Counts the WebAssembly instances a page makes, from before its scripts.
COUNT_INSTANCES = """(() => {
  window.kovaInstances = 0;
  for (const name of ['instantiate', 'instantiateStreaming']) {
    const make = WebAssembly[name];
    WebAssembly[name] = function (...args) {
      window.kovaInstances += 1;
      return make.apply(this, args);
    };
  }
})();"""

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



def run(t):
    base = t.base
    # Every example, as a shared link that runs at once.
    for source in sorted(pathlib.Path(t.examples).glob("*.kov")):
        expected = source.with_suffix(".expected").read_bytes().decode()
        t.page.open(t.link(lf(source.read_bytes().decode())))
        t.check(f"example {source.stem}: output", t.page.text("output"), expected)

    # A compile error: the console report, and the line marked.
    t.page.open(t.link(ERROR_SOURCE))
    t.check("compile error: console report", t.page.text("console"), ERROR_CONSOLE)
    t.check("compile error: marked line",
            t.page.eval("document.querySelector('.kova-error-line .CodeMirror-linenumber')"
                        "?.textContent"), "3")
    t.check("compile error: position", t.page.text("position"),
            "NAME.KOV:3:12: error: ; EXPECTED (error 41)")
    # Column 12 of line 3 is the 11th character from its start.
    t.check("compile error: the cursor at the column",
            t.page.eval("(({ line, ch }) => [line, ch])("
                        "document.querySelector('.CodeMirror').CodeMirror.getCursor('from'))"),
            [2, 11])

    # Nesting deeper than the bound: run-time error 2, not a crash;
    # nesting well inside it compiles and runs.
    for what, prefix, unit, suffix in NESTING:
        t.page.open(t.link(prefix + unit * DEEP + suffix))
        t.check(f"deep {what}: run-time error 2", t.page.text("console"), OUT_OF_MEMORY)
    t.check("deep nesting: the line on standard error",
            t.page.text("position").startswith("kova: nesting too deep at NAME.KOV:1:"), True)
    fits = "code Putn(N) = 3;\nbeg Putn(" + "(" * 500 + "7" + ")" * 500 + ") end\n"
    t.page.open(t.link(fits))
    t.check("nesting inside the bound: output", t.page.text("output"), "7")

    # A runaway loop is stopped by the step limit. Its code: RESERVE at
    # 0000, then LOAD 0003, CONST 0004, ADD 0006, STORE 0007 and JUMP
    # 000B back to 0003. Of 100000 steps the RESERVE takes one, 19999
    # rounds of the loop 99995, and four more reach the JUMP, which
    # stands for the "loo" at line 2, column 1.
    t.page.open(t.link("int I;\nloo I := I + 1\n", steps="100000"))
    t.check("runaway loop: step limit", t.page.text("status"),
            "NAME.KOV:2:1: stopped: step limit of 100000 instructions reached\n"
          "  in the main program")
    # The listing is kic dis -S: the code above under the line that
    # the main program's statement begins.
    t.check("runaway loop: listing with the source", t.page.text("listing"),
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
    t.page.open(t.link(FAULT_SOURCE))
    t.check("run-time fault: traceback", t.page.text("status"), FAULT_TRACEBACK)

    # Stop ends a run that has no limit where it stands: in the loop of
    # line 2, at "loo" (its jump), the stored I, the loaded I, "+" or the
    # 1. The page works on.
    t.page.open(t.link("code Putn(N) = 3;\nbeg Putn(1) end\n"))
    t.page.set_source("int I;\nloo I := I + 1\n")
    t.page.run("document.getElementById('steps').value = '0';"
               "document.getElementById('run').click()")
    time.sleep(0.5)
    t.check("stop: still running", t.page.eval("document.body.dataset.state"), "busy")
    t.page.click("stop")
    t.page.wait("document.body.dataset.state === 'stopped'", "the stop")
    t.check("stop: the place", t.page.text("status") in
            {f"NAME.KOV:2:{column}: interrupted\n  in the main program"
             for column in (1, 5, 10, 12, 14)}, True)
    t.page.set_source("code Putn(N) = 3;\nbeg Putn(42) end\n")
    t.page.click("run")
    t.page.wait("document.body.dataset.finished === '3'", "the run after Stop")
    t.check("stop: the next run", t.page.text("output"), "42")

    # Input for the program, and a port it writes.
    t.page.open(t.link("code Getn = 4, Putn(N) = 3;\nbeg port(7) := Getn; Putn(port(7) + 1) end\n",
                   input="41\n"))
    t.check("input and ports: output", t.page.text("output"), "42")
    t.check("input and ports: table",
            t.page.eval("[...document.querySelectorAll('#ports tbody td')]"
                    ".map(c => c.textContent).join(' ')"), "7 41")

    # Share writes a link that carries the source and runs it.
    t.page.open(f"{base}?example=hello", job=False)
    hello = pathlib.Path(t.examples) / "hello.kov"
    t.check("example link: the source", t.page.source(),
            lf(hello.read_bytes().decode()))
    source = "code Putn(N) = 3;\nbeg Putn(6 * 7) end\n"
    t.page.set_source(source)
    t.page.click("share")
    shared = t.page.eval("document.getElementById('link').value")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(shared).query)
    t.check("share: the link", (query.get("code"), query.get("run")), ([source], ["1"]))
    t.page.open(shared)
    t.check("share: the link runs", t.page.text("output"), "42")

    # From a plain folder (file://), where no worker may start: the
    # page does the job itself. Its run, its diagnostics and a debugging
    # session take one instance of the module, its script loaded once.
    folder = pathlib.Path(t.build).resolve().as_uri() + "/index.html"
    driver = t.page.driver
    hook = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                  {"source": COUNT_INSTANCES})
    try:
        t.page.open(harness_link(folder, "code Putn(N) = 3;\nbeg Putn(-5) end\n"))
        t.check("file://: output", t.page.text("output"), "-5")
        t.page.wait("KovaDiagnose.analyses() > 0", "file://: the diagnostics")
        t.page.click("debug")
        t.page.wait("document.body.dataset.debugStops === '1'", "file://: the session's end")
        t.check("file://: one module for the run, the diagnostics and the debugger",
                (t.page.text("status"), t.page.eval("window.kovaInstances"),
                 t.page.eval("document.querySelectorAll('script[src=\"kova.js\"]').length")),
                ("ended", 1, 1))
    finally:
        driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                               {"identifier": hook["identifier"]})

