// The two tiers of checks below the deck's own faults: the debug assertion, and the floating-point
// traps every test program runs with.
#include <gtest/gtest.h>

#include <cfenv>
#include <thread>
#include <vector>

#include "platform/check.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

double quotient(double a, double b) {
    volatile double x = a, y = b;
    volatile double q = x / y;  // done at run time, even when the result is unused
    return q;
}

#ifndef WIRAX_DEBUG_CHECKS
TEST(DebugAssertion, IsCompiledOutOfTheOptimizedBuild) {
    int evaluations = 0;
    WIRAX_ASSERT(++evaluations < 0);
    EXPECT_EQ(evaluations, 0);
}
#else
TEST(DebugAssertion, FailureNamesFileLineAndConditionAndAborts) {
    int evaluations = 0;
    WIRAX_ASSERT(++evaluations > 0);
    EXPECT_EQ(evaluations, 1);
    EXPECT_DEATH(WIRAX_ASSERT(evaluations == 2),
                 "checks_test\\.cpp:[0-9]+: assertion failed: evaluations == 2");
}

TEST(DebugAssertion, StandardLibraryChecksComeWithThem) {
    const std::vector<int> one(1);
    volatile std::size_t past = 1;
    EXPECT_DEATH(static_cast<void>(one[past]), "__n < this->size\\(\\)");
}
#endif

TEST(FloatingPointTraps, InvalidOperationAndDivisionByZeroStopTheTestProgram) {
    EXPECT_DEATH(quotient(0.0, 0.0), "floating-point trap");
    EXPECT_DEATH(quotient(1.0, 0.0), "floating-point trap");
    EXPECT_DEATH(std::thread([] { quotient(0.0, 0.0); }).join(), "floating-point trap");
}

TEST(FloatingPointTraps, ReferenceLibraryScopeTurnsThemOffAndBackOn) {
    {
        const test::FloatingPointTrapsOff reference;
        EXPECT_NE(quotient(0.0, 0.0), quotient(0.0, 0.0));
        EXPECT_TRUE(std::fetestexcept(FE_INVALID));
    }
    EXPECT_FALSE(std::fetestexcept(FE_INVALID));
    EXPECT_DEATH(quotient(0.0, 0.0), "floating-point trap");
}

}  // namespace
}  // namespace wirax
