#include "driver/engine.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "driver/analysis_run.hpp"
#include "driver/analysis_sequence.hpp"
#include "driver/evaluation.hpp"
#include "driver/evaluation_state.hpp"
#include "driver/listings.hpp"
#include "driver/merit.hpp"
#include "driver/optimizer.hpp"
#include "driver/optimizer_state.hpp"
#include "platform/cpu_count.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"
#include "platform/thread_pool.hpp"
#include "solution/factor.hpp"

namespace wirax {

namespace {

// The caller's screen: every line to its function, or nowhere.
class ObserverSink : public OutputSink {
  public:
    explicit ObserverSink(const std::function<void(std::string_view)>& target) : target_(target) {}
    void line(std::string_view text) override {
        if (target_) target_(text);
    }

  private:
    const std::function<void(std::string_view)>& target_;
};

// "." names the current directory, whose listings go by their bare names.
std::string listingDirectory(const RunOptions& options) {
    return options.listingDirectory == "." ? std::string() : options.listingDirectory;
}

// The listings of a run that has a directory for them, the directory locked while they are written.
struct RunListings {
    RunFiles files;
    std::optional<DirectoryLock> lock;
    bool on = false;

    explicit RunListings(const RunOptions& options) : on(!options.listingDirectory.empty()) {
        files.directory = listingDirectory(options);
        files.analysis = options.listings.analysis;
        // Two runs in one directory would write over each other's listings and design.
        if (!on) return;
        const std::string directory = files.directory.empty() ? "." : files.directory;
        lock.emplace(".wirax.lock", directory);
        removeStaleTemporaries("OUTPUT.WAM", directory);  // of a run ended by kill -9; none is running
    }
    RunFiles* get() { return on ? &files : nullptr; }
};

// Runs `body`, then closes every listing still open with a check; a stopped run's listings are
// closed with a check too, what the disk could not take said after the stop's own lines.
template <class Body>
void withListingsClosed(RunFiles& files, const Body& body) {
    try {
        body();
    } catch (const FatalStop& stop) {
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

// The analysis of every pass, with the segment limit of the options.
AnalysisPass analysisPass(const RunOptions& options) {
    const int limit = options.segmentLimit > 0 ? std::min(options.segmentLimit, maxSegments) : maxSegments;
    return [limit](const PassSetup& setup, PassState& ctx) {
        ctx.segments.segmentLimit = limit;
        runAnalysis(setup, ctx);
    };
}

int threadCount(const RunOptions& options) {
    return options.threads > 0 ? options.threads : runThreadCount();
}

// What the caller's options wire a run, or one evaluation, to.
EvaluationWiring wiringOf(const DeckPair& decks, const RunOptions& options, OutputSink& screen,
                          RunFiles* files) {
    EvaluationWiring w;
    w.screen = &screen;
    w.files = files;
    w.keyboard = options.keyboard;
    w.clock = options.clock;
    w.stop = options.stop;
    w.model = &decks.model;
    w.parameters = &decks.parameters;
    return w;
}

void setParameterValues(EvaluationInputs& in, const std::vector<double>& x) {
    if (x.size() > static_cast<std::size_t>(maxParameters))
        fatalStop({freeLine({"TOO MANY PARAMETER VALUES:", freeInt(static_cast<long long>(x.size())),
                             "FOR AT MOST", freeInt(maxParameters)})});
    std::copy(x.begin(), x.end(), in.parameterValues + 1);
}

// The first frequency pass of the decks read without analysing them.
struct DeckWalk {
    BufferSink screen;
    EvaluationInputs inputs;
    std::unique_ptr<DeckReading> ctx = std::make_unique<DeckReading>();

    explicit DeckWalk(const DeckPair& decks) {
        ctx->modelDeck.text = &decks.model;
        ctx->parameterDeck.text = &decks.parameters;
    }
    void readGeometry() { runGeometryPass({inputs, 0, screen, nullptr, nullptr}, *ctx); }
    // The geometry, then the control cards up to EN; whether an RP card was among them.
    bool readCards() {
        readGeometry();
        startControlCards(*ctx);
        bool requested = false;
        while (const std::optional<AnalysisRequest> request =
                   nextAnalysisRequest(inputs.firstEvaluation(), *ctx)) {
            takeAnalysisRequest(*ctx, *request);
            requested = true;
        }
        return requested;
    }
};

}  // namespace

DeckPair loadDeckPair(const std::string& directory) {
    const std::string prefix = directory.empty() || directory == "." ? std::string() : directory + "/";
    DeckPair decks;
    decks.model = loadDeck(prefix + "INPUT.WAM");
    decks.parameters = loadDeck(prefix + "PARNR.WAM");
    // The decks are named as the run's messages name them, wherever they were read.
    decks.model.name = "INPUT.WAM";
    decks.parameters.name = "PARNR.WAM";
    return decks;
}

DeckPair deckPairFromText(std::string_view model, std::string_view parameters) {
    return {deckFromBytes("INPUT.WAM", model), deckFromBytes("PARNR.WAM", parameters)};
}

EvaluationResult evaluate(const DeckPair& decks, const std::vector<double>& x, const RunOptions& options,
                          const EvaluateRequest& request) {
    EvaluationInputs in;
    setParameterValues(in, x);
    RunListings listings(options);
    ObserverSink screen(options.observer.screenLine);
    const EvaluationWiring run = wiringOf(decks, options, screen, listings.get());
    in.arrays = request;
    // The first evaluation of a run.
    in.evaluationIndex = 0;
    in.cycleCount = 0;
    in.deckEchoOn = false;
    in.fullListingOn = options.listings.geometry;
    in.startTime = options.clock != nullptr ? options.clock() : ClockTime{};

    auto state = std::make_unique<EvaluationState>();
    auto store = std::make_unique<ResidualStore>();
    prepareFactorization();
    ThreadPool pool(threadCount(options));
    const ThreadPlan threads = ThreadPlan::ofRun(pool);
    withListingsClosed(listings.files, [&] {
        evaluateDesign(run, threads, in, EvaluationSettings{}, *state, *store, 0, 0, analysisPass(options));
    });

    EvaluationResult result;
    result.passes = std::move(state->passFigures);
    const double* column = store->column(0);
    result.residuals.assign(column + 1, column + 1 + std::clamp(state->merit.residualCount, 0, residualRows));
    result.merit = state->meritValue;
    result.printedMerit = printedMerit(state->merit.sumOfSquares);
    result.parameterCount = state->settings.NNPAR;
    result.analysisMode = static_cast<int>(state->settings.analysisMode);
    return result;
}

OptimizationResult optimize(const DeckPair& decks, const RunOptions& options) {
    // The library of the factorization loads beside the whole start of the run (the listings' lock,
    // the thread count); it reads the environment, which is set before any thread starts.
    const FactorizationLoading loading;
    RunListings listings(options);
    ObserverSink screen(options.observer.screenLine);
    OptimizationResult result;
    RunWiring wiring;
    static_cast<EvaluationWiring&>(wiring) = wiringOf(decks, options, screen, listings.get());
    wiring.threads = threadCount(options);
    wiring.listGeometry = options.listings.geometry;
    wiring.bestDesignFile =
        listings.on && options.listings.bestDesign ? listings.files.path("OUTPUT.WAM") : "";
    wiring.evaluated = options.observer.evaluated;
    wiring.accepted = options.observer.accepted;
    wiring.result = &result;
    const AnalysisPass pass = analysisPass(options);
    withListingsClosed(listings.files, [&] { optimizeDesign(wiring, pass); });
    return result;
}

int parameterCount(const DeckPair& decks) {
    DeckWalk walk(decks);
    walk.readGeometry();
    return walk.ctx->NNPAR;
}

std::vector<double> frequencies(const DeckPair& decks) {
    DeckWalk walk(decks);
    walk.readCards();
    const FrequencyPlan& plan = walk.ctx->control.frequencyPlan;
    std::vector<double> out;
    for (int p = 0; p < plan.frequencyCount; ++p) out.push_back(passFrequency(plan, p));
    return out;
}

std::vector<std::string> modelDeckAt(const DeckPair& decks, const std::vector<double>& x) {
    DeckWalk walk(decks);
    setParameterValues(walk.inputs, x);
    walk.inputs.evaluationIndex = -1;  // as a trial point lists it
    walk.inputs.deckEchoOn = true;
    if (!walk.readCards()) fatalStop({" NO RP CARD IN INPUT.WAM: NOTHING IS ANALYSED"});
    return walk.ctx->deckListing.lines;
}

}  // namespace wirax
