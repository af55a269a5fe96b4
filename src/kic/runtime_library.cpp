// The run-time library's routines: console output and input buffered in
// blocks, numbers read and written, strings out of memory, and the ports.
#include "kic/runtime_library.h"

#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "kic/image.h"

namespace kic {
namespace {

enum RoutineNumber {
  kPutChar = 1,
  kGetChar = 2,
  kPutNumber = 3,
  kGetNumber = 4,
  kNewLine = 5,
  kPutHex = 6,
  kPutUnsigned = 7,
  kPutString = 12,       // last character has bit 7 set
  kPutZeroString = 46,   // ends with a zero byte
  kPortOut = 62,
  kPortIn = 63,
};

constexpr Routine kRoutines[] = {
    {kPutChar, "PUT_CHAR", 1, false},
    {kGetChar, "GET_CHAR", 0, true},
    {kPutNumber, "PUT_NUMBER", 1, false},
    {kGetNumber, "GET_NUMBER", 0, true},
    {kNewLine, "NEW_LINE", 0, false},
    {kPutHex, "PUT_HEX", 1, false},
    {kPutUnsigned, "PUT_UNSIGNED", 1, false},
    {kPutString, "PUT_STRING", 1, false},
    {kPutZeroString, "PUT_ZERO_STRING", 1, false},
    {kPortOut, "PORT_OUT", 2, false},
    {kPortIn, "PORT_IN", 1, true},
};

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const Routine* FindRoutine(int number) {
  for (const Routine& r : kRoutines)
    if (r.number == number) return &r;
  return nullptr;
}

RuntimeLibrary::RuntimeLibrary(Console& console,
                               const std::vector<std::uint8_t>& memory)
    : console_(console),
      memory_(memory),
      lineBuffered_(console.LineBuffered()),
      input_(kInputBlock) {
  output_.reserve(kOutputBlock);
}

bool RuntimeLibrary::Flush() {
  if (!output_.empty() && !outputFailed_) {
    console_.Write(output_);
    outputFailed_ = !console_.WriteError().empty();
  }
  output_.clear();
  return !outputFailed_;
}

RuntimeLibrary::State RuntimeLibrary::Save() const {
  State state;
  state.output = output_;
  state.unread.assign(input_.data() + inputRead_, inputSize_ - inputRead_);
  state.inputEnded = inputEnded_;
  state.outputFailed = outputFailed_;
  state.ports = ports_;
  return state;
}

// The unread input goes back to the start of the block: the reads to come
// see the same bytes, and the console is asked again only after them.
void RuntimeLibrary::Restore(const State& state) {
  output_ = state.output;
  std::copy(state.unread.begin(), state.unread.end(), input_.begin());
  inputRead_ = 0;
  inputSize_ = state.unread.size();
  inputEnded_ = state.inputEnded;
  outputFailed_ = state.outputFailed;
  ports_ = state.ports;
}

void RuntimeLibrary::Wrote(std::size_t from) {
  if (output_.size() >= kOutputBlock ||
      (lineBuffered_ && output_.find('\n', from) != std::string::npos))
    Flush();
}

void RuntimeLibrary::PutText(const std::string& text) {
  const std::size_t from = output_.size();
  output_.append(text);
  Wrote(from);
}

int RuntimeLibrary::Peek() {
  if (inputRead_ == inputSize_) {
    if (inputEnded_) return -1;
    Flush();  // a prompt must be visible before the program waits for input
    inputSize_ = console_.Read(input_.data(), input_.size());
    inputRead_ = 0;
    if (inputSize_ == 0) {
      inputEnded_ = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(input_[inputRead_]);
}

int RuntimeLibrary::Get() {
  const int c = Peek();
  if (c >= 0) ++inputRead_;
  return c;
}

// Blanks and line breaks before the number are passed over; an optional
// sign, then decimal digits; the first other character stays unread. No
// digits at all gives 0. Values wrap at 16 bits.
std::uint16_t RuntimeLibrary::GetNumber() {
  while (IsBlank(Peek())) Get();
  bool negative = false;
  if (Peek() == '-' || Peek() == '+') negative = Get() == '-';
  std::uint16_t value = 0;
  while (Peek() >= '0' && Peek() <= '9') {
    value = static_cast<std::uint16_t>(value * 10 + (Get() - '0'));
  }
  return negative ? static_cast<std::uint16_t>(-value) : value;
}

bool RuntimeLibrary::PutString(std::uint16_t address, bool zeroTerminated, std::string& stop) {
  // The end is found first and the characters go out in one piece: a string
  // may be as long as the memory.
  const std::uint8_t* const mem = memory_.data();
  // The end mark in [from, to), or `to`: a zero byte by memchr, a byte with
  // bit 7 set eight bytes at a time.
  auto endIn = [&](std::uint32_t from, std::uint32_t to) -> std::uint32_t {
    if (zeroTerminated) {
      const void* end = std::memchr(mem + from, 0, to - from);
      return end ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - mem) : to;
    }
    std::uint32_t k = from;
    for (std::uint64_t w = 0; k + 8 <= to; k += 8) {
      std::memcpy(&w, mem + k, 8);
      if (w & 0x8080808080808080ull) break;
    }
    for (; k < to; ++k)
      if (mem[k] & 0x80) return k;
    return to;
  };
  // From the address to the top of memory, then round from location 0.
  std::uint32_t length = kMemorySize;  // characters before the end mark
  if (const std::uint32_t end = endIn(address, kMemorySize); end < kMemorySize)
    length = end - address;
  else if (const std::uint32_t wrapped = endIn(0, address); wrapped < address)
    length = kMemorySize - address + wrapped;
  const bool ended = length < kMemorySize;
  // Up to the end mark no character has bit 7 set in a bit-7 string, so the
  // bytes go out as they stand; the range may wrap round the memory's end.
  const std::size_t from = output_.size();
  const char* bytes = reinterpret_cast<const char*>(mem);
  const std::uint32_t first = std::min<std::uint32_t>(length, kMemorySize - address);
  output_.append(bytes + address, first);
  if (length > first) output_.append(bytes, length - first);
  if (ended && !zeroTerminated) {
    // A lone 0x80 is how an empty string ends: no character.
    const std::uint8_t last = mem[static_cast<std::uint16_t>(address + length)];
    if (last != 0x80) output_.push_back(static_cast<char>(last & 0x7F));
  }
  Wrote(from);
  if (!ended) {
    stop = "string without its end runs through the whole memory";
    return false;
  }
  return true;
}

bool RuntimeLibrary::Call(const Routine& routine, const std::uint16_t* args,
                          std::uint16_t& result, std::string& stop) {
  const bool ran = Run(routine, args, result, stop);
  // Output that cannot be written ends the run: the rest would be lost too.
  if (outputFailed_) [[unlikely]] {
    stop = "output failed: " + console_.WriteError();
    return false;
  }
  return ran;
}

bool RuntimeLibrary::Run(const Routine& routine, const std::uint16_t* args,
                         std::uint16_t& result, std::string& stop) {
  switch (routine.number) {
    case kPutChar:
      Put(static_cast<char>(args[0] & 0xFF));
      break;
    case kGetChar: {
      const int c = Get();
      result = static_cast<std::uint16_t>(c < 0 ? 0xFFFF : c);
      break;
    }
    case kPutNumber:
      PutText(std::to_string(static_cast<std::int16_t>(args[0])));
      break;
    case kGetNumber:
      result = GetNumber();
      break;
    case kNewLine:
      Put('\n');
      break;
    case kPutHex:
      for (int shift = 12; shift >= 0; shift -= 4) Put(kova::kHexDigits[(args[0] >> shift) & 15]);
      break;
    case kPutUnsigned:
      PutText(std::to_string(args[0]));
      break;
    case kPutString:
      return PutString(args[0], false, stop);
    case kPutZeroString:
      return PutString(args[0], true, stop);
    case kPortOut:
      // The table is made at the first write: most programs use no port.
      if (ports_.empty()) ports_.assign(0x10000, 0);
      ports_[args[0]] = args[1];
      break;
    case kPortIn:
      result = Port(args[0]);
      break;
    default:
      stop = std::string("routine ") + routine.name + " has no implementation";
      return false;
  }
  return true;
}

}  // namespace kic
