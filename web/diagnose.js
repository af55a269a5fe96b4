// Diagnostics as the source is typed, and what a name is on hover, from the
// language server's analysis in the module (web/lsp_api.cpp): the same
// messages, places and hover text as the server gives an editor.
'use strict';

const KovaDiagnose = (() => {
  const cm = KovaEditor.cm;
  const DELAY = 300;        // ms after the last edit
  const HOVER_DELAY = 350;  // ms of the mouse at rest on a name
  const FIELD = '\x1f';
  const RECORD = '\x1e';
  const decoder = new TextDecoder();

  let api = null;        // the module's analysis, once loaded
  let analysed = 0;      // the module's document of the text, 0: none
  let stale = true;      // the text changed since it was analysed
  let timer = 0;
  let analyses = 0;      // for scripts that wait for one
  let lastMillis = 0;    // how long the last analysis took
  let marks = [];

  // The module's calls on a text, its bytes as the compiler reads them.
  function moduleApi(m) {
    const { withBytes } = kovaApi(m);
    const answer = (d, p) =>
      decoder.decode(m.HEAPU8.subarray(p, p + m._kova_analysis_answer_size(d)));
    return {
      open: (bytes) => withBytes([bytes], ([p]) => m._kova_analysis_open(p, bytes.length)),
      close: (d) => m._kova_analysis_close(d),
      diagnostics: (d) => answer(d, m._kova_analysis_diagnostics(d)),
      hover: (d, line, ch) => answer(d, m._kova_analysis_hover(d, line, ch)),
    };
  }

  // A place of the answers: a line from 0 and a character in UTF-16 units,
  // as the editor counts them.
  const place = (fields, at) => ({ line: Number(fields[at]), ch: Number(fields[at + 1]) });

  function parseDiagnostics(text) {
    return text.split(RECORD).filter((r) => r !== '').map((record) => {
      const f = record.split(FIELD);
      return {
        from: place(f, 0),
        to: place(f, 2),
        severity: Number(f[4]),
        code: f[5],
        message: f.slice(6).join(FIELD),
      };
    });
  }

  function clearDiagnostics() {
    for (const undo of marks) undo();
    marks = [];
  }

  // The protocol's severities, as the marks' classes name them.
  const SEVERITY = { 1: 'error', 2: 'warning', 3: 'information', 4: 'hint' };

  // The line in the gutter, the range underlined with the message as its
  // title; an empty range (the end of the text) as a mark of its own.
  function showDiagnostics(list) {
    clearDiagnostics();
    for (const d of list) {
      const handle = cm.getLineHandle(Math.min(d.from.line, cm.lastLine()));
      const severity = SEVERITY[d.severity] ?? 'error';
      // The gutter in the colour of the line's gravest diagnostic; the
      // line's background for an error only, so that warnings stay quiet.
      const lineClass = 'kova-diagnostic-line-' + severity;
      cm.addLineClass(handle, 'gutter', 'kova-diagnostic-line');
      cm.addLineClass(handle, 'gutter', lineClass);
      if (severity === 'error') cm.addLineClass(handle, 'background', 'kova-diagnostic-line');
      const code = /^\d/.test(d.code) ? 'error ' + d.code : d.code;
      const title = d.message + (code ? ' (' + code + ')' : '');
      const className = 'kova-diagnostic kova-diagnostic-' + severity;
      const attributes = { title, 'data-code': d.code, 'data-severity': severity };
      let mark;
      if (cm.indexFromPos(d.to) > cm.indexFromPos(d.from)) {
        mark = cm.markText(d.from, d.to, { className, attributes });
      } else {
        const widget = document.createElement('span');
        widget.className = className + ' kova-diagnostic-end';
        for (const [name, value] of Object.entries(attributes)) widget.setAttribute(name, value);
        widget.textContent = '\u00a0';
        mark = cm.setBookmark(d.from, { widget });
      }
      marks.push(() => {
        cm.removeLineClass(handle, 'gutter', 'kova-diagnostic-line');
        cm.removeLineClass(handle, 'gutter', lineClass);
        cm.removeLineClass(handle, 'background', 'kova-diagnostic-line');
        mark.clear();
      });
    }
  }

  // Analyses the text as it stands and marks what the compiler found.
  function analyze() {
    clearTimeout(timer);
    timer = 0;
    if (!api) return;
    const start = performance.now();
    const next = api.open(KovaEditor.sourceBytes());
    if (analysed) api.close(analysed);
    analysed = next;
    stale = false;
    const list = parseDiagnostics(api.diagnostics(analysed));
    lastMillis = performance.now() - start;
    showDiagnostics(list);
    analyses += 1;
  }

  function edited() {
    stale = true;
    hideHover();
    clearTimeout(timer);
    timer = setTimeout(analyze, DELAY);
  }

  // The hover: a tooltip near the mouse once it rests on a name.
  const tip = document.createElement('div');
  tip.className = 'kova-hover';
  tip.setAttribute('role', 'tooltip');
  tip.hidden = true;
  document.body.appendChild(tip);
  let hoverTimer = 0;
  let hoverWord = null;  // { line, from, to } the mouse is on

  function hideHover() {
    clearTimeout(hoverTimer);
    hoverTimer = 0;
    hoverWord = null;
    tip.hidden = true;
  }

  // Markdown as the server writes it: paragraphs, and bold between "**".
  function render(markdown) {
    return markdown.split('\n\n').map((paragraph) => {
      const p = document.createElement('p');
      paragraph.split('**').forEach((piece, i) => {
        if (piece === '') return;
        if (i % 2 === 1) {
          const strong = document.createElement('strong');
          strong.textContent = piece;
          p.appendChild(strong);
        } else {
          p.appendChild(document.createTextNode(piece));
        }
      });
      return p;
    });
  }

  function showHover(word, x, y) {
    if (!api) return;
    if (stale) analyze();
    const text = api.hover(analysed, word.line, word.at);
    if (text === '' || hoverWord !== word) return;
    const f = text.split(FIELD);
    const markdown = f.slice(4).join(FIELD);
    tip.replaceChildren(...render(markdown));
    tip.dataset.markdown = markdown;
    tip.hidden = false;
    // Below and right of the mouse, kept inside the window.
    const width = tip.offsetWidth;
    const height = tip.offsetHeight;
    tip.style.left = Math.max(0, Math.min(x + 12, innerWidth - width - 4)) + 'px';
    tip.style.top = (y + 18 + height < innerHeight ? y + 18 : Math.max(0, y - height - 8)) + 'px';
  }

  // The name under the mouse, if it is over one: the run of name
  // characters around the character it is on, and its box on the screen.
  function wordAt(x, y) {
    const pos = cm.coordsChar({ left: x, top: y }, 'window');
    const text = cm.getLine(pos.line) ?? '';
    const isName = (ch) => /[A-Za-z0-9_]/.test(ch ?? '');
    let from = pos.ch;
    if (!isName(text[from]) && isName(text[from - 1])) from -= 1;
    if (!isName(text[from])) return null;
    while (from > 0 && isName(text[from - 1])) from -= 1;
    let to = pos.ch;
    while (to < text.length && isName(text[to])) to += 1;
    const left = cm.charCoords({ line: pos.line, ch: from }, 'window');
    const right = cm.charCoords({ line: pos.line, ch: to }, 'window');
    if (x < left.left || x > right.left || y < left.top || y > left.bottom) return null;
    return { line: pos.line, from, to, at: Math.min(Math.max(pos.ch, from), to) };
  }

  function mouseMoved(event) {
    if (event.target.closest('.CodeMirror-gutters, .CodeMirror-gutter-wrapper')) {
      hideHover();
      return;
    }
    const word = wordAt(event.clientX, event.clientY);
    const same = word && hoverWord && word.line === hoverWord.line && word.from === hoverWord.from;
    if (same) return;
    hideHover();
    if (!word) return;
    hoverWord = word;
    const { clientX: x, clientY: y } = event;
    hoverTimer = setTimeout(() => showHover(word, x, y), HOVER_DELAY);
  }

  const wrapper = cm.getWrapperElement();
  wrapper.addEventListener('mousemove', mouseMoved);
  wrapper.addEventListener('mouseleave', hideHover);
  cm.on('scroll', hideHover);
  cm.on('keydown', hideHover);
  KovaEditor.onChange(edited);

  // The module in the page: an analysis takes milliseconds even for long
  // sources, less than a message to a worker and back would cost.
  const ready = KovaPageModule.get()
    .then((m) => {
      if (!m._kova_analysis_available || !m._kova_analysis_available()) return;
      api = moduleApi(m);
      analyze();
    })
    .catch(() => { api = null; });  // no module, no diagnostics: the page works on

  return {
    ready,
    analyze,
    analyses: () => analyses,
    lastMillis: () => lastMillis,
  };
})();
