"""The debugger on the page: breakpoints set in the gutter, a session that
steps into a call, out of it and back, a conditional breakpoint, a line
without code, links that open a session, faults, a pause of a runaway loop,
an edit and a run that end a session, and a page from a plain folder."""

import json
import pathlib
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import FAULT_SOURCE, FAULT_TRACEBACK

# Add(N) adds N to Total and prints it; the loop calls it with 10, 20 and 30
# and keeps each sum in Sums. The output is therefore 10, 30 and 60, each
# on a line of its own.
PROGRAM = """code Putn(N) = 3, Nl = 5;
integer I, Total, Sums(3);
procedure Add(N);
  integer N;
  begin
    Total := Total + N;
    Putn(Total); Nl
  end;
begin
  Total := 0;
  for I := 1 to 3 do begin
    Add(I * 10);
    Sums(I - 1) := Total
  end
end
"""
OUTPUT = "10\n30\n60\n"

# Where each line's code begins, as the compiler orders it (an operand
# before its operator, a value before the store; columns count from 1):
#  5:3  the "begin" of Add, its entry, where its frame is made;
#  6:14 the second Total, loaded before N is added and the sum stored;
#  7:10 Total, the argument of Putn, loaded before the call;
# 10:12 the 0 stored in Total;
# 11:12 the 1 that the loop first stores in I; 11:7 the I that the loop's
#       step counts on, which follows the loop's body;
# 12:9  I, the first operand of I * 10, Add's argument; the call itself
#       stands for the name Add, at 12:5;
# 13:5  Sums, whose element's address comes before the value stored. The
#       call of Add returns there, as nothing of line 12 follows it.

# The fault's stack (harness.FAULT_SOURCE), innermost first, each frame at
# the place it stands: Div at its "/", each caller at the name of the one
# it called.
FAULT_STACK = ["Div at NAME.KOV:4:14", "Down at NAME.KOV:7:24", "Down at NAME.KOV:7:43",
               "Down at NAME.KOV:7:43", "main program at NAME.KOV:8:6"]

# The loop's code is RESERVE, then LOAD, CONST, ADD, STORE and a JUMP back
# to the LOAD: of 100 steps the RESERVE takes one, 19 rounds 95, and four
# more reach the JUMP, which stands for the "loo" at 2:1.
RUNAWAY = "int I;\nloo I := I + 1\n"
STEP_LIMIT = ("NAME.KOV:2:1: stopped: step limit of 100 instructions reached\n"
              "  in the main program")


class Session:
    """The page's debugger as a user drives it: clicks, keys and what the
    panes show."""

    def __init__(self, t):
        self.t = t
        self.page = t.page
        self.driver = t.page.driver

    def stops(self):
        return int(self.page.eval("document.body.dataset.debugStops || '0'"))

    def act(self, action, what):
        """Does action, then waits for the session's next report."""
        before = self.stops()
        action()
        self.page.wait(f"Number(document.body.dataset.debugStops || 0) > {before}", what)

    def click(self, element_id, what):
        self.act(lambda: self.page.click(element_id), what)

    def keys(self, what, key, shift=False):
        def press():
            chain = ActionChains(self.driver)
            if shift:
                chain = chain.key_down(Keys.SHIFT)
            chain = chain.send_keys(key)
            if shift:
                chain = chain.key_up(Keys.SHIFT)
            chain.perform()
        self.act(press, what)

    def gutter(self, line):
        """The line number's element of an editor line (from 1)."""
        self.page.run(f"KovaEditor.cm.scrollIntoView({{ line: {line - 1}, ch: 0 }})")
        for element in self.driver.find_elements(By.CSS_SELECTOR, ".CodeMirror-linenumber"):
            if element.text == str(line):
                return element
        raise AssertionError(f"no line number {line}")

    def click_gutter(self, line):
        ActionChains(self.driver).click(self.gutter(line)).perform()

    def set_condition(self, line, condition):
        """Right-click on the line's marker, and the condition typed in."""
        marker = self.page.eval(f"""(() => {{
            const info = KovaEditor.cm.lineInfo({line - 1});
            return info.gutterMarkers && info.gutterMarkers['kova-breakpoints'] || null;
        }})()""")
        ActionChains(self.driver).context_click(marker).perform()
        field = self.driver.find_element(By.CSS_SELECTOR, ".kova-condition input")
        # The field opens with the condition selected: typing replaces it.
        field.send_keys(condition or Keys.DELETE, Keys.ENTER)

    def marked_lines(self):
        """The editor's lines (from 1) with a breakpoint marker."""
        return self.page.eval("""(() => {
            const lines = [];
            KovaEditor.cm.eachLine((h) => {
              if (h.gutterMarkers && h.gutterMarkers['kova-breakpoints'])
                lines.push(KovaEditor.cm.getLineNumber(h) + 1);
            });
            return lines;
        })()""")

    def current_line(self):
        return self.page.eval(
            "document.querySelector('.kova-current-line .CodeMirror-linenumber')?.textContent")

    def stack(self):
        return self.page.eval(
            "[...document.querySelectorAll('#stack li')].map(l => l.textContent)")

    def variables(self):
        """Each group of #variables as [title, ["NAME = VALUE", ...]]."""
        return self.page.eval("""[...document.querySelectorAll('#variables section')].map(s =>
            [s.querySelector('h3').textContent,
             [...s.querySelectorAll(':scope > .kova-var')].map(v =>
               (v.querySelector('summary') ?? v).textContent)])""")

    def elements(self, name):
        """Opens array NAME and gives its elements' lines."""
        self.page.run(f"""[...document.querySelectorAll('#variables details')].find(d =>
            d.querySelector('.kova-name').textContent === {json.dumps(name)}).open = true""")
        script = f"""[...document.querySelectorAll('#variables details')].find(d =>
            d.querySelector('.kova-name').textContent === {json.dumps(name)})
            .querySelectorAll('.kova-elements > .kova-var')"""
        self.page.wait(f"{script}.length > 0", f"the elements of {name}")
        return self.page.eval(f"[...{script}].map(v => v.textContent)")

    def state(self):
        return (self.page.text("status"), self.current_line(), self.stack())

    def debugging(self):
        return self.page.eval("document.body.dataset.debugging")

    def enabled(self):
        return self.page.eval("['continue', 'step', 'next', 'finish', 'stepback']"
                              ".filter(b => !document.getElementById(b).disabled)")

    def open(self, url):
        self.page.open(url, job=False)

    def open_debugging(self, url, what):
        """A link with debug=1: waits for its session's first report."""
        self.page.driver.get(url)
        self.page.wait("Number(document.body.dataset.debugStops || 0) >= 1", what)


