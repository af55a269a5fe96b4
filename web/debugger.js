// The debugger on the page: breakpoints in the gutter, the session's
// buttons and keys, the call stack and the variables.
'use strict';

const KovaDebugger = (() => ({}))();
