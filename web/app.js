// The page: the editor, the buttons, the panes, shareable links, and the
// worker that does the compiling and running.
'use strict';

const $ = (id) => document.getElementById(id);
const decode = (bytes) => new TextDecoder().decode(bytes);
const sourceBytes = KovaEditor.sourceBytes;

let worker = null;     // null: jobs run in the page (no worker, as from file://)
// The job under way: { id, job, stopping, timer, run (kovaJob's answer, in
// the page) }, until it has ended.
let pending = null;
let jobs = 0;          // the last job's id
let finished = 0;      // jobs finished, for scripts that wait for one

// #output as the run writes it: the last KOVA_OUTPUT_KEPT bytes, with a
// note before the pane of what was left out. The text goes in blocks of
// whole lines (of OUTPUT_BLOCK bytes or so), so that a chunk appended
// costs the layout of its own blocks, not that of all the text before it.
// While the pane follows the end of a run, the blocks before the last few
// are not laid out at all ("far", run.css): output that comes faster than
// the screen would otherwise have the page lay out a megabyte of new
// blocks for each frame.
const OUTPUT_BLOCK = 1 << 14;
const OUTPUT_NEAR = 3;  // the blocks at the end that stay laid out
const outputPane = (() => {
  const pre = $('output');
  const note = document.createElement('p');
  note.id = 'output-note';
  note.hidden = true;
  pre.before(note);
  let decoder = new TextDecoder();
  let blocks = [];    // { node, raws (its bytes), bytes, last byte, full, far }, oldest first
  let kept = 0;       // bytes in `blocks`
  let dropped = 0;    // bytes of the output left out before them
  let scrolling = false;  // to the end, at the next frame

  function reveal() {
    for (const block of blocks) {
      if (block.far) block.node.classList.remove('far');
      block.far = false;
    }
  }
  function keepNear() {
    for (let k = blocks.length - 1 - OUTPUT_NEAR; k >= 0 && !blocks[k].far; k -= 1) {
      blocks[k].far = true;
      blocks[k].node.classList.add('far');
    }
  }

  function drop(count) {
    if (count === 0) return;
    dropped += count;
    note.hidden = false;
    note.textContent = `(the first ${dropped} bytes of the output are not shown: ` +
      `only the last ${KOVA_OUTPUT_KEPT} are)`;
  }
  function newBlock() {
    const node = document.createElement('span');
    node.className = 'output-block';
    pre.appendChild(node);
    const block = { node, raws: [], bytes: 0, last: 0x0a, full: false, far: false };
    blocks.push(block);
    return block;
  }
  function put(block, raw, text) {
    block.node.append(text);
    block.raws.push(raw);
    block.bytes += raw.length;
    if (raw.length > 0) block.last = raw[raw.length - 1];
    kept += raw.length;
  }
  function trim() {
    while (blocks.length > 0 && kept - blocks[0].bytes >= KOVA_OUTPUT_KEPT) {
      const oldest = blocks.shift();
      oldest.node.remove();
      kept -= oldest.bytes;
      drop(oldest.bytes);
    }
    if (kept <= KOVA_OUTPUT_KEPT) return;
    const oldest = blocks[0];
    const raw = new Uint8Array(oldest.bytes);
    let at = 0;
    for (const r of oldest.raws) {
      raw.set(r, at);
      at += r.length;
    }
    // From the start of a character, and without one cut at its end, which
    // the next block took in.
    let cut = kept - KOVA_OUTPUT_KEPT;
    while (cut < raw.length && (raw[cut] & 0xc0) === 0x80) cut += 1;
    oldest.raws = [raw.subarray(cut)];
    oldest.bytes -= cut;
    oldest.node.textContent = new TextDecoder().decode(oldest.raws[0], { stream: true });
    kept -= cut;
    drop(cut);
  }
  return {
    clear() {
      pre.replaceChildren();
      note.hidden = true;
      decoder = new TextDecoder();
      blocks = [];
      kept = 0;
      dropped = 0;
    },
    // Bytes the program wrote, after `before` bytes that are left out;
    // `last`: the end of its output.
    append(bytes, before = 0, last = false) {
      // A pane scrolled to its end stays there; one scrolled back keeps
      // its place. (Its layout is that of the last frame: nothing changed
      // since, as the next output waits for the frame.)
      const follow = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 8;
      if (before > 0) {
        drop(before);
        decoder = new TextDecoder();  // the bytes start with a character
      }
      if (bytes.length === 0) {
        const text = last ? decoder.decode() : '';
        if (text !== '') put(blocks[blocks.length - 1] ?? newBlock(), bytes, text);
      }
      // Whole lines into each block while they fit; a line longer than a
      // block is cut where the block is full.
      let at = 0;
      while (at < bytes.length) {
        let block = blocks[blocks.length - 1];
        if (!block || block.full) block = newBlock();
        let end = Math.min(bytes.length, at + OUTPUT_BLOCK - block.bytes);
        if (end < bytes.length) {
          const line = bytes.lastIndexOf(0x0a, end - 1);
          if (line >= at) {
            end = line + 1;
          } else if (block.bytes > 0 && block.last === 0x0a) {
            block.full = true;  // the line starts a block of its own
            continue;
          }
          block.full = true;
        }
        const raw = bytes.subarray(at, end);
        put(block, raw, decoder.decode(raw, { stream: !(last && end === bytes.length) }));
        at = end;
      }
      trim();
      if (last || !follow) {
        reveal();
      } else {
        keepNear();
      }
      if (follow && !scrolling) {
        scrolling = true;
        requestAnimationFrame(() => {
          scrolling = false;
          pre.scrollTop = pre.scrollHeight;
        });
      }
    },
  };
})();

