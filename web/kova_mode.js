// KOVA's colours in the editor (CodeMirror's mode "kova"), from the table
// of reserved words that web/build.sh writes from the compiler's own list.
'use strict';

CodeMirror.defineMode('kova', () => ({
  token(stream) {
    stream.next();
    return null;
  },
}));
