#pragma once
// The decks of one frequency pass read by the driver's card loop from in-memory decks, its screen
// into a buffer sink, for the driver's tests.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/analysis_run.hpp"
#include "driver/evaluation.hpp"
#include "driver/listings.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"

namespace wirax::test {

struct DeckFixture {
    DeckText model, parameters;
    BufferSink screen;
    RunFiles files;
    EvaluationInputs inputs;  // fullListingOn: GEOMETRY.WAM into `files`
    int frequencyPass = 0;
    std::unique_ptr<DeckReading> ctx = std::make_unique<DeckReading>();
    DeckFixture(std::vector<std::string> modelLines, std::vector<std::string> parameterLines)
        : model(deckFromLines("INPUT.WAM", std::move(modelLines))),
          parameters(deckFromLines("PARNR.WAM", std::move(parameterLines))) {
        ctx->modelDeck.text = &model;
        ctx->parameterDeck.text = &parameters;
    }
    GeometryPassSetup geometry() {
        return {inputs, frequencyPass, screen, inputs.fullListingOn ? &files : nullptr, nullptr};
    }
    // The geometry, then the control cards up to EN, each RP card's request taken as it comes.
    void readCards() {
        runGeometryPass(geometry(), *ctx);
        startControlCards(*ctx);
        while (const std::optional<AnalysisRequest> request =
                   nextAnalysisRequest(inputs.firstEvaluation(), *ctx))
            takeAnalysisRequest(*ctx, *request);
    }
};

}  // namespace wirax::test