def stepping(t, s):
    t.page.open(t.link(PROGRAM, run="0"), job=False)
    # A click on a line number sets a breakpoint there; a second click
    # takes it away again.
    s.click_gutter(13)
    s.click_gutter(10)
    t.check("gutter: two breakpoints", s.marked_lines(), [10, 13])
    s.click_gutter(13)
    t.check("gutter: a second click takes one away", s.marked_lines(), [10])

    s.click("debug", "Debug")
    t.check("debug: stopped at the breakpoint", s.state(),
            ("stopped at NAME.KOV:10:12", "10", ["main program at NAME.KOV:10:12"]))
    t.check("debug: the session is open", s.debugging(), "1")
    t.check("debug: the globals", s.variables(),
            [["Globals", ["I = 0", "Total = 0", "Sums = (0, 0, 0)"]]])
    t.check("debug: no routine to finish", s.enabled(), ["continue", "step", "next", "stepback"])

    s.keys("F10: next", Keys.F10)
    t.check("next: the loop's first line", s.state(),
            ("stopped at NAME.KOV:11:12", "11", ["main program at NAME.KOV:11:12"]))
    s.click("next", "Next")
    t.check("next: the call's line", s.state(),
            ("stopped at NAME.KOV:12:9", "12", ["main program at NAME.KOV:12:9"]))
    t.check("next: I set by the loop", s.variables()[0][1][0], "I = 1")

    s.keys("F11: step into Add", Keys.F11)
    t.check("step: into the call", s.state(),
            ("stopped at NAME.KOV:5:3", "5",
             ["Add at NAME.KOV:5:3", "main program at NAME.KOV:12:5"]))
    t.check("step: the parameter", s.variables(),
            [["Parameters", ["N = 10"]], ["Globals", ["I = 1", "Total = 0", "Sums = (0, 0, 0)"]]])
    # The caller's frame, chosen: its line marked, and its names.
    before = t.page.eval("document.querySelectorAll('#variables section').length")
    t.page.run("document.querySelectorAll('#stack li')[1].click()")
    t.page.wait("document.querySelector('#stack li.selected')?.dataset.frame === '1'",
                "the caller's frame chosen")
    t.check("frame: the caller's line", t.page.eval(
        "document.querySelector('.kova-frame-line .CodeMirror-linenumber')?.textContent"), "12")
    t.check("frame: the caller's names", (before, s.variables()),
            (2, [["Globals", ["I = 1", "Total = 0", "Sums = (0, 0, 0)"]]]))

    s.click("next", "Next in Add")
    t.check("next in Add: the sum", s.state()[0], "stopped at NAME.KOV:6:14")
    s.click("next", "Next in Add again")
    t.check("next in Add: Total added to", (s.state()[0], s.variables()[1][1][1]),
            ("stopped at NAME.KOV:7:10", "Total = 10"))
    s.keys("Shift+F11: finish", Keys.F11, shift=True)
    t.check("finish: back in the caller", s.state(),
            ("stopped at NAME.KOV:13:5", "13", ["main program at NAME.KOV:13:5"]))
    t.check("finish: Add's output, as it was written", t.page.text("output"), "10\n")
    s.click("next", "Next after the element's store")
    t.check("next: the loop's step", s.state()[0], "stopped at NAME.KOV:11:7")
    t.check("next: the element stored", s.variables()[0][1][2], "Sums = (10, 0, 0)")
    t.check("array: its elements", s.elements("Sums"), ["(0) = 10", "(1) = 0", "(2) = 0"])

    s.keys("F9: step back", Keys.F9)
    t.check("step back: the line before", s.state(),
            ("stopped at NAME.KOV:13:5", "13", ["main program at NAME.KOV:13:5"]))
    t.check("step back: the element's old value", s.variables()[0][1][2], "Sums = (0, 0, 0)")
    t.check("step back: the array stays open", s.elements("Sums"),
            ["(0) = 0", "(1) = 0", "(2) = 0"])
    t.check("step back: the output stays", t.page.text("output"), "10\n")

    s.keys("F5: continue", Keys.F5)
    t.check("continue: to the end", (t.page.text("status"), t.page.text("output")),
            ("ended", OUTPUT))
    t.check("continue: the session closed",
            (s.debugging(), s.stack(), s.current_line(), s.enabled()), ("0", [], None, []))
    t.check("continue: the breakpoint stays", s.marked_lines(), [10])


