// The compiler and the machine of kova.js as calls on bytes, and the one
// job the page asks for: compile, list and maybe run, the run in slices.
// Loaded by the workers, and by the page, which also takes its module from
// here.
'use strict';

// The page's one instance of the module, made on first use and shared by
// what the page does itself: the diagnostics, and the runs and debugging
// sessions that no worker takes. They do not meet in it: each holds its own
// handles (a document, a run, a session), and every call's results are
// copied out before the next event. Scripts load once, on demand.
const KovaPageModule = (() => {
  const scripts = new Map();  // src -> its loading
  let instance = null;  // the module's promise
  let made = null;      // the module, once made

  function script(src) {
    if (!scripts.has(src)) {
      const loading = new Promise((resolve, reject) => {
        const element = document.createElement('script');
        element.src = src;
        element.onload = resolve;
        element.onerror = () => reject(new Error('cannot load ' + src));
        document.head.appendChild(element);
      });
      loading.catch(() => scripts.delete(src));  // the next use tries again
      scripts.set(src, loading);
    }
    return scripts.get(src);
  }

  function get() {
    if (!instance) {
      const making = (typeof KovaModule === 'undefined' ? script('kova.js') : Promise.resolve())
        .then(() => KovaModule())
        .then((m) => {
          made = m;
          return m;
        });
      making.catch(() => {
        if (instance === making) instance = null;
      });
      instance = making;
    }
    return instance;
  }

  // A module that failed half-way is not used again: the next get() makes
  // another. Its users so far keep it until they fail too.
  function drop(m) {
    if (!m || m !== made) return;
    instance = null;
    made = null;
  }

  return { script, get, drop };
})();

function kovaApi(m) {
  // Copies each byte array into the module's memory for the call, which
  // gets their addresses; the copies go when it returns.
  function withBytes(arrays, call) {
    const pointers = arrays.map((bytes) => {
      const p = m._malloc(Math.max(bytes.length, 1));
      m.HEAPU8.set(bytes, p);
      return p;
    });
    try {
      return call(pointers);
    } finally {
      pointers.forEach((p) => m._free(p));
    }
  }
  function part(k) {
    const p = m._kova_part(k);
    return m.HEAPU8.slice(p, p + m._kova_part_size(k));
  }
  const text = (bytes) => new TextDecoder().decode(bytes);
  // How a run ended (the module's RunEnd), and its parts.
  const ends = { '-1': 'bad code file', 0: 'returned', 1: 'exited', 2: 'fault', 3: 'step limit',
                 5: 'interrupted' };
  const running = 4;
  function endOf(code) {
    const ports = text(part(2)).split('\n').filter((line) => line !== '')
      .map((line) => line.split(' ').map(Number));
    return { end: ends[code], output: part(0), message: part(1), ports,
             exitValue: Number(text(part(3))) };
  }
  return {
    withBytes,
    compile(source) {
      const status = withBytes([source], ([s]) => m._kova_compile(s, source.length, 0));
      return { status, console: part(0), code: part(1), diagnostics: text(part(2)) };
    },
    disassemble(code) {
      const status = withBytes([code], ([c]) => m._kova_disassemble(c, code.length));
      return { ok: status === 0, listing: part(0), message: part(1) };
    },
    // A run of `code`, to be carried on by slice(steps) until it gives the
    // end, or ended by stop(); each gives { output } while the run goes on,
    // else the end: { end, output, message, ports, exitValue }. The run's
    // memory is the module's until then.
    beginRun(code, input, maxSteps) {
      const handle = withBytes([code, input], ([c, i]) =>
        m._kova_run_begin(c, code.length, i, input.length, maxSteps));
      if (handle === 0) {
        return { slice: () => endOf(-1), stop: () => endOf(-1) };
      }
      let open = true;
      const finish = (code) => {
        const end = endOf(code);
        m._kova_run_free(handle);
        open = false;
        return end;
      };
      return {
        slice(steps) {
          if (!open) throw new Error('the run has ended');
          const code = m._kova_run_slice(handle, steps);
          return code === running ? { output: part(0) } : finish(code);
        },
        stop() {
          if (!open) throw new Error('the run has ended');
          return finish(m._kova_run_stop(handle));
        },
      };
    },
  };
}

