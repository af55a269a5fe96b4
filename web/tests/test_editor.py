"""The editor: KOVA's colours against the grammars' shared case file and the
compiler's table of words, the beg/end pairs, Vim's keys, the dark theme,
the layout at two widths, and Share's link with input and a step limit."""

import json
import pathlib
import re
import string
import sys
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains

ROOT = pathlib.Path(__file__).resolve().parents[2]
CASES = ROOT / "tests/editors"

CM = "document.querySelector('.CodeMirror').CodeMirror"


def reserved_words():
    """scripts/reserved_words.py as a module: the words as the grammars get them."""
    if str(ROOT / "scripts") not in sys.path:
        sys.path.insert(0, str(ROOT / "scripts"))
    import reserved_words as words  # noqa: E402
    return words


def marks(tsv):
    """(line, text, its column, CodeMirror classes) of highlight.tsv's rows."""
    rows = []
    lines = (CASES / "highlight.kov").read_text().split("\n")
    for row in tsv.split("\n"):
        if not row or row.startswith("#"):
            continue
        cols = row.split("\t")
        line, text, nth = int(cols[0]), cols[1], 1
        if text[0].isdigit() and ":" in text[1:]:
            nth, text = text.split(":", 1)
            nth = int(nth)
        at = -1
        for _ in range(nth):
            at = lines[line - 1].index(text, at + 1)
        rows.append((line, text, at, cols[4]))
    return rows


def word_cases():
    """Every word of the table written out and by its key, in small letters
    and in capitals between apostrophes, and every other word of one to three
    letters both ways: (source line, column of the word, classes)."""
    table = reserved_words()
    rows = table.read_table()
    # Vim's group kovaOperatorWord is the class kova-operator-word.
    style = {kind: "kova" + re.sub("([A-Z])", r"-\1", group).lower()
             for kind, group, _ in table.KINDS}
    cases = []

    def add(word, cls):
        cases.append((word, 0, cls))
        cases.append(("'" + word.upper() + "'", 1, "kova-folded " + cls))

    keys = set()
    for _, spelling, kind, _ in rows:
        keys.add(table.key(spelling))
        add(spelling, style[kind])
        if table.key(spelling) != spelling:
            add(table.key(spelling), style[kind])
    letters = string.ascii_lowercase
    for a in letters:
        add(a, "kova-error")
        for b in letters:
            if a + b not in keys:
                add(a + b, "kova-error")
            for c in letters:
                if a + b + c not in keys:
                    add(a + b + c, "kova-error")
    return cases


# The mode run over lines one by one, each from the start state: the
# classes of the token at each case's column.
RUN_MODE = """
const mode = CodeMirror.getMode({}, 'kova');
return arguments[0].map(([line, column]) => {
  const state = CodeMirror.startState(mode);
  const stream = new CodeMirror.StringStream(line, 8);
  while (!stream.eol()) {
    const style = mode.token(stream, state);
    if (stream.pos > column) return style;
    stream.start = stream.pos;
  }
  return 'nothing';
});
"""


def check_colours(t):
    t.page.open(t.link("", run="0"), job=False)
    source = (CASES / "highlight.kov").read_text()
    t.page.set_source(source)
    rows = marks((CASES / "highlight.tsv").read_text())
    places = json.dumps([[line - 1, at + 1] for line, _, at, _ in rows])
    got = t.page.eval(f"{places}.map(([line, ch]) => {CM}.getTokenTypeAt({{line, ch}}))")
    wrong = [(line, text, have, want) for (line, text, _, want), have in zip(rows, got)
             if have != want]
    t.check(f"colours: the {len(rows)} places of highlight.kov", wrong, [])

    cases = word_cases()
    got = t.page.driver.execute_script(RUN_MODE, [[line, at] for line, at, _ in cases])
    wrong = [(line, have, want) for (line, _, want), have in zip(cases, got) if have != want]
    t.check(f"colours: the compiler's words and no others ({len(cases)} lines)", wrong[:20], [])


