#pragma once
// One frequency pass of the driver wired to in-memory decks and a buffer sink, for the driver tests.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/evaluation_state.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"

namespace wirax::test {

struct ContextFixture {
    DeckText model, parameters;
    BufferSink screen;
    RunFiles files;
    LimitedLines warnings{stepSizeLinesShown};
    PassSetup setup;
    std::unique_ptr<PassState> ctx = std::make_unique<PassState>();
    MeritAccumulator merit;
    ContextFixture(std::vector<std::string> modelLines, std::vector<std::string> parameterLines)
        : model(deckFromLines("INPUT.WAM", std::move(modelLines))),
          parameters(deckFromLines("PARNR.WAM", std::move(parameterLines))) {
        setup.run.screen = &screen;
        setup.run.files = &files;
        setup.run.model = &model;
        setup.run.parameters = &parameters;
        warnings.restart(&screen);  // as an evaluation starts it
        setup.stepSizeWarnings = &warnings;
        ctx->modelDeck.text = &model;
        ctx->parameterDeck.text = &parameters;
    }
};

}  // namespace wirax::test
