// The compilation's own stack: mapped whole before the compilation starts, so
// that unlike the main stack it cannot fail to grow later; a thread's where
// the stack cannot be switched; the caller's as the last resort.
#include "driver/compile_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kova {

namespace {

// Only the pages used are touched. Where the address space is limited, a
// smaller stack is taken, and the stack obtained bounds the nesting.
constexpr std::size_t kCompileStackBytes = std::size_t{512} << 20;
constexpr std::size_t kSmallestCompileStack = std::size_t{64} << 10;
// Kept free below the last nesting activation: the deepest stretch of calls
// between two guards, and the throw of the run-time error.
constexpr std::size_t kStackMargin = std::size_t{256} << 10;
// Taken of the caller's stack when no stack of its own can be had.
[[maybe_unused]] constexpr std::size_t kCallerStackBytes = std::size_t{64} << 10;

struct StackJob {
  Context* c;
  void (*run)(Context& c, void* data);
  void* data;
  std::size_t stackBytes;
};

std::uintptr_t FrameAddress() {
  // The frame address is on the real stack even where the sanitizer keeps
  // locals elsewhere.
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Below the frame where the compilation starts, `bytes` of stack may be
// used, less a margin for the stretch of calls between two guards, the throw
// of the run-time error, and what the system keeps in the stack's mapping
// (its guard page, the thread's own data). The size is the one asked for:
// asking the system again may need memory that is not there.
std::uintptr_t StackLimitBelow(std::uintptr_t start, std::size_t bytes) {
  const std::size_t margin = std::min(kStackMargin, bytes / 4);
  return start > bytes ? start - bytes + margin : margin;
}

void RunJobOnItsStack(StackJob& job) {
  job.c->StackLimit = StackLimitBelow(FrameAddress(), job.stackBytes);
  job.run(*job.c, job.data);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__EMSCRIPTEN__)
#define KOVA_COMPILE_ON_A_THREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_COMPILE_ON_A_THREAD 1
#endif
#endif

#ifdef KOVA_COMPILE_ON_A_THREAD
// The address sanitizer warns on every switch of stacks in one thread, so
// there the compilation gets a thread of its own (a browser has neither).
void* RunJobThread(void* arg) {
  RunJobOnItsStack(*static_cast<StackJob*>(arg));
  return nullptr;
}

bool RunOnStackOf(StackJob& job) {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool started = pthread_attr_setstacksize(&attr, job.stackBytes) == 0 &&
                       pthread_create(&thread, &attr, RunJobThread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}
#else
// The same thread switches to a mapped stack and back: starting a thread,
// and waking the caller when it ends, takes longer than compiling a small
// program.
// The job of the stack being started: makecontext passes only ints.
thread_local StackJob* tSwitchedJob = nullptr;

void RunSwitchedJob() {
  RunJobOnItsStack(*tSwitchedJob);
  // Returning resumes the caller through uc_link.
}

bool RunOnStackOf(StackJob& job) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* base = ::mmap(nullptr, job.stackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return false;
  // The lowest page stays unmapped for use: running past the stack faults
  // rather than writing into whatever lies below.
  ucontext_t caller;
  ucontext_t compile;
  const bool ready = ::mprotect(base, page, PROT_NONE) == 0 && ::getcontext(&compile) == 0;
  if (ready) {
    compile.uc_stack.ss_sp = base;
    compile.uc_stack.ss_size = job.stackBytes;
    compile.uc_link = &caller;
    ::makecontext(&compile, RunSwitchedJob, 0);
    StackJob* outer = tSwitchedJob;
    tSwitchedJob = &job;
    ::swapcontext(&caller, &compile);
    tSwitchedJob = outer;
  }
  ::munmap(base, job.stackBytes);
  return ready;
}
#endif

}  // namespace

void RunOnCompileStack(Context& c, void (*run)(Context& c, void* data), void* data) {
  StackJob job{&c, run, data, 0};
  for (job.stackBytes = kCompileStackBytes; job.stackBytes >= kSmallestCompileStack;
       job.stackBytes /= 2) {
    if (RunOnStackOf(job)) return;
  }
  // Not even the smallest stack could be mapped, so the caller's stack has no
  // room to grow either: only a little more of it than is in use is taken.
#ifndef __EMSCRIPTEN__
  c.StackLimit = StackLimitBelow(FrameAddress(), kCallerStackBytes);
#endif  // in a browser there are no threads, and kMaxDepth fits the engine's stack
  run(c, data);
}

}  // namespace kova
