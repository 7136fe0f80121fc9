#include "solution/blas_kernels.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "platform/fatal.hpp"

namespace wirax {

namespace {

BlasKernels load() {
    // Read by the library when it loads: no thread pool of its own.
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    void* library = dlopen(WIRAX_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) fatalStop({std::string(" ERROR: CANNOT LOAD ") + WIRAX_OPENBLAS_PATH});
    BlasKernels k;
    k.zgemm = reinterpret_cast<decltype(k.zgemm)>(dlsym(library, "cblas_zgemm"));
    k.ztrsm = reinterpret_cast<decltype(k.ztrsm)>(dlsym(library, "cblas_ztrsm"));
    auto setThreads = reinterpret_cast<void (*)(int)>(dlsym(library, "openblas_set_num_threads"));
    if (k.zgemm == nullptr || k.ztrsm == nullptr || setThreads == nullptr)
        fatalStop({std::string(" ERROR: CANNOT LOAD ") + WIRAX_OPENBLAS_PATH});
    // Already loaded before (a program that links it itself): its threads are not asked for either.
    setThreads(1);
    return k;
}

}  // namespace

const BlasKernels& blasKernels() {
    static const BlasKernels kernels = load();
    return kernels;
}

}  // namespace wirax
