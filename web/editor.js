// The source editor (CodeMirror over the text area #source) and the marks
// the page puts on it: places given as kova and kic give them, a line from
// 1 and a column that counts bytes from 1 in the source as the compiler
// reads it.
'use strict';

const KovaEditor = (() => {
  const cm = CodeMirror.fromTextArea(document.getElementById('source'), {
    mode: 'kova',
    lineNumbers: true,
    gutters: ['kova-breakpoints', 'CodeMirror-linenumbers'],
    indentUnit: 2,
    tabSize: 8,
    indentWithTabs: false,
    extraKeys: { Tab: (editor) => editor.replaceSelection('  ') },
    inputStyle: 'contenteditable',
    spellcheck: false,
  });
  const encoder = new TextEncoder();

  // A KOVA source is a DOS text: its lines end with CR LF (a line comment
  // runs to the next CR). The editor hands out LF only.
  const sourceBytes = () => encoder.encode(cm.getValue().replace(/\r?\n/g, '\r\n'));

  // The editor's position of LINE:COLUMN; a column past the line's end is
  // its end.
  function posOf(line, column) {
    const text = cm.getLine(line - 1) ?? '';
    let bytes = 0;
    let ch = 0;
    while (ch < text.length && bytes < column - 1) {
      const code = text.codePointAt(ch);
      bytes += encoder.encode(String.fromCodePoint(code)).length;
      ch += code > 0xffff ? 2 : 1;
    }
    return { line: Math.max(0, Math.min(line - 1, cm.lineCount() - 1)), ch };
  }

  // Where the token at `from` ends: a run of name characters, a string, or
  // one character.
  function tokenEnd(from) {
    const text = cm.getLine(from.line) ?? '';
    let ch = from.ch;
    if (/[A-Za-z0-9_$%]/.test(text[ch] ?? '')) {
      while (ch < text.length && /[A-Za-z0-9_$%]/.test(text[ch])) ch += 1;
    } else if (text[ch] === '"') {
      ch = text.indexOf('"', ch + 1);
      ch = ch < 0 ? text.length : ch + 1;
    } else {
      ch = Math.min(ch + 1, text.length);
    }
    return { line: from.line, ch };
  }

  // Marks of one kind ("error", "stopped", ...): the line in the gutter and
  // the background, the token underlined.
  const marks = new Map();
  function clearMarks(kind) {
    for (const [key, list] of marks) {
      if (kind !== undefined && key !== kind) continue;
      for (const undo of list) undo();
      marks.delete(key);
    }
  }
  function markPlace(kind, line, column) {
    const from = posOf(line, column);
    const to = tokenEnd(from);
    const handle = cm.getLineHandle(from.line);
    const cls = 'kova-' + kind;
    cm.addLineClass(handle, 'gutter', cls + '-line');
    cm.addLineClass(handle, 'background', cls + '-line');
    const text = to.ch > from.ch ? cm.markText(from, to, { className: cls + '-token' }) : null;
    const list = marks.get(kind) ?? [];
    list.push(() => {
      cm.removeLineClass(handle, 'gutter', cls + '-line');
      cm.removeLineClass(handle, 'background', cls + '-line');
      if (text) text.clear();
    });
    marks.set(kind, list);
    return from;
  }

  // Moves the cursor to LINE:COLUMN, selecting the character there, and
  // shows it.
  function goTo(line, column) {
    const from = posOf(line, column);
    const text = cm.getLine(from.line) ?? '';
    cm.focus();
    cm.setSelection(from, { line: from.line, ch: Math.min(from.ch + 1, text.length) });
    cm.scrollIntoView(from, 60);
  }

  // The offset of the cursor in the editor's text (lines ending with LF).
  const cursorOffset = () => cm.indexFromPos(cm.getCursor('from'));

  return {
    cm,
    getValue: () => cm.getValue(),
    setValue: (text) => cm.setValue(text),
    onChange: (f) => cm.on('changes', f),
    sourceBytes,
    posOf,
    markPlace,
    clearMarks,
    goTo,
    cursorOffset,
  };
})();
