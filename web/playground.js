// The compiler and the machine of kova.js as three calls on bytes, and the
// one job the page asks for: compile, list and maybe run. Loaded by the
// worker, or by the page itself where the browser gives it no worker.
'use strict';

function kovaApi(m) {
  // Copies each byte array into the module's memory for the call.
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
  return {
    compile(source) {
      const status = withBytes([source], ([s]) => m._kova_compile(s, source.length, 0));
      return { status, console: part(0), code: part(1), diagnostics: text(part(2)) };
    },
    disassemble(code) {
      const status = withBytes([code], ([c]) => m._kova_disassemble(c, code.length));
      return { ok: status === 0, listing: part(0), message: part(1) };
    },
    run(code, input, maxSteps) {
      const end = withBytes([code, input], ([c, i]) =>
        m._kova_run(c, code.length, i, input.length, maxSteps));
      const ports = text(part(2)).split('\n').filter((line) => line !== '')
        .map((line) => line.split(' ').map(Number));
      const ends = { '-1': 'bad code file', 0: 'returned', 1: 'exited', 2: 'fault', 3: 'step limit' };
      return { end: ends[end], output: part(0), message: part(1), ports,
               exitValue: Number(text(part(3))) };
    },
  };
}

// job: { source, input (bytes), maxSteps, run (bool) }. Compiles; lists the
// code when it compiled; runs it when asked.
function kovaJob(api, job) {
  const result = { compile: api.compile(job.source) };
  if (result.compile.status !== 0) return result;
  result.listing = api.disassemble(result.compile.code);
  if (job.run) result.run = api.run(result.compile.code, job.input, job.maxSteps);
  return result;
}