def conditions(t, s):
    t.page.open(t.link(PROGRAM, run="0"), job=False)
    # Stops only when the condition holds: at the second call.
    s.click_gutter(6)
    s.set_condition(6, "N = 20")
    t.check("condition: the marker shows it", t.page.eval(
        "!!document.querySelector('.kova-breakpoint.kova-breakpoint-conditional')"), True)
    s.click("debug", "Debug with a condition")
    t.check("condition: the arrival where it holds", s.state(),
            ("stopped at NAME.KOV:6:14", "6",
             ["Add at NAME.KOV:6:14", "main program at NAME.KOV:12:5"]))
    t.check("condition: N and Total there", s.variables(),
            [["Parameters", ["N = 20"]],
             ["Globals", ["I = 2", "Total = 10", "Sums = (10, 0, 0)"]]])
    s.click("continue", "Continue past the condition")
    t.check("condition: no other arrival stops", (t.page.text("status"), t.page.text("output")),
            ("ended", OUTPUT))

    # A condition that cannot be evaluated stops, and says why.
    s.set_condition(6, "M = 1")
    s.click("debug", "Debug with a bad condition")
    t.check("bad condition: stops at the first arrival", s.state()[0], "stopped at NAME.KOV:6:14")
    t.check("bad condition: why", t.page.text("debugnote"),
            "Error in testing the condition of the breakpoint at line 6: "
            "No symbol \"M\" in current context.")
    s.set_condition(6, "")
    t.check("no condition: a plain breakpoint again", t.page.eval(
        "!!document.querySelector('.kova-breakpoint.kova-breakpoint-conditional')"), False)

    # Lines without code: line 4 declares N and breaks at Add's entry on
    # line 5; line 1 declares the library's routines and breaks on line 2,
    # whose array setup is the program's very first instruction.
    s.click("continue", "Continue")
    t.page.open(t.link(PROGRAM, run="0"), job=False)
    s.click_gutter(4)
    s.click("debug", "Debug at a line without code")
    t.check("no code: the next line's code", (s.state()[0], s.variables()[0]),
            ("stopped at NAME.KOV:5:3", ["Parameters", ["N = 10"]]))
    t.check("no code: the marker moved", s.marked_lines(), [5])
    s.click("stop", "Stop ends the session")
    t.check("stop: the session ended", (s.debugging(), t.page.text("status")),
            ("0", "Debugging stopped."))
    s.click_gutter(5)
    s.click_gutter(1)
    s.click("debug", "Debug at the first instruction")
    t.check("first instruction: its breakpoint is met",
            (t.page.text("status").startswith("stopped at NAME.KOV:2:"), s.marked_lines()),
            (True, [2]))


