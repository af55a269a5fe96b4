// The code file's and the listing's panes. The listing (kic dis -S) is one
// element per line, each instruction under the source line it came from, so
// that the editor's cursor and a click in the listing show each other.
'use strict';

const KovaListing = (() => {
  const $ = (id) => document.getElementById(id);
  const decoder = new TextDecoder();
  const cm = KovaEditor.cm;
  const EOF_MARK = 26;  // the DOS end of text, which a code file ends with

  // "; L: text" begins the instructions of source line L.
  const SOURCE_LINE = /^; (\d+): /;
  // "AAAA  BB ..." an instruction or data at an address.
  const INSTRUCTION = /^[0-9A-F]{4}  [0-9A-F]{2}/;

  let linkedLine = 0;     // the source line shown in both panes, 0: none
  let linkedHandle = null;

  function showCode(bytes) {
    const pane = $('code');
    const parts = [];
    let start = 0;
    for (let i = 0; i <= bytes.length; i += 1) {
      if (i < bytes.length && bytes[i] !== EOF_MARK) continue;
      if (i > start) parts.push(document.createTextNode(decoder.decode(bytes.subarray(start, i))));
      if (i < bytes.length) {
        const mark = document.createElement('span');
        mark.className = 'kova-eof';
        mark.textContent = '^Z';
        mark.title = 'byte 26 (Ctrl+Z): the end-of-file mark of a DOS text, ' +
          'which ends the code file';
        parts.push(mark);
      }
      start = i + 1;
    }
    pane.replaceChildren(...parts);
  }

  function showListing(text) {
    const pane = $('listing');
    linkedLine = 0;
    if (text === null || text === undefined) {
      pane.replaceChildren();
      return;
    }
    // Each line keeps its line end, so that the pane's text is the
    // listing's, byte for byte.
    const lines = text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
    let line = 0;
    let group = 0;
    pane.replaceChildren(...lines.map((content) => {
      const element = document.createElement('span');
      element.className = 'kova-listing-line';
      element.textContent = content;
      const source = SOURCE_LINE.exec(content);
      if (source) {
        line = Number(source[1]);
        group += 1;
        element.classList.add('kova-listing-source');
      }
      if (source || (line > 0 && INSTRUCTION.test(content))) {
        element.dataset.line = line;
        element.classList.add(group % 2 === 1 ? 'kova-group-odd' : 'kova-group-even');
      }
      return element;
    }));
    linkedLine = cm.getCursor().line + 1;
    link(linkedLine, true);
  }

  // Marks the listing's lines of source line LINE (from 1), and scrolls the
  // first of them into the pane's view unless told not to.
  function link(line, scroll) {
    const pane = $('listing');
    for (const element of pane.querySelectorAll('.kova-linked')) {
      element.classList.remove('kova-linked');
    }
    const linked = pane.querySelectorAll(`[data-line="${line}"]`);
    for (const element of linked) element.classList.add('kova-linked');
    if (linked.length === 0 || !scroll) return;
    // Within the pane only (its lines are placed in it): the page itself
    // stays where it is.
    const first = linked[0];
    const top = first.offsetTop;
    const shown = top >= pane.scrollTop &&
      top + first.offsetHeight <= pane.scrollTop + pane.clientHeight;
    if (!shown) pane.scrollTop = Math.max(0, top - pane.clientHeight / 3);
  }

  function markEditorLine(line) {
    if (linkedHandle) cm.removeLineClass(linkedHandle, 'background', 'kova-linked-line');
    linkedHandle = line > 0 && line <= cm.lineCount() ? cm.getLineHandle(line - 1) : null;
    if (linkedHandle) cm.addLineClass(linkedHandle, 'background', 'kova-linked-line');
  }

  cm.on('cursorActivity', () => {
    const line = cm.getCursor().line + 1;
    if (line === linkedLine) return;
    linkedLine = line;
    markEditorLine(0);
    link(line, true);
  });

  // A click on a line of the listing: its source line in the editor.
  $('listing').addEventListener('click', (event) => {
    const element = event.target.closest('[data-line]');
    if (!element) return;
    const line = Number(element.dataset.line);
    if (line > cm.lineCount()) return;
    linkedLine = line;  // the listing is where the user looks: it stays put
    cm.setCursor({ line: line - 1, ch: 0 });
    cm.scrollIntoView({ line: line - 1, ch: 0 }, 60);
    cm.focus();
    link(line, false);
    markEditorLine(line);
  });

  return { showCode, showListing };
})();
