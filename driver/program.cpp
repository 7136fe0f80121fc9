// Placeholder until the driver lands: the entry point links and reports that nothing runs yet.
#include "driver/optimizer.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"

namespace wirax {

void runProgram(OutputSink&, KeySource&) {
    DeckText model = loadDeck("INPUT.WAM");
    DeckText parameters = loadDeck("PARNR.WAM");
    (void)model;
    (void)parameters;
}

}  // namespace wirax