function setState(state) {
  document.body.dataset.state = state;
  const busy = state === 'busy';
  $('compile').disabled = busy;
  $('run').disabled = busy;
  $('debug').disabled = busy;
  $('stop').disabled = !busy;
}

function startWorker() {
  try {
    worker = new Worker('worker.js');
  } catch (error) {
    worker = null;
    return;
  }
  worker.onmessage = (event) => receive(event.data);
  worker.onerror = (event) => {
    // The worker's script cannot load here: do the jobs in the page.
    event.preventDefault();
    worker.terminate();
    worker = null;
    if (pending) runInPage(pending);
  };
}

// The job in the page itself, in slices between which the page's events
// (Stop among them) are handled.
async function runInPage(job) {
  const id = job.id;
  let m = null;  // the page's module
  const post = (message) => {
    message.id = id;
    if (message.crash) KovaPageModule.drop(m);  // a module that failed half-way is not used again
    receive(message);
  };
  try {
    m = await KovaPageModule.get();
    if (pending !== job) return;
    job.run = kovaJob(kovaApi(m), job.job, post, (f) => setTimeout(f, 0));
    if (pending === job && job.stopping) job.run.stop();
  } catch (error) {
    post({ crash: String(error) });
  }
}

function submit(run) {
  if (pending) return;
  const steps = Number($('steps').value);
  jobs += 1;
  pending = {
    id: jobs,
    job: {
      id: jobs,
      source: sourceBytes(),
      input: new TextEncoder().encode($('input').value),
      maxSteps: Number.isFinite(steps) && steps > 0 ? Math.floor(steps) : 0,
      run,
    },
    stopping: false,
    timer: null,
    run: null,
  };
  setState('busy');
  clearMark();
  outputPane.clear();
  showPorts([]);
  setStatus(run ? 'running' : 'Compiling...', '');
  if (worker) {
    worker.postMessage(pending.job);
  } else {
    const job = pending;
    setTimeout(() => runInPage(job), 0);  // let the page show the status first
  }
}

// Stop (and Escape): the run ends between two slices with kic's report of
// an interrupt where it stands, its output kept. A worker whose slice does
// not come back in time is ended as a whole.
function stop() {
  if (!pending || pending.stopping) return;
  pending.stopping = true;
  if (!worker) {
    if (pending.run) pending.run.stop();
    return;
  }
  worker.postMessage({ stop: pending.id });
  pending.timer = setTimeout(() => {
    worker.terminate();
    startWorker();
    setStatus('Stopped.', 'fault');
    done('stopped');
  }, 1000);
}

function done(state) {
  clearTimeout(pending.timer);
  pending = null;
  finished += 1;
  document.body.dataset.finished = finished;
  setState(state);
}

// A message of the job: from the worker, or from the job in the page.
function receive(message) {
  if (!pending || message.id !== pending.id) return;  // of a job stopped meanwhile
  if (message.crash) {
    setStatus('The playground failed: ' + message.crash, 'fault');
    if (worker) {
      worker.terminate();
      startWorker();
    }
    done('done');
  } else if (message.compiled) {
    if (!showCompiled(message.compiled, message.running)) done('done');
  } else if (message.output) {
    outputPane.append(message.output, message.dropped);
    // The next output once this one is on the screen.
    const id = message.id;
    requestAnimationFrame(() => {
      if (!pending || pending.id !== id) return;
      if (worker) {
        worker.postMessage({ acknowledged: id });
      } else if (pending.run) {
        pending.run.acknowledged();
      }
    });
  } else if (message.ended) {
    showEnd(message.ended);
    done(message.ended.end === 'interrupted' ? 'stopped' : 'done');
  }
}

function setStatus(text, kind) {
  const status = $('status');
  status.textContent = text;
  status.className = kind;
}

