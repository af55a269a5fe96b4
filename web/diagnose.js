// Diagnostics as the source is typed, and what a name is on hover, from the
// language server's analysis in the module.
'use strict';

const KovaDiagnose = (() => ({}))();
