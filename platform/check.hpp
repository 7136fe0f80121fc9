#pragma once
// Debug assertions: programming invariants, checked in Debug and sanitizer builds (the build defines
// WIRAX_DEBUG_CHECKS there) and compiled out of the optimized build. A failure is a fault of the
// program, not of the deck, so it names the file, line and condition on standard error and aborts;
// deck faults raise the fatal stop.
#ifdef WIRAX_DEBUG_CHECKS
#define WIRAX_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::wirax::assertionFailed(#condition, __FILE__, __LINE__))
#else
#define WIRAX_ASSERT(condition) static_cast<void>(0)
#endif

namespace wirax {

[[noreturn]] void assertionFailed(const char* condition, const char* file, int line) noexcept;

}  // namespace wirax
