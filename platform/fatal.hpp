#pragma once
// The one way an error leaves the system: a fatal stop carrying the exact screen lines.
#include <exception>
#include <string>
#include <vector>

namespace wirax {

constexpr int exitNormal = 0;
constexpr int exitError = 1;
constexpr int exitInterrupted = 2;
constexpr int exitFindings = 3;  // a design check found something

struct FatalStop : std::exception {
    std::vector<std::string> lines;  // written to the screen by main, in order
    int exitStatus = exitError;
    FatalStop(std::vector<std::string> messageLines, int status = exitError)
        : lines(std::move(messageLines)), exitStatus(status) {}
    const char* what() const noexcept override { return lines.empty() ? "" : lines.front().c_str(); }
};

// Raise the fatal stop; never returns.
[[noreturn]] void fatalStop(std::vector<std::string> lines, int status = exitError);

}  // namespace wirax
