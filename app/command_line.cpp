#include "app/command_line.hpp"

#include <string>
#include <string_view>

#include "platform/directory.hpp"
#include "platform/fatal.hpp"
#include "platform/version.hpp"

namespace wirax {
namespace {

void writeUsage(OutputSink& sink) {
    for (const char* line : {
             "Usage: wirax [DIR]",
             "Designs a wire antenna from the model deck INPUT.WAM and the parameter deck PARNR.WAM in the",
             "current directory, or in DIR when one is given (the run then works as if started there).",
             "Writes, beside the decks: OUTPUT.WAM (the best design found), GEOMETRY.WAM (segment, load,",
             "network and power listings), and when the deck asks for an analysis PATTERN.WAM or",
             "RESULT.WAM and FARFIELD.WAM. Progress and result lines go to standard output.",
             "Exit status: 0 normal end, 1 error (its message is the last output), 2 stopped by a key.",
             "  wirax --help     this text",
             "  wirax --version  the version line",
             "The decks, the listings and the runs of many designs: README.md of the WIRAX sources.",
         })
        sink.line(line);
}

}  // namespace

std::optional<int> handleCommandLine(int argc, const char* const* argv, OutputSink& screen,
                                     OutputSink& errors) {
    if (argc <= 1) return std::nullopt;
    const std::string argument = argv[1];
    if (argc == 2 && argument == "--help") {
        writeUsage(screen);
        return exitNormal;
    }
    if (argc == 2 && argument == "--version") {
        screen.line(" " + std::string(programVersion));
        return exitNormal;
    }
    if (argc > 2 || argument.empty() || argument.front() == '-') {
        errors.line(argc > 2 ? "wirax: one argument at most" : "wirax: unknown argument '" + argument + "'");
        writeUsage(errors);
        return exitError;
    }
    switch (enterDirectory(argument)) {
        case DirectoryChange::entered:
            return std::nullopt;
        case DirectoryChange::missing:
            screen.line(" ERROR: NO DIRECTORY " + argument);
            return exitError;
        case DirectoryChange::refused:
            break;
    }
    screen.line(" ERROR: CANNOT ENTER DIRECTORY " + argument);
    return exitError;
}

}  // namespace wirax
