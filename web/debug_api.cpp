// The debugger's core for the page: a session on the last compiled program.
#include <emscripten/emscripten.h>

extern "C" {

// Whether the module has the debugger (the page's Debug button asks).
EMSCRIPTEN_KEEPALIVE int kova_debug_available() { return 1; }

}  // extern "C"
