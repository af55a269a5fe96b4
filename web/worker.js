// Runs the page's jobs away from its thread, so that a long run leaves the
// page responsive. A run goes in slices with this worker's event loop
// between them: its output is posted as it comes, and a stop message from
// the page ends it where it stands.
'use strict';

importScripts('kova.js', 'playground.js');

const ready = KovaModule().then(kovaApi);

// The next slice, through a message channel: unlike setTimeout, it is not
// held back 4 ms each time, and it comes after a stop message already
// waiting.
const channel = new MessageChannel();
let next = null;
channel.port1.onmessage = () => {
  const f = next;
  next = null;
  if (f) f();
};
const later = (f) => {
  next = f;
  channel.port2.postMessage(null);
};

let job = null;  // { id, run: kovaJob's answer }, while one is under way

onmessage = (event) => {
  const message = event.data;
  if (message.stop !== undefined) {
    if (job && job.id === message.stop) job.run.stop();
    return;
  }
  if (message.acknowledged !== undefined) {
    if (job && job.id === message.acknowledged) job.run.acknowledged();
    return;
  }
  const id = message.id;
  ready.then((api) => {
    let finished = false;
    const post = (answer) => {
      answer.id = id;
      if (answer.ended || answer.crash || (answer.compiled && !answer.running)) {
        finished = true;
        if (job && job.id === id) job = null;
      }
      const bytes = answer.output ?? answer.ended?.output;
      postMessage(answer, bytes ? [bytes.buffer] : []);
    };
    try {
      const run = kovaJob(api, message, post, later);
      if (!finished) job = { id, run };
    } catch (error) {
      job = null;
      postMessage({ id, crash: String(error) });
    }
  }, (error) => postMessage({ id, crash: 'the module did not load: ' + error }));
};
