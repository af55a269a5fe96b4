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

  // The block around the cursor: a "beg" or "end" under it (known by its
  // first three letters, between apostrophes in capitals too) and the one
  // that pairs with it are marked. "[" and "]" stand for them in a
  // statement and may pair with either, and a table's brackets are always
  // balanced, so all four count alike; no other statement ends with "end".
  const blockKeys = new Map([['BEG', 1], ['END', -1]].map(([token, step]) => [
    KOVA_WORDS.find((w) => w.token === token).spelling.slice(0, 3), step]));
  const scanLines = 5000;  // how far the partner is looked for, each way
  function blockStep(token) {
    const type = token.type ?? '';
    if (/\bkova-statement\b/.test(type)) {
      return blockKeys.get(token.string.slice(0, 3).toLowerCase()) ?? 0;
    }
    if (!/\bkova-bracket\b/.test(type)) return 0;
    return { '[': 1, ']': -1 }[token.string] ?? 0;
  }
  // The block word or bracket at POS: the token after it, else the one before.
  function blockTokenAt(pos) {
    const length = cm.getLine(pos.line).length;
    for (const ch of [pos.ch + 1, pos.ch]) {
      if (ch < 1 || ch > length) continue;
      const token = cm.getTokenAt({ line: pos.line, ch }, true);
      if (blockStep(token) !== 0) return token;
    }
    return null;
  }
  function partnerOf(line, token) {
    const step = blockStep(token);
    let depth = 0;
    const last = step > 0 ? Math.min(cm.lineCount() - 1, line + scanLines)
      : Math.max(0, line - scanLines);
    for (let l = line; step > 0 ? l <= last : l >= last; l += step) {
      const tokens = cm.getLineTokens(l, true);
      if (step < 0) tokens.reverse();
      for (const t of tokens) {
        if (l === line && (step > 0 ? t.start < token.end : t.start >= token.start)) continue;
        const s = blockStep(t);
        if (s === step) depth += 1;
        else if (s === -step && depth-- === 0) return { line: l, token: t };
      }
    }
    return null;
  }
  let blockMarks = [];
  function markBlock() {
    for (const mark of blockMarks) mark.clear();
    blockMarks = [];
    if (cm.somethingSelected()) return;
    const pos = cm.getCursor();
    const token = blockTokenAt(pos);
    if (!token) return;
    const partner = partnerOf(pos.line, token);
    const cls = partner ? 'kova-block-match' : 'kova-block-unmatched';
    const mark = (line, t) => cm.markText({ line, ch: t.start }, { line, ch: t.end },
      { className: cls });
    blockMarks.push(mark(pos.line, token));
    if (partner) blockMarks.push(mark(partner.line, partner.token));
  }
  cm.on('cursorActivity', markBlock);

  // Vim's keys, when the box in the header says so; the choice is kept
  // for the next visit (where the browser keeps anything for this page).
  const vimBox = document.getElementById('vim');
  const vimKey = 'kova-playground-vim';
  function setVim(on) {
    vimBox.checked = on;
    cm.setOption('keyMap', on ? 'vim' : 'default');
    try {
      localStorage.setItem(vimKey, on ? '1' : '0');
    } catch (error) {
      // no storage here (a file:// page in some browsers): only this visit
    }
  }
  vimBox.addEventListener('change', () => {
    setVim(vimBox.checked);
    cm.focus();
  });
  try {
    if (localStorage.getItem(vimKey) === '1') setVim(true);
  } catch (error) {
    // as above
  }

  // The editor fills its box, whose size the page's layout sets.
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => cm.refresh()).observe(cm.getWrapperElement().parentElement);
  }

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
    setVim,
  };
})();