def links_and_faults(t, s):
    # A tutorial's link: the first of its breakpoints that the program
    # reaches, with its input.
    s.open_debugging(t.link(PROGRAM, run="0", debug="1", **{"break": "13,7"}), "debug link")
    t.check("link: the first breakpoint reached", (s.state(), s.marked_lines()),
            (("stopped at NAME.KOV:7:10", "7",
              ["Add at NAME.KOV:7:10", "main program at NAME.KOV:12:5"]), [7, 13]))
    getn = ("code Getn = 4, Putn(N) = 3;\nint X;\nbeg X := Getn; port(7) := X;\n"
            "Putn(X + 1) end\n")
    s.open_debugging(t.link(getn, run="0", debug="1", input="41\n", **{"break": "4"}),
                     "debug link with input")
    # Putn's argument begins with X, at 4:6; the port holds what X does.
    t.check("link: the input read, the port written", (s.state()[0], s.variables()),
            ("stopped at NAME.KOV:4:6", [["Globals", ["X = 41"]], ["Ports", ["port(7) = 41"]]]))
    s.click("continue", "Continue")
    t.check("link: the output", (t.page.text("status"), t.page.text("output")), ("ended", "42"))

    # A fault shows as a run shows it, with the state at the fault to look
    # at and to go back from; the step limit is told so too.
    s.open_debugging(t.link(FAULT_SOURCE, run="0", debug="1"), "debug a fault")
    t.check("fault: the error", (t.page.text("status"), t.page.eval(
        "document.getElementById('status').className")), (FAULT_TRACEBACK, "fault"))
    t.check("fault: the stack at the fault", (s.stack(), s.variables()),
            (FAULT_STACK, [["Parameters", ["N = 0"]]]))
    t.check("fault: only back", (s.enabled(), s.debugging()), (["stepback"], "1"))
    s.open_debugging(t.link(RUNAWAY, run="0", debug="1", steps="100"), "debug to the step limit")
    t.check("step limit: as a run tells it", t.page.text("status"), STEP_LIMIT)


def pausing(t, s):
    # A loop without end, without a step limit: the page stays responsive
    # while it runs, and Escape or Stop pause it where it stands.
    s.open(t.link(RUNAWAY, run="0", steps="0"))
    t.page.click("debug")
    time.sleep(0.3)
    start = time.monotonic()
    t.check("running: the status", t.page.text("status"), "running")
    t.check("running: the page answers", time.monotonic() - start < 1, True)
    s.keys("Escape: pause", Keys.ESCAPE)
    status = t.page.text("status")
    t.check("pause: stopped in the loop", status.startswith("stopped at NAME.KOV:2:"), True)
    t.check("pause: the loop counted", s.variables()[0][1][0] != "I = 0", True)
    t.page.click("continue")
    time.sleep(0.2)
    t.check("continue: running again", t.page.text("status"), "running")
    s.click("stop", "Stop")
    t.check("stop: paused again", t.page.text("status").startswith("stopped at NAME.KOV:2:"), True)
    # A run ends the session, and runs.
    t.page.set_source("code Putn(N) = 3;\nbeg Putn(7) end\n")
    t.check("edit: ends the session", (s.debugging(), t.page.text("status")),
            ("0", "Debugging ended: the source changed."))
    s.open(t.link(PROGRAM, run="0"))
    s.click_gutter(10)
    s.click("debug", "Debug")
    finished = t.page.finished()
    t.page.click("run")
    t.page.wait_finished(finished + 1, "the run")
    t.check("run: ends the session", (s.debugging(), s.current_line(), t.page.text("output")),
            ("0", None, OUTPUT))

    # Breakpoints go with their lines as the source is edited.
    s.click_gutter(12)
    t.page.run("KovaEditor.cm.replaceRange('\\\\ the sums \\\\\\n', { line: 0, ch: 0 })")
    t.check("edit: the breakpoints moved with their lines", s.marked_lines(), [11, 13])
    s.click("debug", "Debug after the edit")
    t.check("edit: stops at the moved line", s.state()[0], "stopped at NAME.KOV:11:12")


def plain_folder(t, s):
    # From a plain folder no worker starts: the session runs on the page.
    folder = pathlib.Path(t.build).resolve().as_uri() + "/index.html"
    s.open_debugging(folder + "?" + t.link(PROGRAM, run="0", debug="1", **{"break": "10"})
                     .split("?", 1)[1], "debug from a plain folder")
    t.check("file://: stopped", s.state()[0], "stopped at NAME.KOV:10:12")
    s.click("next", "Next")
    t.check("file://: next", s.state()[0], "stopped at NAME.KOV:11:12")
    s.click("continue", "Continue")
    t.check("file://: the end", (t.page.text("status"), t.page.text("output")), ("ended", OUTPUT))


def run(t):
    s = Session(t)
    stepping(t, s)
    conditions(t, s)
    links_and_faults(t, s)
    pausing(t, s)
    plain_folder(t, s)
    # The guide's picture: the third call of Add, its caller below it, and
    # the array opened.
    s.open_debugging(t.link(PROGRAM, run="0", debug="1", **{"break": "7"}), "the picture")
    s.click("continue", "Continue")
    s.click("continue", "Continue")
    s.elements("Sums")
    t.page.screenshot(t.screenshot)
