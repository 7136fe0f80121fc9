#pragma once
// Shared helpers of the test programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"

namespace wirax::test {

// The screen lines of the fatal stop that `action` raises; empty when it returns normally.
template <typename Action>
std::vector<std::string> stopLinesOrNone(Action&& action) {
    try {
        action();
    } catch (const FatalStop& stop) {
        return stop.lines;
    }
    return {};
}

// The screen lines of the fatal stop that `action` must raise (empty, and a test failure, if none).
template <typename Action>
std::vector<std::string> stopLines(Action&& action) {
    try {
        action();
    } catch (const FatalStop& stop) {
        return stop.lines;
    }
    ADD_FAILURE() << "no fatal stop";
    return {};
}

// Binds the calling thread to the first CPU of its affinity mask, as taskset -c would; false when
// the mask cannot be read or set.
bool bindToFirstCpu();

// A fresh temporary directory that is the current directory for the lifetime of the object.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

void writeLines(const std::string& file, const std::vector<std::string>& lines);
std::vector<std::string> readLines(const std::string& file);
bool fileExists(const std::string& file);
std::string sourcePath(const std::string& relative);  // path below the source tree

// Runs the wirax program in `directory` with stdin from /dev/null, after the shell words `prefix`
// (such as "OMP_NUM_THREADS=2"); returns its exit status and its screen lines.
struct ProgramRun {
    int exitStatus = -1;
    std::vector<std::string> screen;
};
ProgramRun runProgramIn(const std::string& directory, const std::string& prefix = "");

// Every test program runs with invalid operations and divisions by zero trapping (SIGFPE), so a NaN
// or a division by zero cannot hide behind a formatter's asterisks. Threads started by the code under
// test inherit the traps. Scope this around a call into a reference library (LAPACK) that may
// legitimately raise them, or a case that makes a NaN or an infinity on purpose to see the program's
// own stop; it clears the flags it leaves and restores the traps on exit.
class FloatingPointTrapsOff {
  public:
    FloatingPointTrapsOff();
    ~FloatingPointTrapsOff();
    FloatingPointTrapsOff(const FloatingPointTrapsOff&) = delete;
    FloatingPointTrapsOff& operator=(const FloatingPointTrapsOff&) = delete;

  private:
    int enabled_;
};
void enableFloatingPointTraps();

}  // namespace wirax::test
