"""Diagnostics as the source is typed, and the hover of a name: the language
server's answers from the module, without pressing Compile."""

import json

from selenium.webdriver.common.action_chains import ActionChains

CM = "document.querySelector('.CodeMirror').CodeMirror"

# A comment with a character of two bytes (ö, ß) and one of four (a face,
# two UTF-16 units) before the name on the same line: the marks stand where
# the editor counts the line's characters, not its bytes.
WIDE = "\\ größe \U0001F600 \\"

# What the compiler stops at, by hand: the mark's range as the editor's
# (line, ch) from 0, the text under it, and its title, which is the
# message as an editor shows it with the error's number; each an error
# (the protocol's severity 1).
DIAGNOSTICS = [
    # "X := 1 X" misses its ";": the error is found at the second X
    # (characters 11 to 12 of line 3).
    ("missing ;", "code Putn(N) = 3;\nint X;\nbeg X := 1 X := 2; Putn(X) end\n",
     (2, 11, 2, 12), "X", "; EXPECTED (error 41)"),
    # The same after the wide comment: "beg X := 1 " is 11 characters, the
    # comment 1 + 1 + 5 + 1 + 2 + 1 + 1 = 12 and a blank, so X stands at 24.
    ("missing ; after wide characters",
     "code Putn(N) = 3;\nint X;\nbeg X := 1 " + WIDE + " X := 2; Putn(X) end\n",
     (2, 24, 2, 25), "X", "; EXPECTED (error 41)"),
    # Found at the end of the text, the error stands at its cause, the
    # "begin" of line 2 left open, with kova's note in the message.
    ("block left open", "integer T;\nbegin\n  T := 1;\n",
     (1, 0, 1, 5), "begin", "EOF INSIDE BLOCK\nnote: this begin has no end (error 62)"),
]

# Hover: the server's text for each name (tests/lsp/protocol_test.cpp reads
# it so), the main program's variables a word each from offset 2. Each name
# is stored and read, so that no warning marks the source.
HOVER_SOURCE = ("code Putn(N) = 3;\ninteger Total, Grid(2, 3);\n"
                "begin " + WIDE + " Total := 5; Grid(1, 2) := Total; Putn(Grid(1, 2)) end\n")
HOVERS = [
    # Line 3: "begin " and the comment (12) and a blank: Total at 19 to 23.
    ("Total after wide characters", (2, 21),
     "**integer Total**: global, declared at line 2.\n\n"
     "In the compiler's table: kind 2, level 0, offset 2."),
    # Grid at 31 to 34; its sizes are numbers, so their product is told.
    ("Grid", (2, 33),
     "**integer Grid(2, 3)**: global array of 2 \u00d7 3 elements, declared at line 2.\n\n"
     "In the compiler's table: kind 2, level 0, offset 4."),
    ("Putn where it is declared", (0, 6),
     "**code Putn(N) = 3**: library routine 3, 1 parameter, declared at line 1.\n\n"
     "In the compiler's table: kind 7, level 0, number 3."),
]
# X stored and never read, Y never used: two warnings, no error.
WARNED_SOURCE = "integer X, Y;\nX := 1\n"
# Past the first error (line 2) the compiler read nothing.
STOPPED_SOURCE = "integer X;\nX := 1 +;\nX := 2\n"
STOPPED = ("Not known: the compilation stopped at the first error (line 2), "
           "so what follows it is not compiled.")
# Ends right after "^", whose character constant needs one more character:
# the compiler's run-time error 3, at the end of the text.
END_SOURCE = "integer X;\nX := ^"


def analyses(t):
    return t.page.eval("KovaDiagnose.analyses()")


def edit(t, script):
    """Runs an edit of the editor and waits for the analysis after it."""
    before = analyses(t)
    t.page.run(script)
    t.page.wait(f"KovaDiagnose.analyses() > {before}", "the analysis after an edit")
    return before


def marks(t):
    """The diagnostic marks: range, text, title and severity of each."""
    return t.page.eval(f"""{CM}.getAllMarks()
        .filter((m) => (m.className ?? '').split(' ').includes('kova-diagnostic'))
        .map((m) => {{ const r = m.find();
          return [[r.from.line, r.from.ch, r.to.line, r.to.ch], {CM}.getRange(r.from, r.to),
                  m.attributes.title, m.attributes['data-severity']]; }})""")


def marked_line(t):
    return t.page.eval("document.querySelector('.kova-diagnostic-line .CodeMirror-linenumber')"
                       "?.textContent ?? null")


def move_mouse(t, x, y):
    actions = ActionChains(t.page.driver)
    actions.w3c_actions.pointer_action.move_to_location(int(x), int(y))
    actions.perform()


