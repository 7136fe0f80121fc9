// Main of every test program: the tests run with floating-point traps on (see test_support.hpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "support/test_support.hpp"

namespace {

// Says what stopped the program before it dies of the signal (ctest names the test).
extern "C" void onFloatingPointTrap(int signal) {
    static const char message[] = "\nfloating-point trap: invalid operation or division by zero\n";
    const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(written);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::signal(SIGFPE, onFloatingPointTrap);
    wirax::test::enableFloatingPointTraps();
    return RUN_ALL_TESTS();
}
