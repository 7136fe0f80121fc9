/*
 * Settles the arguments before any design run: it answers with text and an exit status, carries
 * out a whole deck check, or returns nothing so that the caller goes on to the run. A directory
 * argument takes effect by changing the process's working directory, which is why the decks are
 * afterwards loaded from "." whatever was given. Wrong arguments are reported on the errors sink
 * with the usage after them, while help, findings and directory failures go to the screen sink.
 */
#include "app/command_line.hpp"

#include <string>
#include <string_view>

#include "driver/engine.hpp"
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
             "  wirax --check [DIR]          design checks of the decks: one line per finding, exit 3 when",
             "                               something is found, 0 when nothing is; no file is written",
             "  wirax --check --finer [DIR]  the first design again with every wire cut 3 times finer: the",
             "                               change of each figure, exit 3 when one changes by more than",
             "                               2 % or 0.1 dB",
             "  wirax --help     this text",
             "  wirax --version  the version line",
             "The decks, the listings and the runs of many designs: README.md of the WIRAX sources.",
         })
        sink.line(line);
}

// Nothing when the directory is entered, else the exit status after its line.
std::optional<int> enterRunDirectory(const std::string& directory, OutputSink& screen) {
    switch (enterDirectory(directory)) {
        case DirectoryChange::entered:
            return std::nullopt;
        case DirectoryChange::missing:
            screen.line(" ERROR: NO DIRECTORY " + directory);
            return exitError;
        case DirectoryChange::refused:
            // Leaves the switch for the general message below, so every path out of the function
            // either returns nothing or has written a line.
            break;
    }
    screen.line(" ERROR: CANNOT ENTER DIRECTORY " + directory);
    return exitError;
}

}  // namespace

std::optional<int> handleCommandLine(int argc, const char* const* argv, OutputSink& screen,
                                     OutputSink& errors) {
    // Also covers an argc of 0, so argv[1] is read only when it exists.
    if (argc <= 1) return std::nullopt;
    const std::string argument = argv[1];
    // The exact count matters: "--help x" matches neither this test nor the next two and ends as
    // "one argument at most".
    if (argc == 2 && argument == "--help") {
        writeUsage(screen);
        return exitNormal;
    }
    if (argc == 2 && argument == "--version") {
        screen.line(" " + std::string(programVersion));
        return exitNormal;
    }
    // Tested before the general limit on argc, because this form takes up to three arguments.
    if (argument == "--check") {
        // Index of the first argument not yet used. For "--check --finer d" argc is 4 and next
        // becomes 3, the place of d.
        int next = 2;
        const bool finer = next < argc && std::string(argv[next]) == "--finer";
        if (finer) ++next;
        const std::string directory = next < argc ? argv[next] : "";
        // An absent directory is fine but an explicitly empty one is refused, hence the next <
        // argc test. A misspelt option such as "--fine" is caught by its dash instead of being
        // taken for a directory.
        if (argc > next + 1 || (next < argc && (directory.empty() || directory.front() == '-'))) {
            errors.line(argc > next + 1 ? "wirax: --check takes one directory at most"
                                        : "wirax: unknown argument '" + directory + "'");
            writeUsage(errors);
            return exitError;
        }
        // Has to come before the decks are loaded, since "." is resolved in the directory entered
        // here.
        if (next < argc)
            if (const auto failed = enterRunDirectory(directory, screen)) return failed;
        const DeckPair decks = loadDeckPair(".");
        const CheckReport report = finer ? checkSegmentation(decks, RunOptions{}) : checkDesign(decks);
        for (const std::string& line : report.lines) screen.line(line);
        return report.found ? exitFindings : exitNormal;
    }
    // The empty test guards front(). A directory whose name starts with a dash can still be given
    // as "./-name".
    if (argc > 2 || argument.empty() || argument.front() == '-') {
        errors.line(argc > 2 ? "wirax: one argument at most" : "wirax: unknown argument '" + argument + "'");
        writeUsage(errors);
        return exitError;
    }
    return enterRunDirectory(argument, screen);
}

}  // namespace wirax
