/*
 * Reports a failed assertion on standard error, flushes it so the message survives, then aborts.
 */
#include "platform/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace wirax {

void assertionFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace wirax
