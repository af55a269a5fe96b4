// A fresh context with its devices in memory, for tests that call one
// operation of the compiler directly.
#pragma once

#include <memory>
#include <string>

#include "context.h"
#include "devices/io.h"

namespace kova::test {

struct TestRun {
  TestRun();
  Context& c;
  // The code text written so far, the part still in the output buffer included.
  std::string Code() const;
  std::string Console() const;

  std::unique_ptr<Context> owned;
  MemoryBlockIo code;
  MemoryBlockIo console;
};

}  // namespace kova::test
