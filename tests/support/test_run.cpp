// The in-memory context behind the tests that call the compiler directly.
#include "test_run.h"

namespace kova::test {

TestRun::TestRun() : c(*new Context), owned(&c) {
  c.CodeIo = &code;
  c.ConsoleIo = &console;
}

std::string TestRun::Code() const {
  return code.data + std::string(reinterpret_cast<const char*>(c.OutBuffer), c.OutLength);
}

std::string TestRun::Console() const {
  return console.data + std::string(reinterpret_cast<const char*>(c.ConsoleBuffer), c.ConsoleLength);
}

}  // namespace kova::test
