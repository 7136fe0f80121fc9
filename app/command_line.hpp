#pragma once
// The program's arguments: none (run in the current directory), one directory to run in, --help or
// --version. The run itself never looks at them.
#include <optional>

#include "platform/output.hpp"

namespace wirax {

// Answers the command line before the run. Returns the exit status when the program ends here
// (help, version, a wrong argument, a directory that cannot be entered); nothing when the run
// goes on, by then in the directory given.
std::optional<int> handleCommandLine(int argc, const char* const* argv, OutputSink& screen,
                                     OutputSink& errors);

}  // namespace wirax
