// A debugging session away from the page's thread, so that a long Continue
// leaves the page responsive; each motion runs in slices, and a pause the
// page sends between two of them stops it where it stands. Where no worker
// can start (file://) the page loads this script itself: then it only
// defines KovaDebugSession, which the page drives in the same way.
'use strict';

// api: playground.js's kovaApi(m) on the module m; post(message): the
// answers to the page. Returns receive(message), for the page's requests.
// Every answer carries the number of the session it belongs to.
function KovaDebugSession(api, m, post) {
  const sliceSteps = 200000;  // instructions between two looks at the clock
  const sliceTime = 40;       // ms a motion runs before it lets messages in
  const encoder = new TextEncoder();
  const moves = { continue: 0, step: 1, next: 2, finish: 3, stepback: 4 };
  const withBytes = api.withBytes;
  let s = 0;  // the module's session, 0: none
  let number = 0;  // the page's number for it
  let timer = null;  // the next batch of slices of the motion under way

  const reply = () => {
    const p = m._kova_debug_reply(s);
    const size = m._kova_debug_reply_size(s);
    return JSON.parse(new TextDecoder().decode(m.HEAPU8.subarray(p, p + size)));
  };
  function sendOutput() {
    const p = m._kova_debug_output(s);
    const size = m._kova_debug_output_size(s);
    if (size === 0) return;
    post({ session: number, op: 'output', bytes: m.HEAPU8.slice(p, p + size) });
    m._kova_debug_output_taken(s);
  }
  function close() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (s) m._kova_debug_close(s);
    s = 0;
  }
  function stopped() {
    sendOutput();
    const report = reply();
    post({ session: number, op: 'stop', report });
    if (report.state === 'ended') close();
  }
  function setBreakpoints(list) {
    const text = list.map((b) => b.line + ' ' + (b.condition ?? '').replace(/\n/g, ' '))
      .join('\n');
    const bytes = encoder.encode(text);
    withBytes([bytes], ([p]) => m._kova_debug_breakpoints(s, p, bytes.length));
    post({ session: number, op: 'breakpoints', list: reply() });
  }
  function run() {
    timer = null;
    const start = performance.now();
    let going = 1;
    try {
      while (going && performance.now() - start < sliceTime) {
        going = m._kova_debug_slice(s, sliceSteps);
      }
    } catch (error) {
      close();
      post({ session: number, op: 'crash', error: String(error) });
      return undefined;
    }
    if (!going) return stopped();
    sendOutput();
    timer = setTimeout(run, 0);
    return undefined;
  }

  function open(job) {
    close();
    number = job.session;
    const compile = api.compile(job.source);
    const listing = compile.status === 0 ? api.disassemble(compile.code) : null;
    post({ session: number, op: 'compiled', compile, listing });
    if (compile.status !== 0) return;
    s = withBytes([job.source, job.input], ([p, i]) =>
      m._kova_debug_open(p, job.source.length, i, job.input.length, job.maxSteps));
    if (!s) {
      post({ session: number, op: 'stop', report: { state: 'ended', status: 'cannot debug' } });
      return;
    }
    setBreakpoints(job.breakpoints);
    m._kova_debug_begin(s, moves.continue);
    run();
  }

  return function receive(message) {
    if (message.op === 'open') return open(message);
    if (message.session !== number || !s) return;
    switch (message.op) {
      case 'breakpoints':
        return setBreakpoints(message.list);
      case 'move':
        if (timer !== null) return;  // one motion at a time
        m._kova_debug_begin(s, moves[message.move]);
        return message.move === 'stepback' ? stopped() : run();
      case 'pause':
        if (timer === null) return;
        clearTimeout(timer);
        timer = null;
        m._kova_debug_pause(s);
        return stopped();
      case 'state':
        m._kova_debug_state(s, message.frame);
        return post({ session: number, op: 'state', state: reply() });
      case 'children': {
        const subscripts = new Uint8Array(new Uint16Array(message.subscripts).buffer);
        const name = encoder.encode(message.name);
        withBytes([name, subscripts], ([n, u]) => m._kova_debug_children(
          s, message.frame, n, name.length, u, message.subscripts.length));
        return post({ session: number, op: 'children', id: message.id, list: reply() });
      }
      case 'close':
        return close();
      default:
        return undefined;
    }
  };
}

if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  importScripts('kova.js', 'playground.js');
  const ready = KovaModule().then((m) => KovaDebugSession(kovaApi(m), m, (a) => postMessage(a)));
  // From now on an error is the session's, not the worker's failing to load.
  ready.then(() => postMessage({ op: 'ready' }), () => {});
  onmessage = (event) => {
    ready.then((receive) => {
      try {
        receive(event.data);
      } catch (error) {
        postMessage({ session: event.data.session, op: 'crash', error: String(error) });
      }
    }, (error) => postMessage({ session: event.data.session, op: 'crash',
      error: 'the module did not load: ' + error }));
  };
}
