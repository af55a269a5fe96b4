"""Runs as the page shows them while they go on: output that streams, Stop
that keeps it and says where the program was, run-time errors marked in
the source, the report's places as links, the output pane's bound, the step
limit over many slices, input, and a run after Stop; in a worker and, from
a plain folder, on the page itself."""

import json
import pathlib
import re
import time
import urllib.parse

from harness import FAULT_SOURCE

# Prints 7, then adds 1 to I for ever. Line 3 is
#   beg Putn(7); loo I := I + 1 end
# and the loop's instructions stand for "loo" (its jump, column 14), the
# stored I (18), the loaded I (23), "+" (25) and the 1 (27).
ENDLESS = "code Putn(N) = 3;\nint I;\nbeg Putn(7); loo I := I + 1 end\n"
ENDLESS_PLACES = {f"NAME.KOV:3:{column}: interrupted\n  in the main program"
                  for column in (14, 18, 23, 25, 27)}

# FAULT_SOURCE: Down(2) calls Down(1), Down(0), and that calls Div(0), which
# divides by zero at its "/" (line 4, column 14); the calls are at 7:24,
# 7:43 and 8:6.

# 5 times 10000 strings of 100 digits, then 12345: 5000005 bytes, of which
# the pane keeps the last 1048576.
LINE = "0123456789" * 10
BIG = ("code Puts(S) = 12, Putn(N) = 3;\nint I, J;\n"
       f"beg for J := 1 to 5 do for I := 1 to 10000 do Puts(\"{LINE}\"); Putn(12345) end\n")
KEPT = 1 << 20
BIG_DROPPED = 5000005 - KEPT

# Prints 0, 1, 2, ... a line each, for ever: far faster than a screen
# shows. Line 3 is
#   loo beg Putn(I); Nl; I := I + 1 end
# and its instructions stand for "loo" (column 1), Putn (9), the I it
# prints (14), Nl (18), the stored I (22), the loaded I (27), "+" (29) and
# the 1 (31).
FLOOD = "code Putn(N) = 3, Nl = 5;\nint I;\nloo beg Putn(I); Nl; I := I + 1 end\n"
FLOOD_PLACES = {f"NAME.KOV:3:{column}: interrupted\n  in the main program"
                for column in (1, 9, 14, 18, 22, 27, 29, 31)}

# Reads five numbers, each after a loop of 30000 rounds, so that the reads
# fall into different slices of the run; prints their sum.
READS = ("code Getn = 4, Putn(N) = 3;\nint I, K, S;\n"
         "beg for I := 1 to 5 do beg S := S + Getn; for K := 1 to 30000 do S := S end;\n"
         "Putn(S) end\n")

# The runaway loop (test_page.py): RESERVE, then rounds of LOAD 0003 (the
# loaded I, 2:10), CONST_SHORT 0004 (the 1, 2:14), ADD, STORE and JUMP.
# Of 1000002 steps the RESERVE takes one and 200000 rounds 1000000; the
# next LOAD is the last, and the limit stops the run before the 1.
RUNAWAY = "int I;\nloo I := I + 1\n"
RUNAWAY_LIMIT = ("NAME.KOV:2:14: stopped: step limit of 1000002 instructions reached\n"
                 "  in the main program")

STATE = "document.body.dataset.state"
CURSOR = ("(({ line, ch }) => [line, ch])("
          "document.querySelector('.CodeMirror').CodeMirror.getCursor('from'))")
MARKED_LINE = "document.querySelector('.kova-error-line .CodeMirror-linenumber')?.textContent"
MARKED_TOKEN = "document.querySelector('.kova-error-token')?.textContent"
PLACES = "[...document.querySelectorAll('#status a')].map(a => [a.textContent, a.tabIndex])"

# The longest the page went without running a timer, in ms, since watch().
WATCH = ("window.kovaGap = 0; window.kovaTick = performance.now();"
         "window.kovaWatch = setInterval(() => { const now = performance.now();"
         " kovaGap = Math.max(kovaGap, now - kovaTick); kovaTick = now; }, 10);")


def open_source(t, base, source, **params):
    """The page with `source` in the editor, nothing run yet."""
    query = urllib.parse.urlencode({"code": source, "run": "0", **params},
                                   quote_via=urllib.parse.quote)
    t.page.open(base + "?" + query, job=False)


def start(t, steps="0"):
    t.page.run(f"document.getElementById('steps').value = {json.dumps(steps)};"
               "document.getElementById('run').click()")


def stop_and_go_on(t, base, where):
    """An endless run: its output while it goes on, Stop, and a run after."""
    open_source(t, base, ENDLESS)
    start(t)
    t.page.wait("document.getElementById('output').textContent === '7'", f"{where}: output")
    t.check(f"{where}: the output while running",
            (t.page.eval(STATE), t.page.text("status")), ("busy", "running"))
    t.page.run(WATCH)
    time.sleep(0.3)  # a few dozen slices more
    t.check(f"{where}: still running", t.page.eval(STATE), "busy")
    t.check(f"{where}: the page answers while it runs", t.page.eval("kovaGap") < 300, True)
    t.page.click("stop")
    t.page.wait(f"{STATE} === 'stopped'", f"{where}: the stop")
    t.check(f"{where}: Stop keeps the output", t.page.text("output"), "7")
    status = t.page.text("status")
    t.check(f"{where}: Stop names the place in the loop", status in ENDLESS_PLACES, True)
    if status not in ENDLESS_PLACES:
        print(f"  status {status!r}")
    t.check(f"{where}: the place of the stop marked", t.page.eval(MARKED_LINE), "3")
    t.page.set_source("code Putn(N) = 3;\nbeg Putn(42) end\n")
    t.page.click("run")
    t.page.wait("document.body.dataset.finished === '2'", f"{where}: the run after Stop")
    t.check(f"{where}: the run after Stop",
            (t.page.text("output"), t.page.text("status"), t.page.eval(STATE)),
            ("42", "ended", "done"))
    t.check(f"{where}: the mark gone with the next run", t.page.eval(MARKED_LINE), None)


