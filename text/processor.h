#pragma once

namespace lopline {

// Whether the processor runs AVX2 code. The program is built for any x86-64; its few AVX2 loops
// are chosen at run time by this.
bool processorHasAvx2();

}  // namespace lopline

// Marks a function compiled for AVX2 on its own, the rest of its file staying plain x86-64.
#if defined(__x86_64__)
#define LOPLINE_AVX2_FUNCTION __attribute__((target("avx2")))
#endif
