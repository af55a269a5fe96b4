#!/usr/bin/env python3
"""The editors' lists of reserved words, from the compiler's table
(KOVA_RESERVED_WORDS in src/frontend/reserved_words.h): the words of the Vim
syntax file (between its marker lines), the word patterns of the TextMate
grammar, and the playground's table of words (KOVA_WORDS).

usage: reserved_words.py           rewrite the two grammar files
       reserved_words.py --check   exit 1 if a grammar file is not what it writes
       reserved_words.py --js FILE write the playground's table to FILE
"""

import difflib
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "src/frontend/reserved_words.h"
VIM = ROOT / "editors/vim/syntax/kova.vim"
TEXTMATE = ROOT / "editors/vscode/syntaxes/kova.tmLanguage.json"

# Each kind of word as the editors show it: its Vim syntax group (after
# "kova" or "kovaFolded") and its TextMate scope; in the order the grammars
# list them.
KINDS = [
    ("Statement", "Statement", "keyword.control.kova"),
    ("Declaration", "Declaration", "storage.type.kova"),
    ("Directive", "Directive", "keyword.other.directive.kova"),
    ("Boolean", "Boolean", "constant.language.boolean.kova"),
    ("Operator", "OperatorWord", "keyword.operator.word.kova"),
    ("Port", "Port", "keyword.other.port.kova"),
]
# The words that define or declare a routine, whose name the grammars mark,
# and the word that may stand between them and the name: by their tokens.
ROUTINE_TOKENS = ["PRO", "FUN", "FPR", "FFU"]
INT_TOKEN = "INT"

VIM_BEGIN = '" Made by scripts/reserved_words.py from src/frontend/reserved_words.h:'
VIM_END = '" (the end of what scripts/reserved_words.py makes)'


def read_table():
    """The table's rows in its order: token, spelling, kind, sign."""
    rows = re.findall(r'X\((\w+), "(\w+)", k(\w+), "([^"]*)"\)', TABLE.read_text())
    if not rows:
        sys.exit(f"reserved_words.py: no words found in {TABLE}")
    known = {kind for kind, _, _ in KINDS}
    for token, spelling, kind, _ in rows:
        if kind not in known:
            sys.exit(f"reserved_words.py: {token} has the kind k{kind}, which no editor shows")
    return rows


def key(spelling):
    """The letters the lexer knows a word by: the first three, or both of two."""
    return spelling[:3]


def keys_of(rows, kind, length):
    return [key(s) for _, s, k, _ in rows if k == kind and len(key(s)) == length]


def token_keys(rows, tokens):
    by_token = {token: key(spelling) for token, spelling, _, _ in rows}
    return [by_token[t] for t in tokens]


def vim_words(rows):
    """The lines between the Vim file's markers."""
    lines = [VIM_BEGIN,
             '" each kind of word, its group and its keys of three letters and of two.',
             "let s:kinds = ["]
    for kind, group, _ in KINDS:
        three = "\\|".join(keys_of(rows, kind, 3))
        two = "\\|".join(keys_of(rows, kind, 2))
        lines.append(f"      \\ ['{group}', '{three}', '{two}'],")
    lines.append("      \\ ]")
    lines.append("let s:routine = '" + "\\|".join(token_keys(rows, ROUTINE_TOKENS)) + "'")
    lines.append("let s:int = '" + token_keys(rows, [INT_TOKEN])[0] + "'")
    lines.append(VIM_END)
    return lines


def vim_file(rows, text):
    lines = text.split("\n")
    try:
        first = lines.index(VIM_BEGIN)
        last = lines.index(VIM_END)
    except ValueError:
        sys.exit(f"reserved_words.py: the marker lines are missing in {VIM}")
    return "\n".join(lines[:first] + vim_words(rows) + lines[last + 1:])


def textmate_words(rows, folded):
    """The patterns of "words" (or, between apostrophes, "words-folded")."""
    group = "(?i:" if folded else "(?:"
    patterns = []
    for kind, _, scope in KINDS:
        parts = []
        three = keys_of(rows, kind, 3)
        two = keys_of(rows, kind, 2)
        if three:
            parts.append(group + "|".join(three) + ")[A-Za-z]*")
        if two:
            parts.append(group + "|".join(two) + ")(?![A-Za-z])")
        patterns.append({"match": "|".join(parts), "name": scope})
    # Any other word is none the lexer knows.
    patterns.append({"match": "[A-Za-z][A-Za-z]*" if folded else "[a-z][A-Za-z]*",
                     "name": "invalid.illegal.word.kova"})
    return {"patterns": patterns}


def textmate_file(rows, text):
    grammar = json.loads(text)
    repository = grammar["repository"]
    repository["words"] = textmate_words(rows, False)
    repository["words-folded"] = textmate_words(rows, True)
    routine = "|".join(token_keys(rows, ROUTINE_TOKENS))
    integer = token_keys(rows, [INT_TOKEN])[0]
    repository["routine-name"]["match"] = (
        f"((?:{routine})[A-Za-z]*)(?:\\s+({integer}[A-Za-z]*))?\\s+([A-Z_][A-Za-z0-9_]*)")
    return json.dumps(grammar, indent=2, ensure_ascii=False) + "\n"


def playground_words(rows):
    words = [{"token": token, "spelling": spelling, "kind": kind.lower(), "sign": sign}
             for token, spelling, kind, sign in rows]
    return ("// Made by scripts/reserved_words.py from src/frontend/reserved_words.h.\n"
            "'use strict';\nconst KOVA_WORDS = " + json.dumps(words, indent=1) + ";\n")


def main(args):
    rows = read_table()
    if len(args) == 2 and args[0] == "--js":
        pathlib.Path(args[1]).write_text(playground_words(rows))
        return 0
    if args not in ([], ["--check"]):
        sys.exit(__doc__)
    stale = 0
    for path, make in ((VIM, vim_file), (TEXTMATE, textmate_file)):
        old = path.read_text()
        new = make(rows, old)
        if new == old:
            continue
        if args:
            stale += 1
            name = str(path.relative_to(ROOT))
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), new.splitlines(True), name, name + " (from the table)"))
        else:
            path.write_text(new)
            print(f"reserved_words.py: wrote {path.relative_to(ROOT)}")
    if stale:
        print(f"reserved_words.py: {stale} grammar file(s) differ from the table's words;"
              " run scripts/reserved_words.py")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
