// The language server's analysis for the page: diagnostics and hover.
#include <emscripten/emscripten.h>

extern "C" {

// Whether the module has the analysis (the page asks before it uses it).
EMSCRIPTEN_KEEPALIVE int kova_analysis_available() { return 1; }

}  // extern "C"
