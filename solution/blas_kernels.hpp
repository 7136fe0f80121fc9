#pragma once
// The level-3 kernels of the factorization, from the system's OpenBLAS.
#include <cblas.h>

namespace wirax {

struct BlasKernels {
    decltype(&cblas_zgemm) zgemm = nullptr;
    decltype(&cblas_ztrsm) ztrsm = nullptr;
};

// Loaded on first use, with the library's own threads off: every call runs on the thread that makes
// it, inside the program's own parallel blocks (the library's threads would give other bits at every
// count, and started as it loads they would spin for nothing). A library that cannot be loaded is a
// fatal stop.
const BlasKernels& blasKernels();
// The library's settings, put in the environment before it loads. Call it on the calling thread
// before any thread is started that loads the library.
void setBlasEnvironment();

}  // namespace wirax
