#include "solution/blas_kernels.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fatal.hpp"

namespace wirax {

namespace {

constexpr const char* threadsVariable = "OPENBLAS_NUM_THREADS";

// The library's thousands of references to its own symbols are bound within it before the
// program's libraries are searched: a fifth less loading time, on the path of a small run. Not
// under a sanitizer, whose runtime must see the library's calls to the C library.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int ownSymbolsFirst = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int ownSymbolsFirst = 0;
#else
constexpr int ownSymbolsFirst = RTLD_DEEPBIND;
#endif
#else
constexpr int ownSymbolsFirst = RTLD_DEEPBIND;
#endif

BlasKernels load() {
    // Read by the library when it loads: no thread pool of its own. Mostly set already, by the
    // thread that started the loading one.
    const char* set = std::getenv(threadsVariable);
    if (set == nullptr || std::strcmp(set, "1") != 0) setBlasEnvironment();
    void* library = dlopen(WIRAX_OPENBLAS_PATH, RTLD_LAZY | RTLD_LOCAL | ownSymbolsFirst);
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

void setBlasEnvironment() {
    setenv(threadsVariable, "1", 1);
}

const BlasKernels& blasKernels() {
    static const BlasKernels kernels = load();
    return kernels;
}

}  // namespace wirax
