// The program: both decks from the current directory, the real analysis, the system clock.
#include "driver/evaluation.hpp"
#include "driver/evaluation_context.hpp"
#include "driver/optimizer.hpp"
#include "platform/files.hpp"

namespace wirax {

void runProgram(OutputSink& screen, KeySource& keyboard) {
    DeckText model = loadDeck("INPUT.WAM");
    DeckText parameters = loadDeck("PARNR.WAM");
    RunFiles files;
    RunWiring wiring;
    wiring.screen = &screen;
    wiring.files = &files;
    wiring.keyboard = &keyboard;
    wiring.clock = readSystemClock;
    wiring.model = &model;
    wiring.parameters = &parameters;
    optimizeDesign(wiring, runAnalysis);
}

}  // namespace wirax
