// The numbers of the compiler's character devices and of its run-time fatal
// errors: plain values that the compilation's context names, below the
// device layer (devices/devices.h) that gives them their meaning.
#pragma once

namespace kova {

inline constexpr int CONSOLE_DEV = 0;
inline constexpr int FILE_DEV = 3;
inline constexpr int HISTORY_DEV = 8;

inline constexpr int RTE_DIV_BY_0 = 1;
inline constexpr int RTE_OUT_OF_MEMORY = 2;
inline constexpr int RTE_IO = 3;

}  // namespace kova
