// Runs the page's jobs away from its thread, so that a long run leaves the
// page responsive and Stop can end it by ending the worker.
'use strict';

importScripts('kova.js', 'playground.js');

const ready = KovaModule().then(kovaApi);

onmessage = (event) => {
  ready.then((api) => {
    try {
      postMessage({ result: kovaJob(api, event.data) });
    } catch (error) {
      postMessage({ crash: String(error) });
    }
  }, (error) => postMessage({ crash: 'the module did not load: ' + error }));
};
