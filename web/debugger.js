// The debugger on the page: breakpoints in the gutter, the session's
// buttons and keys, the call stack and the variables. The session runs in
// a worker of its own (debug_worker.js), so that a long motion leaves the
// page responsive and Stop can pause it; where no worker starts (file://)
// the same script runs it on the page, in slices all the same.
'use strict';

const KovaDebugger = (() => {
  const $ = (id) => document.getElementById(id);
  const cm = KovaEditor.cm;
  const GUTTER = 'kova-breakpoints';
  const MOVES = ['continue', 'step', 'next', 'finish', 'stepback'];

  // --- Breakpoints, kept on the lines' handles so that they move with
  // their lines as the source is edited (and go with a deleted line).
  const breakpoints = new Map();  // line handle -> { condition, unverified }

  function draw(handle) {
    const b = breakpoints.get(handle);
    let node = null;
    if (b) {
      node = document.createElement('div');
      node.className = 'kova-breakpoint' + (b.condition ? ' kova-breakpoint-conditional' : '') +
        (b.unverified ? ' kova-breakpoint-unverified' : '');
      node.textContent = '\u25cf';
      node.title = (b.unverified ? 'No code at or after this line. ' : '') +
        (b.condition ? 'Breakpoint if ' + b.condition : 'Breakpoint') +
        ' (right-click: condition)';
    }
    cm.setGutterMarker(handle, GUTTER, node);
  }

  // The breakpoints by line (from 1), in order.
  function list() {
    const result = [];
    for (const [handle, b] of breakpoints) {
      const n = cm.getLineNumber(handle);
      if (n === null) breakpoints.delete(handle);
      else result.push({ line: n + 1, condition: b.condition });
    }
    return result.sort((x, y) => x.line - y.line);
  }

  function sendBreakpoints() {
    if (session) send({ op: 'breakpoints', list: list() });
  }

  // line: the editor's, from 0.
  function toggle(line) {
    const handle = cm.getLineHandle(line);
    if (!handle) return;
    if (breakpoints.has(handle)) breakpoints.delete(handle);
    else breakpoints.set(handle, { condition: '' });
    draw(handle);
    sendBreakpoints();
  }

  function setCondition(line, condition) {
    const handle = cm.getLineHandle(line);
    if (!handle) return;
    breakpoints.set(handle, { condition: condition.trim() });
    draw(handle);
    sendBreakpoints();
  }

  // Where the session set them: a line without code breaks at the next
  // line that has some, and the marker goes there.
  function placed(set) {
    for (const { line, actual } of set) {
      const from = cm.getLineHandle(line - 1);
      const b = from && breakpoints.get(from);
      if (!b) continue;
      b.unverified = actual === 0;
      if (actual !== 0 && actual !== line) {
        breakpoints.delete(from);
        draw(from);
        const to = cm.getLineHandle(actual - 1);
        if (!breakpoints.has(to)) breakpoints.set(to, b);
        draw(to);
      } else {
        draw(from);
      }
    }
  }

  // The condition's field, under the line: Enter sets it (empty: none),
  // Escape leaves it as it was.
  let conditionWidget = null;
  function closeCondition() {
    if (!conditionWidget) return;
    const widget = conditionWidget;
    conditionWidget = null;
    widget.clear();
  }
  function editCondition(line) {
    closeCondition();
    const handle = cm.getLineHandle(line);
    if (!handle) return;
    if (!breakpoints.has(handle)) {
      breakpoints.set(handle, { condition: '' });
      draw(handle);
      sendBreakpoints();
    }
    const box = document.createElement('div');
    box.className = 'kova-condition';
    const label = document.createElement('label');
    label.textContent = 'Stop at line ' + (line + 1) + ' only if ';
    const input = document.createElement('input');
    input.type = 'text';
    input.spellcheck = false;
    input.value = breakpoints.get(handle).condition;
    input.placeholder = 'a KOVA expression, e.g. I = 3 (empty: always)';
    label.appendChild(input);
    box.appendChild(label);
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        const n = cm.getLineNumber(handle);
        closeCondition();
        if (n !== null) setCondition(n, input.value);
        cm.focus();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        closeCondition();
        cm.focus();
      }
    });
    conditionWidget = cm.addLineWidget(handle, box, { noHScroll: true });
    input.focus();
    input.select();  // typing replaces the condition
  }

  // --- The session.
  let worker = null;       // the session's worker, once started
  let workerReady = false; // it loaded its scripts: an error now is a crash
  let noWorker = false;    // none can start here: sessions run on the page
  let pageReady = null;    // the page's own receive(), once loaded
  let pageModule = null;   // the page's module it runs on
  let session = 0;         // the open session's number, 0: none
  let sessions = 0;
  let opening = null;      // the open request, sent again on the page if the worker fails
  let phase = '';          // '', 'starting', 'running', 'stopped', 'fault'
  let frames = [];
  let selected = 0;
  let decoder = new TextDecoder();
  let reports = 0;         // stops, ends and refusals shown, for scripts that wait
  let requests = 0;
  const pendingChildren = new Map();  // request -> the element its elements go in
  const openArrays = new Set();       // arrays shown open, kept open from stop to stop

  function onPage() {
    if (!pageReady) {
      pageReady = (async () => {
        const m = await KovaPageModule.get();
        if (typeof KovaDebugSession === 'undefined') {
          await KovaPageModule.script('debug_worker.js');
        }
        pageModule = m;
        return KovaDebugSession(kovaApi(m), m, receive);
      })();
    }
    return pageReady;
  }

  function startWorker() {
    if (worker || noWorker) return;
    try {
      worker = new Worker('debug_worker.js');
    } catch (error) {
      worker = null;
      noWorker = true;
      return;
    }
    workerReady = false;
    worker.onmessage = (event) => {
      workerReady = true;
      receive(event.data);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      worker = null;
      if (workerReady) {
        crashed('the debugger stopped: ' + (event.message || 'an error'));
        return;
      }
      // The worker's script cannot load here: sessions run on the page.
      noWorker = true;
      if (opening && opening.session === session) send(opening);
    };
  }

  function send(message) {
    message.session = session;
    if (worker) {
      worker.postMessage(message);
      return;
    }
    onPage().then((receiveOnPage) => {
      try {
        receiveOnPage(message);
      } catch (error) {
        crashed(String(error));
      }
    }, (error) => crashed('the module did not load: ' + error));
  }

  function receive(message) {
    if (message.session !== session || !session) return;  // a session ended since
    switch (message.op) {
      case 'compiled': return compiled(message);
      case 'output': return output(message.bytes);
      case 'stop': return stopped(message.report);
      case 'breakpoints': return placed(message.list);
      case 'state': return showState(message.state);
      case 'children': return showChildren(message);
      case 'crash': return crashed(message.error);
      default: return undefined;
    }
  }

  function setStatus(text, kind) {
    $('status').textContent = text;
    $('status').className = kind;
  }

  function setNote(text) {
    $('debugnote').textContent = text;
    $('debugnote').hidden = text === '';
  }

  function counted() {
    reports += 1;
    document.body.dataset.debugStops = reports;
  }

  function setPhase(next) {
    phase = next;
    document.body.dataset.debugState = next;
    const stopped = next === 'stopped';
    for (const move of MOVES) $(move).disabled = !stopped;
    if (next === 'stopped' && frames.length < 2) $('finish').disabled = true;
    if (next === 'fault') $('stepback').disabled = false;
    // Stop pauses a motion, or ends the session; a run's own Stop is app.js's.
    if (next !== '') $('stop').disabled = false;
    else if (document.body.dataset.state !== 'busy') $('stop').disabled = true;
  }

  function clearPlaces() {
    KovaEditor.clearMarks('current');
    KovaEditor.clearMarks('frame');
  }

  // Ends the session: the page as before it, but the output and the status,
  // which say how it ended (`status`, or as they are).
  function end(status, kind) {
    // (After a crash neither is left to tell.)
    if (session && (worker || pageReady)) send({ op: 'close' });
    session = 0;
    opening = null;
    pendingChildren.clear();
    closeCondition();
    clearPlaces();
    frames = [];
    $('stack').replaceChildren();
    $('variables').replaceChildren();
    setNote('');
    for (const b of breakpoints.values()) b.unverified = false;
    for (const handle of breakpoints.keys()) draw(handle);
    setPhase('');
    document.body.dataset.debugging = '0';
    if (status !== undefined) setStatus(status, kind);
  }

  function crashed(error) {
    if (!session) return;
    // A module that failed half-way is not used again.
    if (worker) {
      worker.terminate();
      worker = null;
    } else {
      KovaPageModule.drop(pageModule);
      pageReady = null;
      pageModule = null;
    }
    end('The debugger failed: ' + error, 'fault');
    counted();
  }

  // Debug: compiles the source and runs it to the first breakpoint reached
  // (to the end when none is).
  function debug() {
    if (document.body.dataset.state === 'busy') return;  // a run has the page
    if (session) end();
    startWorker();
    sessions += 1;
    session = sessions;
    decoder = new TextDecoder();
    frames = [];
    openArrays.clear();
    KovaEditor.clearMarks('error');
    $('position').textContent = '';
    $('output').textContent = '';
    $('ports').hidden = true;
    setNote('');
    setStatus('running', '');
    document.body.dataset.debugging = '1';
    setPhase('starting');
    const steps = Number($('steps').value);
    opening = {
      op: 'open',
      source: KovaEditor.sourceBytes(),
      input: new TextEncoder().encode($('input').value),
      maxSteps: Number.isFinite(steps) && steps > 0 ? Math.floor(steps) : 0,
      breakpoints: list(),
    };
    send(opening);
  }

  function compiled(message) {
    const compile = message.compile;
    $('console').textContent = new TextDecoder().decode(compile.console);
    KovaListing.showCode(compile.code);
    const listing = message.listing;
    KovaListing.showListing(listing ?
      new TextDecoder().decode(listing.ok ? listing.listing : listing.message) : null);
    if (compile.status === 0) {
      setPhase('running');
      return;
    }
    // As a run shows it: kova's line above the editor, its place marked.
    $('position').textContent = compile.diagnostics.trimEnd();
    const found = /NAME\.KOV:(\d+):(\d+)/.exec(compile.diagnostics);
    if (found) {
      KovaEditor.markPlace('error', Number(found[1]), Number(found[2]));
      KovaEditor.goTo(Number(found[1]), Number(found[2]));
    }
    end(compile.status === 4 ? 'Compile error: the console shows the report.'
      : 'Run-time error ' + compile.status + ' of the compiler: the console shows it.', 'fault');
    counted();
  }

  function output(bytes) {
    const text = decoder.decode(bytes, { stream: true });
    if (text !== '') $('output').appendChild(document.createTextNode(text));
  }

  function stopped(report) {
    output(new Uint8Array(0));
    if (report.state === 'ended') {
      const tail = decoder.decode();
      if (tail !== '') $('output').appendChild(document.createTextNode(tail));
      end(report.status, 'ok');
      counted();
      return;
    }
    setStatus(report.status.trimEnd(), report.state === 'fault' ? 'fault' : '');
    setNote(report.note);
    frames = report.frames;
    setPhase(report.state);
    showState(report);
    counted();
  }

  function move(name) {
    if (!session) return;
    if (phase !== 'stopped' && !(phase === 'fault' && name === 'stepback')) return;
    closeCondition();
    clearPlaces();
    setNote('');
    setStatus('running', '');
    setPhase('running');
    send({ op: 'move', move: name });
  }

  const moving = () => phase === 'running' || phase === 'starting';

  function pause() {
    if (session && moving()) send({ op: 'pause' });
  }

  // Stop: pauses a motion; a stopped session it ends.
  function stop() {
    if (!session) return;
    if (moving()) {
      pause();
    } else {
      end('Debugging stopped.', '');
      counted();
    }
  }

  // --- The stack and the variables.
  function showState(state) {
    frames = state.frames;
    selected = state.frame;
    clearPlaces();
    const top = frames[0];
    if (top && top.line > 0) KovaEditor.markPlace('current', top.line, top.column);
    const shown = frames[selected];
    if (shown && selected > 0 && shown.line > 0) {
      KovaEditor.markPlace('frame', shown.line, shown.column);
    }
    if (shown && shown.line > 0) cm.scrollIntoView({ line: shown.line - 1, ch: 0 }, 60);
    $('stack').replaceChildren(...frames.map((f, k) => {
      const item = document.createElement('li');
      item.tabIndex = 0;
      item.dataset.frame = k;
      if (k === selected) item.className = 'selected';
      const name = document.createElement('span');
      name.className = 'kova-routine';
      name.textContent = f.name;
      const place = document.createElement('span');
      place.className = 'kova-place';
      place.textContent = f.place;
      item.append(name, ' at ', place);
      const choose = () => {
        if (phase === 'stopped' || phase === 'fault') send({ op: 'state', frame: k });
      };
      item.addEventListener('click', choose);
      item.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') choose();
      });
      return item;
    }));
    $('variables').replaceChildren(...state.groups.map((group) => {
      const section = document.createElement('section');
      section.className = 'kova-scope';
      const title = document.createElement('h3');
      title.textContent = group.name;
      section.appendChild(title);
      for (const item of group.items) {
        section.appendChild(variable(item.name, item.value, item.rows, item.name, []));
      }
      return section;
    }));
  }

  // One name and its value; an array opens onto its elements (or rows),
  // fetched when it is opened. `label` is what the line shows: the name,
  // or "(k)" for an element.
  function variable(label, value, rows, name, subscripts) {
    const text = (parent) => {
      const n = document.createElement('span');
      n.className = 'kova-name';
      n.textContent = label;
      const v = document.createElement('span');
      v.className = 'kova-value';
      v.textContent = value;
      parent.append(n, ' = ', v);
    };
    if (!rows) {
      const line = document.createElement('div');
      line.className = 'kova-var';
      text(line);
      return line;
    }
    const details = document.createElement('details');
    details.className = 'kova-var';
    const summary = document.createElement('summary');
    text(summary);
    const elements = document.createElement('div');
    elements.className = 'kova-elements';
    details.append(summary, elements);
    const key = selected + ':' + name + ':' + subscripts.join(',');
    let asked = false;
    details.addEventListener('toggle', () => {
      if (!details.open) {
        openArrays.delete(key);
        return;
      }
      openArrays.add(key);
      if (asked) return;
      asked = true;
      requests += 1;
      pendingChildren.set(requests, { elements, name, subscripts });
      send({ op: 'children', id: requests, frame: selected, name, subscripts });
    });
    if (openArrays.has(key)) details.open = true;
    return details;
  }

  function showChildren(message) {
    const pending = pendingChildren.get(message.id);
    if (!pending) return;
    pendingChildren.delete(message.id);
    pending.elements.replaceChildren(...message.list.map((child, k) => {
      if (child.name === '...') {
        const more = document.createElement('div');
        more.className = 'kova-var';
        more.textContent = '...';
        return more;
      }
      return variable(child.name, child.value, child.rows, pending.name,
        pending.subscripts.concat([k]));
    }));
  }

  // --- The page's controls.
  function init() {
    document.body.dataset.debugging = '0';
    setPhase('');
    cm.on('gutterClick', (editor, line, gutter, event) => {
      if (event.button === 0) toggle(line);
    });
    cm.on('gutterContextMenu', (editor, line, gutter, event) => {
      event.preventDefault();
      editCondition(line);
    });
    $('debug').addEventListener('click', debug);
    for (const name of MOVES) $(name).addEventListener('click', () => move(name));
    $('stop').addEventListener('click', stop);
    window.addEventListener('keydown', (event) => {
      const key = event.key;
      const name = key === 'F5' ? 'continue' : key === 'F10' ? 'next'
        : key === 'F11' ? (event.shiftKey ? 'finish' : 'step') : key === 'F9' ? 'stepback' : '';
      if (name !== '' && !event.ctrlKey && !event.altKey && !event.metaKey) {
        event.preventDefault();  // F5 would load the page again, F11 fill the screen
        if (session) move(name);
        else if (name === 'continue') debug();
        return;
      }
      if (key === 'Escape') pause();
    }, true);
    // A run or a compile (app.js's jobs) ends the session; so does an edit,
    // after which the session's lines are no longer the editor's.
    new MutationObserver(() => {
      if (session && document.body.dataset.state === 'busy') end();
    }).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
    KovaEditor.onChange(() => {
      if (session) end('Debugging ended: the source changed.', '');
    });

    // ?debug=1&break=10,15: a session stopped at the first of those lines
    // that the program reaches.
    const params = new URLSearchParams(location.search);
    for (const line of (params.get('break') ?? '').split(',')) {
      const n = Number(line);
      if (Number.isInteger(n) && n >= 1 && n <= cm.lineCount()) {
        breakpoints.set(cm.getLineHandle(n - 1), { condition: '' });
        draw(cm.getLineHandle(n - 1));
      }
    }
    if (params.get('debug') === '1') debug();
  }

  document.addEventListener('DOMContentLoaded', init);

  return {
    debug,
    move,
    pause,
    end: () => end(),
    toggleBreakpoint: (line) => toggle(line - 1),
    setCondition: (line, condition) => setCondition(line - 1, condition),
    breakpoints: list,
  };
})();
