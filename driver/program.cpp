// The program: both decks from the current directory, the real analysis, the system clock.
#include <string>
#include <utility>
#include <vector>

#include "driver/evaluation.hpp"
#include "driver/evaluation_context.hpp"
#include "driver/listings.hpp"
#include "driver/optimizer.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"

namespace wirax {

void runDecks(OutputSink& screen, KeySource& keyboard, const DeckText& model, const DeckText& parameters,
              const AnalysisPass& pass) {
    RunFiles files;
    RunWiring wiring;
    wiring.screen = &screen;
    wiring.files = &files;
    wiring.keyboard = &keyboard;
    wiring.clock = readSystemClock;
    wiring.model = &model;
    wiring.parameters = &parameters;
    try {
        optimizeDesign(wiring, pass);
    } catch (const FatalStop& stop) {
        // A stopped run's listings are closed with a check too: what the disk could not take is
        // said after the stop's own lines, and the run then ends as an error.
        try {
            closeRunListings(files);
        } catch (const FatalStop& closing) {
            std::vector<std::string> lines = stop.lines;
            lines.insert(lines.end(), closing.lines.begin(), closing.lines.end());
            throw FatalStop(std::move(lines), exitError);
        }
        throw;
    }
    closeRunListings(files);
}

void runProgram(OutputSink& screen, KeySource& keyboard) {
    // Two runs in one directory would write over each other's listings and design.
    const DirectoryLock lock(".wirax.lock");
    removeStaleTemporaries("OUTPUT.WAM");  // of a run ended by kill -9; the lock says none is running
    const DeckText model = loadDeck("INPUT.WAM");
    const DeckText parameters = loadDeck("PARNR.WAM");
    runDecks(screen, keyboard, model, parameters, runAnalysis);
}

}  // namespace wirax