# Each place: the cursor, and the pairs marked then (line, from, to), or
# the lone word marked as having none.
BLOCKS = (
    "beg\n"                                  # 0
    "  if 1 the beginning X := 1 end;\n"     # 1
    "  \\ beg \\ Y := \"end\";\n"           # 2
    "  [ Y := [1, 2] end;\n"                 # 3
    "  'BEGIN' Z := 3 'END';\n"              # 4
    "  Zend := 1 \\\\ end\n"                 # 5
    "end\n"                                  # 6
)
BLOCK_CASES = [
    ("the first beg: the last end, past those in a comment and a string",
     (0, 0), [[0, 0, 3], [6, 0, 3]]),
    ("the last end, backwards", (6, 3), [[0, 0, 3], [6, 0, 3]]),
    ("inside beginning: its end", (1, 15), [[1, 11, 20], [1, 28, 31]]),
    ("right after an end: its beginning", (1, 31), [[1, 11, 20], [1, 28, 31]]),
    ("a statement's [ and the end it ends with, past a table", (3, 2), [[3, 2, 3], [3, 16, 19]]),
    ("words between apostrophes", (4, 4), [[4, 3, 8], [4, 18, 21]]),
    ("a name that holds end", (5, 3), []),
    ("a comment that holds beg", (2, 5), []),
]


def block_marks(t, line, ch):
    t.page.run(f"{CM}.setCursor({{line: {line}, ch: {ch}}})")
    return t.page.eval(
        f"{CM}.getAllMarks().filter((m) => m.className === 'kova-block-match')"
        ".map((m) => m.find()).map(({from, to}) => [from.line, from.ch, to.ch])"
        ".sort((a, b) => a[0] - b[0] || a[1] - b[1])")


def check_blocks(t):
    t.page.set_source(BLOCKS)
    for what, (line, ch), want in BLOCK_CASES:
        t.check(f"beg/end: {what}", block_marks(t, line, ch), want)
    t.page.set_source("beg\n  X := 1;\n")
    t.page.run(f"{CM}.setCursor({{line: 0, ch: 1}})")
    t.check("beg/end: a beg without its end is marked so",
            t.page.eval(f"{CM}.getAllMarks().map((m) => [m.className, m.find().from.ch,"
                        " m.find().to.ch])"), [["kova-block-unmatched", 0, 3]])


def type_keys(t, line, keys):
    t.page.run(f"{CM}.focus(); {CM}.setCursor({{line: {line}, ch: 0}})")
    ActionChains(t.page.driver).send_keys(keys).perform()


def check_vim(t):
    page = t.link("A := 1;\nB := 2;\nC := 3\n", run="0")
    t.page.open(page, job=False)
    t.page.click("vim")
    t.check("vim: the key map", t.page.eval(f"{CM}.getOption('keyMap')"), "vim")
    type_keys(t, 1, "dd")
    t.check("vim: dd deletes the line", t.page.source(), "A := 1;\nC := 3\n")
    # The choice holds for the next visit, and so does its undoing.
    t.page.open(page, job=False)
    t.check("vim: kept", t.page.eval(f"[document.getElementById('vim').checked,"
                                     f" {CM}.getOption('keyMap')]"), [True, "vim"])
    t.page.click("vim")
    type_keys(t, 1, "dd")
    t.check("vim off: dd is typed", t.page.source(), "A := 1;\nddB := 2;\nC := 3\n")
    t.page.open(page, job=False)
    t.check("vim off: kept", t.page.eval(f"[document.getElementById('vim').checked,"
                                         f" {CM}.getOption('keyMap')]"), [False, "default"])


# The colours and backgrounds of every token on screen: (class, colour,
# background), the background being the first one not transparent from the
# token outwards.
TOKEN_COLOURS = """
return [...document.querySelectorAll('.CodeMirror-code span[class*="cm-kova-"]')].map((span) => {
  let back = span;
  while (getComputedStyle(back).backgroundColor === 'rgba(0, 0, 0, 0)') back = back.parentElement;
  return [span.className, getComputedStyle(span).color, getComputedStyle(back).backgroundColor];
});
"""


