"""The listing beside the source: its lines by source line, the cursor and
a click linking the two panes; and the code file's end mark."""

from selenium.webdriver.common.by import By

CM = "document.querySelector('.CodeMirror').CodeMirror"

SOURCE = "code Putn(N) = 3;\ninteger I;\nbegin\n  I := 7;\n  Putn(I)\nend\n"
# kic dis -S of SOURCE, each line with the source line it is of (data-line).
# The main program's frame is the results' word and I's (RESERVE 4); I is
# at offset 2, which the one-byte LOAD 0, 2 (80 + 2 / 2) reads; Putn is the
# library's routine 3, INTRINSIC 64 + 3; the code ends with RETURN.
LISTING = [
    ("3", "; 3: begin"),
    ("3", "0000  09 04 00     RESERVE          4"),
    ("4", "; 4:   I := 7;"),
    ("4", "0003  24 07        CONST_SHORT      7"),
    ("4", "0005  03 00 02 00  STORE            0, 2"),
    ("5", "; 5:   Putn(I)"),
    ("5", "0009  81           LOAD             0, 2"),
    ("5", "000A  0C 43        INTRINSIC        67  (#3 PUT_NUMBER)"),
    ("6", "; 6: end"),
    ("6", "000C  06           RETURN"),
]

# A procedure's code begins under its name, a line of its own that belongs
# to no source line; forty lines of the main program push the last one far
# below the listing pane's first view.
LONG_SOURCE = ("code Putn(N) = 3;\ninteger I;\nprocedure Show;\n  Putn(I);\nbegin\n"
               + "".join(f"  I := I + {k};\n" for k in range(40)) + "  Show\nend\n")
LONG_LAST = 46  # "  Show" after the 5 lines before the forty


def listing(t):
    """Each element of the listing: its source line and its text without
    the line end."""
    return t.page.eval("[...document.querySelectorAll('#listing > *')].map((e) => "
                       "[e.dataset.line ?? null, e.textContent.replace(/\\n$/, '')])")


def linked(t):
    return t.page.eval("[...document.querySelectorAll('#listing .kova-linked')]"
                       ".map((e) => e.textContent.replace(/\\n$/, ''))")


def cursor_to(t, line):
    t.page.run(f"{CM}.focus(); {CM}.setCursor({{ line: {line - 1}, ch: 2 }})")


def run(t):
    t.page.open(t.link(SOURCE))
    t.check("listing: the lines and their source lines",
            [tuple(x) for x in listing(t)], [(line, text) for line, text in LISTING])
    # The pane's text is the listing's, each line with its line end.
    t.check("listing: the text as kic lists it", t.page.text("listing"),
            "".join(text + "\n" for line, text in LISTING))
    # Each source line's lines shaded apart from the next one's.
    t.check("listing: alternate shades by source line",
            t.page.eval("[...document.querySelectorAll('#listing .kova-listing-source')]"
                        ".map((e) => e.classList.contains('kova-group-odd'))"),
            [True, False, True, False])

    # The cursor on a source line: that line's part of the listing.
    for line in (4, 5, 3):
        cursor_to(t, line)
        t.check(f"cursor on line {line}: the listing's lines",
                linked(t), [text for at, text in LISTING if at == str(line)])

    # A click on an instruction: its source line in the editor, the cursor
    # there, and the listing's lines of it.
    t.page.driver.find_element(By.XPATH, "//*[@id='listing']/*[starts-with(., '000A')]").click()
    t.check("click on an instruction: the cursor's line",
            t.page.eval(f"{CM}.getCursor().line"), 4)
    t.check("click on an instruction: the editor's line marked",
            t.page.eval(f"[...Array({CM}.lineCount()).keys()]"
                        f".filter((n) => ({CM}.lineInfo(n).bgClass ?? '')"
                        ".split(' ').includes('kova-linked-line'))"), [4])
    t.check("click on an instruction: the listing's lines",
            linked(t), [text for at, text in LISTING if at == "5"])
    cursor_to(t, 2)
    t.check("cursor moved on: the editor's line no longer marked",
            t.page.eval("document.querySelectorAll('.CodeMirror .kova-linked-line').length"), 0)
    t.check("cursor on a line without code: nothing linked", linked(t), [])

    # The code file ends with byte 26, shown as a mark of its own after
    # the end mark "$"; the bytes before it as they are.
    t.check("code file: the end-of-file mark",
            t.page.eval("""((pane) => [pane.lastChild.className, pane.lastChild.textContent,
                pane.lastChild.previousSibling.textContent.endsWith('$'),
                pane.querySelectorAll('.kova-eof').length,
                pane.textContent.includes('\\x1a')])(document.getElementById('code'))"""),
            ["kova-eof", "^Z", True, 1, False])
    t.check("code file: the mark says what it is",
            "byte 26" in t.page.eval("document.querySelector('#code .kova-eof').title"), True)

    # A long listing: the last line's code is scrolled into the pane's view,
    # the page stays where it was.
    t.page.open(t.link(LONG_SOURCE))
    t.check("long listing: the procedure's name belongs to no line",
            [x for x in listing(t) if x[1] == "Show:"], [[None, "Show:"]])
    page_scroll = t.page.eval("window.scrollY")
    cursor_to(t, LONG_LAST)
    t.check("long listing: the last line's code linked",
            linked(t)[:1], [f"; {LONG_LAST}:   Show"])
    t.check("long listing: scrolled into the pane's view",
            t.page.eval("""((pane, first) => {
                const top = first.offsetTop - pane.scrollTop;
                return pane.scrollTop > 0 && top >= 0 &&
                  top + first.offsetHeight <= pane.clientHeight;
              })(document.getElementById('listing'),
                 document.querySelector('#listing .kova-linked'))"""), True)
    t.check("long listing: the page not scrolled", t.page.eval("window.scrollY"), page_scroll)
