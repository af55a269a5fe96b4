// A stack of its own for a compilation. Deep but legal nesting recurses far:
// the compilation runs on a stack that holds kMaxDepth activations even with
// the sanitizers' larger frames, and Context::StackLimit bounds the nesting
// by the stack it got.
#pragma once

#include <type_traits>

#include "context.h"

namespace kova {

// Calls run(c, data) on a stack of its own, with c.StackLimit set for that
// stack; where none can be had, on the caller's, bounded to a little more
// than is in use there. `run` must not throw.
void RunOnCompileStack(Context& c, void (*run)(Context& c, void* data), void* data);

// The same for a callable taking the context.
template <class Run>
void RunOnCompileStack(Context& c, Run&& run) {
  RunOnCompileStack(
      c, [](Context& context, void* data) { (*static_cast<std::remove_reference_t<Run>*>(data))(context); },
      &run);
}

}  // namespace kova