def hover(t, line, ch):
    """Rests the mouse on the middle of the character at line:ch and waits
    for the tooltip; its paragraphs and its bold text."""
    box = t.page.eval(f"{CM}.charCoords({{ line: {line}, ch: {ch} }}, 'window')")
    move_mouse(t, (box["left"] + box["right"]) / 2, (box["top"] + box["bottom"]) / 2)
    t.page.wait("!document.querySelector('.kova-hover').hidden", f"the hover at {line}:{ch}",
                timeout=10)
    return t.page.eval("""((tip) => [[...tip.querySelectorAll('p')].map((p) => p.textContent),
        [...tip.querySelectorAll('strong')].map((s) => s.textContent)])(
        document.querySelector('.kova-hover'))""")


def move_away(t):
    """The mouse past the end of line 1, where no name is: the tooltip goes."""
    box = t.page.eval(f"{CM}.getWrapperElement().getBoundingClientRect()")
    line = t.page.eval(f"{CM}.charCoords({{ line: 0, ch: 0 }}, 'window')")
    move_mouse(t, box["right"] - 30, (line["top"] + line["bottom"]) / 2)
    t.page.wait("document.querySelector('.kova-hover').hidden", "the hover to hide")


def shown(markdown):
    """The paragraphs and the bold text that markdown shows."""
    paragraphs = markdown.split("\n\n")
    bold = [piece for p in paragraphs for piece in p.split("**")[1::2]]
    return [[p.replace("**", "") for p in paragraphs], bold]


def run(t):
    t.page.open(t.base, job=False)
    t.page.wait("KovaDiagnose.analyses() >= 1", "the first analysis")

    for what, source, place, text, title in DIAGNOSTICS:
        edit(t, f"{CM}.setValue({json.dumps(source)})")
        t.check(f"diagnostic, {what}: the mark", marks(t), [[list(place), text, title, "error"]])
        t.check(f"diagnostic, {what}: the line in the gutter", marked_line(t), str(place[0] + 1))

    # Warnings: X stored and never read (line 1, ch 8), Y never used (ch
    # 11). Their lines are marked in the gutter in the warning's colour, not
    # the error's, and get no background of their own.
    edit(t, f"{CM}.setValue({json.dumps(WARNED_SOURCE)})")
    t.check("warnings: the marks",
            [(place, severity) for place, _, _, severity in marks(t)],
            [([0, 8, 0, 9], "warning"), ([0, 11, 0, 12], "warning")])
    t.check("warnings: the gutter's line a warning's", marked_line(t), "1")
    t.check("warnings: no error's colour, no background",
            t.page.eval("[...document.querySelectorAll('.kova-diagnostic-line')].some((e) =>"
                        " !e.className.includes('kova-diagnostic-line-warning')"
                        " || e.className.includes('kova-diagnostic-line-error')"
                        " || e.className.includes('CodeMirror-linebackground'))"),
            False)

    # Mended by typing the ";" after "X := 1": the mark on X, moved along
    # by the edit, goes with the next analysis.
    edit(t, f"{CM}.setValue({json.dumps(DIAGNOSTICS[0][1])})")
    edit(t, f"{CM}.replaceRange(';', {{ line: 2, ch: 10 }})")
    t.check("diagnostic mended: no mark", marks(t), [])
    t.check("diagnostic mended: no marked line", marked_line(t), None)

    # Keys typed in a row are one analysis, after the last of them.
    before = edit(t, "let at = 11; for (const ch of ' X := 3;') "
                     f"{CM}.replaceRange(ch, {{ line: 2, ch: at++ }})")
    t.check("diagnostics: one analysis for a burst of edits", analyses(t), before + 1)

    # An error at the very end of the text has an empty range: a mark of
    # its own at the end, still with the message.
    edit(t, f"{CM}.setValue({json.dumps(END_SOURCE)})")
    t.check("diagnostic at the end of the text",
            t.page.eval("[...document.querySelectorAll('.kova-diagnostic-end')]"
                        ".map((e) => [e.title, e.dataset.severity])"),
            [['I/O ERROR: the source ends right after a small letter or "^" (run-time 3)',
              "error"]])

    # Nothing above compiled: no job ran, the console is empty.
    t.check("diagnostics: without Compile", (t.page.finished(), t.page.text("console")), (0, ""))

    edit(t, f"{CM}.setValue({json.dumps(HOVER_SOURCE)})")
    t.check("hover source: no diagnostic", marks(t), [])
    for what, (line, ch), markdown in HOVERS:
        t.check(f"hover, {what}", hover(t, line, ch), shown(markdown))
        move_away(t)
    edit(t, f"{CM}.setValue({json.dumps(STOPPED_SOURCE)})")
    t.check("hover past the first error", hover(t, 2, 0), shown(STOPPED))
    move_away(t)