def run(t):
    folder = pathlib.Path(t.build).resolve().as_uri() + "/index.html"
    for base, where in ((t.base, "worker"), (folder, "file://")):
        stop_and_go_on(t, base, where)

    # Escape stops as Stop does.
    open_source(t, t.base, ENDLESS)
    start(t)
    t.page.wait("document.getElementById('output').textContent === '7'", "escape: output")
    t.page.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))")
    t.page.wait(f"{STATE} === 'stopped'", "escape: the stop")
    t.check("escape: the place", t.page.text("status") in ENDLESS_PLACES, True)

    # A run-time error: its line marked, its token underlined; each place
    # of the report a link that moves the cursor to it.
    t.page.open(t.link(FAULT_SOURCE))
    t.check("fault: the marked line", t.page.eval(MARKED_LINE), "4")
    t.check("fault: the marked token", t.page.eval(MARKED_TOKEN), "/")
    t.check("fault: the places, links that the keyboard reaches", t.page.eval(PLACES),
            [["NAME.KOV:4:14", 0], ["NAME.KOV:7:24", 0], ["NAME.KOV:7:43", 0],
             ["NAME.KOV:8:6", 0]])
    # 8:6 is "Down" in "Putn(Down(2))", 7:43 the "Down" after the second
    # "return": characters 5 and 42 of their lines.
    for index, cursor in ((3, [7, 5]), (2, [6, 42]), (0, [3, 13])):
        t.page.run(f"document.querySelectorAll('#status a')[{index}].click()")
        t.check(f"fault: link {index} moves the cursor", t.page.eval(CURSOR), cursor)
    t.page.set_source(FAULT_SOURCE + "\n")
    t.check("fault: an edit takes the mark away", t.page.eval(MARKED_LINE), None)

    # A normal end and an exit, as the status says them (the exit value is
    # the low byte of 263, 7).
    for source, status in (("code Putn(N) = 3;\nbeg Putn(1) end\n", "ended"),
                           ("beg exi 263 end\n", "ended by exit with the value 7")):
        t.page.open(t.link(source))
        t.check(f"end: {status}", t.page.text("status"), status)

    # The step limit over many slices: the same instruction and message as
    # in one call.
    t.page.open(t.link(RUNAWAY, steps="1000002"))
    t.check("step limit: message", t.page.text("status"), RUNAWAY_LIMIT)
    t.check("step limit: the marked line", t.page.eval(MARKED_LINE), "2")
    t.check("step limit: the marked token", t.page.eval(MARKED_TOKEN), "1")

    # Input read all through a run of many slices.
    t.page.open(t.link(READS, input="1 2 3\n4 5\n"))
    t.check("input: the sum", (t.page.text("output"), t.page.text("status")), ("15", "ended"))

    # Megabytes of output: the page answers meanwhile, keeps the last 1 MiB
    # and says how much it left out.
    open_source(t, t.base, BIG)
    t.page.run(WATCH)
    start(t, "100000000")
    t.page.wait("document.body.dataset.finished === '1'", "big output")
    shown = t.page.text("output")
    t.check("big output: the bytes kept", len(shown), KEPT)
    t.check("big output: the end of the output", shown.endswith(LINE + LINE + "12345"), True)
    t.check("big output: the note",
            (t.page.eval("document.getElementById('output-note').hidden"),
             t.page.text("output-note")),
            (False, f"(the first {BIG_DROPPED} bytes of the output are not shown: "
                    f"only the last {KEPT} are)"))
    t.check("big output: the page answered", t.page.eval("kovaGap") < 500, True)
    t.check("big output: all of it laid out at the end",
            t.page.eval("document.querySelectorAll('#output .far').length"), 0)
    t.page.set_source("code Putn(N) = 3;\nbeg Putn(1) end\n")
    t.page.click("run")
    t.page.wait("document.body.dataset.finished === '2'", "the run after big output")
    t.check("big output: the next run has no note",
            (t.page.text("output"), t.page.eval("document.getElementById('output-note').hidden")),
            ("1", True))

    # Output without end, faster than the page could show it: the page
    # answers, shows the last 1 MiB of lines, and stops the run.
    open_source(t, t.base, FLOOD)
    start(t)
    t.page.wait("!document.getElementById('output-note').hidden", "flood: the note")
    t.page.run(WATCH)
    time.sleep(1)
    t.check("flood: the page answers", t.page.eval("kovaGap") < 300, True)
    t.page.click("stop")
    t.page.wait(f"{STATE} === 'stopped'", "flood: the stop")
    t.check("flood: the place of the stop", t.page.text("status") in FLOOD_PLACES, True)
    shown = t.page.text("output")
    note = t.page.text("output-note")
    t.check("flood: no more than 1 MiB shown", 0 < len(shown) <= KEPT, True)
    # The first line shown may be the end of one; each after it is a number.
    t.check("flood: whole lines", re.fullmatch(r"[0-9-]*\n(-?[0-9]+\n)*-?[0-9]*", shown)
            is not None, True)
    t.check("flood: the note", re.fullmatch(r"\(the first [0-9]+ bytes of the output are not "
                                            rf"shown: only the last {KEPT} are\)", note)
            is not None, True)
