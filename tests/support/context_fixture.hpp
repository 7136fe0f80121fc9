#pragma once
// The driver's evaluation record wired to in-memory decks and a buffer sink, for the driver tests.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/evaluation_context.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"

namespace wirax::test {

struct ContextFixture {
    DeckText model, parameters;
    BufferSink screen;
    RunFiles files;
    std::unique_ptr<EvaluationContext> ctx = std::make_unique<EvaluationContext>();
    ContextFixture(std::vector<std::string> modelLines, std::vector<std::string> parameterLines)
        : model(deckFromLines("INPUT.WAM", std::move(modelLines))),
          parameters(deckFromLines("PARNR.WAM", std::move(parameterLines))) {
        ctx->screen = &screen;
        ctx->stepSizeWarnings.restart(&screen);  // as an evaluation starts it
        ctx->files = &files;
        ctx->modelDeck.text = &model;
        ctx->parameterDeck.text = &parameters;
    }
};

}  // namespace wirax::test
