// The page: the editor, the buttons, the panes, shareable links, and the
// worker that does the compiling and running.
'use strict';

const $ = (id) => document.getElementById(id);
const decode = (bytes) => new TextDecoder().decode(bytes);
const sourceBytes = KovaEditor.sourceBytes;

let worker = null;     // null: jobs run in the page (no worker, as from file://)
let inPage = null;     // the api in the page, once loaded
let pending = null;    // the job out, until its result comes back
let finished = 0;      // jobs finished, for scripts that wait for one

function setState(state) {
  document.body.dataset.state = state;
  const busy = state === 'busy';
  $('compile').disabled = busy;
  $('run').disabled = busy;
  $('debug').disabled = busy;
  $('stop').disabled = !busy || worker === null;
}

function startWorker() {
  try {
    worker = new Worker('worker.js');
  } catch (error) {
    worker = null;
    return;
  }
  worker.onmessage = (event) => finish(event.data);
  worker.onerror = (event) => {
    // The worker's script cannot load here: do the jobs in the page.
    event.preventDefault();
    worker.terminate();
    worker = null;
    if (pending) runInPage(pending);
  };
}

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error('cannot load ' + src));
    document.head.appendChild(script);
  });
}

async function runInPage(job) {
  try {
    if (!inPage) {
      if (typeof KovaModule === 'undefined') await loadScript('kova.js');
      inPage = kovaApi(await KovaModule());
    }
    finish({ result: kovaJob(inPage, job) });
  } catch (error) {
    inPage = null;  // a module that failed half-way is not used again
    finish({ crash: String(error) });
  }
}

function submit(run) {
  if (pending) return;
  const steps = Number($('steps').value);
  pending = {
    source: sourceBytes(),
    input: new TextEncoder().encode($('input').value),
    maxSteps: Number.isFinite(steps) && steps > 0 ? Math.floor(steps) : 0,
    run,
  };
  setState('busy');
  clearMark();
  setStatus(run ? 'Running...' : 'Compiling...', '');
  if (worker) {
    worker.postMessage(pending);
  } else {
    setTimeout(() => runInPage(pending), 0);  // let the page show "Running..."
  }
}

function stop() {
  if (!pending || !worker) return;
  worker.terminate();
  pending = null;
  startWorker();
  setStatus('Stopped.', 'fault');
  finished += 1;
  document.body.dataset.finished = finished;
  setState('stopped');
}

function finish(message) {
  if (!pending) return;  // stopped meanwhile
  pending = null;
  if (message.crash) {
    setStatus('The playground failed: ' + message.crash, 'fault');
    if (worker) {
      worker.terminate();
      startWorker();
    }
  } else {
    show(message.result);
  }
  finished += 1;
  document.body.dataset.finished = finished;
  setState('done');
}

function setStatus(text, kind) {
  const status = $('status');
  status.textContent = text;
  status.className = kind;
}

function show(result) {
  const compile = result.compile;
  $('console').textContent = decode(compile.console);
  KovaListing.showCode(compile.code);
  KovaListing.showListing(null);
  $('output').textContent = '';
  showPorts([]);
  if (compile.status === 4) {
    markPosition(compile.diagnostics);
    setStatus('Compile error: the console shows the report.', 'fault');
    return;
  }
  if (compile.status !== 0) {
    markPosition(compile.diagnostics);
    setStatus('Run-time error ' + compile.status + ' of the compiler: the console shows it.', 'fault');
    return;
  }
  const listing = result.listing;
  KovaListing.showListing(decode(listing.ok ? listing.listing : listing.message));
  const run = result.run;
  if (!run) {
    setStatus('Compiled.', 'ok');
    return;
  }
  $('output').textContent = decode(run.output);
  showPorts(run.ports);
  if (run.end === 'returned') {
    setStatus('The program ended.', 'ok');
  } else if (run.end === 'exited') {
    setStatus('The program ended by exit with the value ' + run.exitValue + '.', 'ok');
  } else {
    setStatus(decode(run.message).trimEnd(), 'fault');
  }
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