def luminance(rgb):
    parts = [int(x) / 255 for x in rgb[rgb.index("(") + 1:rgb.index(")")].split(",")[:3]]
    linear = [p / 12.92 if p <= 0.04045 else ((p + 0.055) / 1.055) ** 2.4 for p in parts]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def check_themes(t):
    t.page.set_source((CASES / "highlight.kov").read_text())
    driver = t.page.driver
    seen = {}
    for scheme in ("light", "dark"):
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        back = t.page.eval("getComputedStyle(document.querySelector('.CodeMirror'))"
                           ".backgroundColor")
        seen[scheme] = (back, t.page.eval("getComputedStyle(document.body).backgroundColor"))
        tokens = driver.execute_script(TOKEN_COLOURS)
        # Every token readable on its background (4.5:1, as for body text).
        poor = sorted({(cls, colour, background) for cls, colour, background in tokens
                       if contrast(colour, background) < 4.5})
        t.check(f"{scheme} theme: the tokens' contrast", poor, [])
        t.check(f"{scheme} theme: the kinds of token shown",
                len({cls for cls, _, _ in tokens}) >= 15, True)
        t.check(f"{scheme} theme: the editor's background is {scheme}",
                luminance(back) > 0.5 if scheme == "light" else luminance(back) < 0.1, True)
    t.check("dark theme: the page's background changes too", seen["light"][1] != seen["dark"][1],
            True)
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})


RECT = ("((r) => [r.left, r.top, r.right, r.bottom])"
        "(document.querySelector({}).getBoundingClientRect())")


def rect(t, selector):
    return t.page.eval(RECT.format(json.dumps(selector)))


def check_layout(t):
    driver = t.page.driver
    try:
        driver.set_window_size(1400, 1000)
        t.page.open(t.link("code Putn(N) = 3;\nbeg Putn(7) end\n"))
        height = t.page.eval("window.innerHeight")
        for debugging in ("0", "1"):
            t.page.run(f"document.body.dataset.debugging = '{debugging}'")
            editor = rect(t, ".CodeMirror")
            t.check(f"1400x1000, debugging {debugging}: the editor reaches the window's bottom",
                    0 <= height - editor[3] <= 60, True)
            t.check(f"1400x1000, debugging {debugging}: the results on the right",
                    rect(t, ".results")[0] >= editor[2], True)
            t.check(f"1400x1000, debugging {debugging}: the debugger's panes and bar shown",
                    [t.page.eval(f"document.querySelector('{s}').offsetHeight > 0")
                     for s in ("#debugbar", ".debugging")], [debugging == "1"] * 2)
        t.page.run("delete document.body.dataset.debugging")

        # Narrow: one column, a long line and the code file's wide lines
        # scroll inside their panes, not the page.
        driver.set_window_size(800, 1000)
        t.page.open(t.link("code Putn(N) = 3;\nbeg Putn(7) end \\" + "x" * 300 + "\\\n"))
        t.page.wait("document.getElementById('listing').textContent !== ''", "the listing")
        source, results = rect(t, ".source"), rect(t, ".results")
        t.check("800 wide: the results under the source", results[1] >= source[3], True)
        t.check("800 wide: no horizontal scroll",
                t.page.eval("document.documentElement.scrollWidth <= window.innerWidth"), True)
        t.check("800 wide: the editor has room",
                t.page.eval("document.querySelector('.CodeMirror').offsetHeight") >= 300, True)
    finally:
        driver.set_window_size(1400, 1000)


# Reads a number, writes it plus one and loops for ever: the output shows
# the input was there, and the run ends by the step limit.
SHARED = "code Getn = 4, Putn(N) = 3;\nint I;\nbeg Putn(Getn + 1); loo I := I + 1 end\n"


def check_share(t):
    t.page.open(t.link("", run="0"), job=False)
    t.page.set_source(SHARED)
    t.page.run("document.getElementById('input').value = '41\\n';"
               "document.getElementById('steps').value = '5000'")
    t.page.click("share")
    link = t.page.eval("document.getElementById('link').value")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)
    t.check("share: the link's source, input, step limit and run",
            [query.get(k) for k in ("code", "input", "steps", "run")],
            [[SHARED], ["41\n"], ["5000"], ["1"]])
    t.page.open(link)
    t.check("share: the opened link's input and step limit",
            t.page.eval("[document.getElementById('input').value,"
                        " document.getElementById('steps').value]"), ["41\n", "5000"])
    t.check("share: the run read the input", t.page.text("output"), "42")
    t.check("share: the run stopped at the step limit",
            "stopped: step limit of 5000 instructions reached" in t.page.text("status"), True)


def run(t):
    check_colours(t)
    check_blocks(t)
    check_vim(t)
    check_themes(t)
    check_layout(t)
    check_share(t)