// The compiler's answer; true when the run goes on.
function showCompiled(result, running) {
  const compile = result.compile;
  $('console').textContent = decode(compile.console);
  KovaListing.showCode(compile.code);
  KovaListing.showListing(null);
  if (compile.status === 4) {
    markPosition(compile.diagnostics);
    setStatus('Compile error: the console shows the report.', 'fault');
    return false;
  }
  if (compile.status !== 0) {
    markPosition(compile.diagnostics);
    setStatus('Run-time error ' + compile.status + ' of the compiler: the console shows it.',
              'fault');
    return false;
  }
  const listing = result.listing;
  KovaListing.showListing(decode(listing.ok ? listing.listing : listing.message));
  if (!running) setStatus('Compiled.', 'ok');
  return running;
}

function showEnd(run) {
  outputPane.append(run.output, run.dropped, true);
  showPorts(run.ports);
  if (run.end === 'returned') {
    setStatus('ended', 'ok');
  } else if (run.end === 'exited') {
    setStatus('ended by exit with the value ' + run.exitValue, 'ok');
  } else {
    showReport(decode(run.message).trimEnd());
  }
}

// kic's report of a run that stopped short, each place in it
// ("NAME.KOV:L:C", of the first line and of each call) a link to it in the
// editor; the place where the run stopped marked there.
function showReport(report) {
  const status = $('status');
  status.className = 'fault';
  status.replaceChildren();
  let first = true;
  for (const line of report.split('\n')) {
    if (!first) status.append('\n');
    let at = 0;
    for (const found of line.matchAll(/NAME\.KOV:(\d+):(\d+)/g)) {
      const place = [Number(found[1]), Number(found[2])];
      status.append(line.slice(at, found.index), placeLink(found[0], ...place));
      at = found.index + found[0].length;
      if (first && found.index === 0) KovaEditor.markPlace('error', ...place);
    }
    status.append(line.slice(at));
    first = false;
  }
}

function placeLink(text, line, column) {
  const link = document.createElement('a');
  link.href = '#';
  link.className = 'kova-place';
  link.textContent = text;
  link.title = `Show line ${line}, column ${column} in the source`;
  link.addEventListener('click', (event) => {
    event.preventDefault();
    KovaEditor.goTo(line, column);
  });
  return link;
}

function showPorts(ports) {
  const body = $('ports').tBodies[0];
  body.replaceChildren(...ports.map(([port, value]) => {
    const row = document.createElement('tr');
    for (const n of [port, value]) {
      const cell = document.createElement('td');
      cell.textContent = n;
      row.appendChild(cell);
    }
    return row;
  }));
  $('ports').hidden = ports.length === 0;
}

function clearMark() {
  KovaEditor.clearMarks('error');
  $('position').textContent = '';
}

// The position that kova's line on standard error gives
// ("NAME.KOV:LINE:COL: error: ...", or "kova: nesting too deep at
// NAME.KOV:LINE:COL"; columns count bytes from 1).
function markPosition(diagnostics) {
  $('position').textContent = diagnostics.trimEnd();
  const found = /NAME\.KOV:(\d+):(\d+)/.exec(diagnostics);
  if (!found) return;
  const line = Number(found[1]);
  const column = Number(found[2]);
  KovaEditor.markPlace('error', line, column);
  KovaEditor.goTo(line, column);
}

function init() {
  const menu = $('examples');
  for (const example of KOVA_EXAMPLES) {
    const option = document.createElement('option');
    option.value = example.name;
    option.textContent = example.name;
    menu.appendChild(option);
  }
  menu.addEventListener('change', () => {
    const example = KOVA_EXAMPLES.find((e) => e.name === menu.value);
    if (!example) return;
    KovaEditor.setValue(example.source);
    KovaShare.setAddress(location.pathname + '?example=' + encodeURIComponent(example.name));
    clearMark();
  });
  $('compile').addEventListener('click', () => submit(false));
  $('run').addEventListener('click', () => submit(true));
  $('stop').addEventListener('click', stop);
  $('share').addEventListener('click', KovaShare.share);
  KovaEditor.onChange(() => {
    clearMark();
  });
  KovaEditor.cm.on('change', (cm, change) => {
    if (change.origin !== 'setValue') menu.value = '';
  });
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey && event.key === 'Enter') { event.preventDefault(); submit(true); }
    if (event.ctrlKey && event.key === 's') { event.preventDefault(); submit(false); }
    if (event.key === 'Escape') stop();
  });

  // ?example=NAME opens an example by name (the guide links to them so);
  // ?code= carries any source.
  const params = new URLSearchParams(location.search);
  const named = KOVA_EXAMPLES.find((e) => e.name === params.get('example'));
  const first = named ?? KOVA_EXAMPLES.find((e) => e.name === 'hello') ?? KOVA_EXAMPLES[0];
  KovaEditor.setValue(params.get('code') ?? first.source);
  if (!params.has('code')) menu.value = first.name;
  if (params.has('input')) $('input').value = params.get('input');
  if (params.has('steps')) $('steps').value = params.get('steps');
  startWorker();
  setState('idle');
  if (params.get('run') === '1') submit(true);
}

init();