// The most output a message carries: what the page shows of it at most.
const KOVA_OUTPUT_KEPT = 1 << 20;

// job: { source, input (bytes), maxSteps, run (bool) }. Compiles; lists the
// code when it compiled; runs it when asked, in slices of about 15 ms, each
// called by later(f) from the event loop, so that a stop can come between
// two. post(message) gets, in order: { compiled: { compile, listing },
// running }; while running, { output, dropped } every 30 ms or so that the
// program wrote some, each once the one before was acknowledged; then
// { ended: the end, as beginRun gives it, with dropped }, or { crash } when
// the module failed. Of output that comes faster than it is posted only
// the last KOVA_OUTPUT_KEPT bytes go (from the start of a UTF-8
// character): `dropped` counts the bytes left out before `output`.
// Returns { stop(), acknowledged() }: stop() ends the run between two
// slices as an interrupt where it stands (nothing once it has ended);
// acknowledged() says that the page has taken the last output, so that
// a page slower than the program holds one message at a time, not a queue
// without end.
function kovaJob(api, job, post, later) {
  const compile = api.compile(job.source);
  const compiled = { compile };
  if (compile.status === 0) compiled.listing = api.disassemble(compile.code);
  const running = compile.status === 0 && job.run;
  post({ compiled, running });
  if (!running) return { stop() {}, acknowledged() {} };

  const run = api.beginRun(compile.code, job.input, job.maxSteps);
  const targetMs = 15;
  const postMs = 30;
  // A first slice that is short, so that a quick program's output comes
  // at once; then as many steps as take about targetMs.
  let steps = 10000;
  let chunks = [];   // output not posted yet, at most KOVA_OUTPUT_KEPT bytes
  let held = 0;      // their bytes
  let dropped = 0;   // bytes left out before them
  let lastPost = performance.now();
  let waiting = false;  // for the page to take the last output posted
  let ended = false;

  function hold(bytes) {
    if (bytes.length === 0) return;
    chunks.push(bytes);
    held += bytes.length;
    while (held - chunks[0].length >= KOVA_OUTPUT_KEPT) {
      held -= chunks[0].length;
      dropped += chunks.shift().length;
    }
    if (held > KOVA_OUTPUT_KEPT) {
      let cut = held - KOVA_OUTPUT_KEPT;
      const first = chunks[0];
      while (cut < first.length && (first[cut] & 0xc0) === 0x80) cut += 1;
      chunks[0] = first.subarray(cut);
      held -= cut;
      dropped += cut;
    }
  }
  // The output held, in one piece, and what was left out before it.
  function take() {
    const bytes = new Uint8Array(held);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.length;
    }
    const taken = { output: bytes, dropped };
    chunks = [];
    held = 0;
    dropped = 0;
    return taken;
  }
  function end(result) {
    ended = true;
    hold(result.output);
    const { output, dropped: before } = take();
    result.output = output;
    result.dropped = before;
    post({ ended: result });
  }
  function slice() {
    if (ended) return;
    const start = performance.now();
    const result = run.slice(steps);
    const now = performance.now();
    if (result.end) {
      end(result);
      return;
    }
    hold(result.output);
    if (held > 0 && !waiting && now - lastPost >= postMs) {
      post(take());
      waiting = true;
      lastPost = now;
    }
    // Sized by the last slice's time: at most four times more or fewer.
    const took = Math.max(now - start, 0.25);
    const factor = Math.min(4, Math.max(0.25, targetMs / took));
    steps = Math.max(1000, Math.min(1e9, Math.round(steps * factor)));
    later(guarded);
  }
  // A module that fails half-way ends the job; the caller drops the module.
  function guarded() {
    try {
      slice();
    } catch (error) {
      ended = true;
      post({ crash: String(error) });
    }
  }
  later(guarded);
  return {
    stop() {
      if (!ended) end(run.stop());
    },
    acknowledged() {
      waiting = false;
    },
  };
}
