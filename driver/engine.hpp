#pragma once
// The engine: the one entry point of the program for every caller (the command line, the fuzz
// targets, the benchmarks, the Python module). A deck pair and run options go in; figures, arrays
// and the best design come out. Every failure is the one FatalStop, carrying the program's message
// lines and its exit status; the engine never ends the process, never touches the terminal (a
// keyboard is whatever the caller hands it) and writes no file it was not asked to.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/source_kind.hpp"
#include "platform/clock.hpp"
#include "platform/complex.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"

namespace wirax {

class KeySource;

// The model deck (INPUT.WAM) and the parameter deck (PARNR.WAM) of one design.
struct DeckPair {
    DeckText model;
    DeckText parameters;
};

// Both decks of a directory ("." the current one); a missing or unreadable deck is a fatal stop
// naming it.
DeckPair loadDeckPair(const std::string& directory);
// Both decks from their bytes (a byte-order mark, LF, CRLF or CR line ends, as in a file).
DeckPair deckPairFromText(std::string_view model, std::string_view parameters);

// Which listings a run writes, when it has a directory to write them in.
struct ListingChoice {
    bool geometry = true;    // GEOMETRY.WAM of the first evaluation
    bool analysis = true;    // PATTERN.WAM, or RESULT.WAM and FARFIELD.WAM, of an analysis-only run
    bool bestDesign = true;  // OUTPUT.WAM, replaced after every accepted step of an optimization
};

enum class EvaluationKind {
    base,        // the design of a cycle (index 0)
    derivative,  // one search coordinate perturbed (index k = 1 .. parameter count)
    trial,       // a damped least-squares step (index -1)
};

// Where an impedance is found.
enum class PortKind {
    source,       // an EX card: the source's input impedance
    networkPort,  // one port of an NT or TL card: the impedance seen at its segment
};

struct PortFigures {
    PortKind kind = PortKind::source;
    SourceKind sourceKind = SourceKind::appliedField;  // a source's kind (the EX type)
    int card = 0;     // 1-based position of its EX, NT or TL card among those cards of the model deck
    int port = 1;     // 1 or 2 for a network port, 1 for a source
    int tag = 0;      // the tag of its segment
    int segment = 0;  // 1-based segment number
    Complex impedance{0.0, 0.0};  // ohms
};

// The segments of one pass, metres, index i for segment i + 1.
struct SegmentArrays {
    std::vector<int> tag;
    std::vector<double> centreX, centreY, centreZ;  // metres
    std::vector<double> dirX, dirY, dirZ;           // unit vector from the minus to the plus end
    std::vector<double> length, radius;             // metres
};

// The sampled directions of the RP card's grid, row by row in sampling order.
struct PatternGrid {
    std::vector<double> thetaDeg;  // polar angle from +z, degrees
    std::vector<double> phiDeg;    // azimuth from +x, degrees
    std::vector<double> gainDbi;   // gain toward the direction, dBi (-999.99 where no power goes)
};

// The figures of one frequency pass (of its last RP card, when the model deck has several).
struct PassFigures {
    double frequencyMHz = 0;
    // Every EX card's source and both ports of every NT or TL card, in deck order.
    std::vector<PortFigures> ports;
    double forwardGainDb = 0;     // toward +z, dBi
    double integratedGainDb = 0;  // over the grid of the RP card, dBi
    double efficiencyPercent = 0;
    double gainToTemperatureDb = 0;  // G/T
    double inputPowerW = 0, radiatedPowerW = 0;
    // Filled only on request (EvaluateRequest), else empty.
    SegmentArrays segments;
    std::vector<Complex> currents;  // centre current of every segment, amperes, index i for segment i + 1
    PatternGrid pattern;
};

// One evaluation as the optimizer made it: reported to the observer and kept in the history.
struct EvaluationRecord {
    EvaluationKind kind = EvaluationKind::base;
    int index = 0;          // 0 base, k derivative, -1 trial: the first column of the result line
    int cycle = 0;          // cycles begun when it ran (the result line's cycle column)
    std::vector<double> x;  // x(1 .. parameter count) at index 0 .. count - 1
    double merit = 0;       // F, the square root of the sum of squared residuals
    bool accepted = false;  // a trial that became the best design so far
    std::vector<PassFigures> passes;

    // The merit column of the result line: the sum of squared residuals over 1.570795.
    double printedMerit = 0;
};

// A design the optimizer accepted; OUTPUT.WAM holds its deck from then on.
struct AcceptedDesign {
    int cycle = 0;
    std::vector<double> x;
    double merit = 0;
    std::vector<std::string> deck;  // the model deck at x, as OUTPUT.WAM holds it
};

// Called on the caller's thread, in the order of the run, whatever the thread count. An observer
// that throws FatalStop stops the run with its lines.
struct RunObserver {
    std::function<void(std::string_view line)> screenLine;   // every screen line; unset: dropped
    std::function<void(const EvaluationRecord&)> evaluated;  // after every evaluation of optimize
    std::function<void(const AcceptedDesign&)> accepted;     // after every accepted step
};

struct RunOptions {
    // Threads of the run (0: one per CPU the process may use, fewer under a quota or a lower
    // OMP_NUM_THREADS; 1: all on the calling thread). Every result is bit for bit the same for any
    // count.
    int threads = 0;
    // Where the listings go ("." the current directory); empty: no file is written at all. A run
    // that writes there locks the directory against a second run through the file .wirax.lock.
    std::string listingDirectory;
    ListingChoice listings;
    // Polled once per frequency pass; a key stops the run with "Interrupted from keyboard" (exit
    // status 2). Null: no keyboard.
    KeySource* keyboard = nullptr;
    // Read for the elapsed-time lines; null: they read 0.
    ClockFunction clock = readSystemClock;
    // Polled with the keyboard; once true the run stops with "Interrupted on request" (exit status 2).
    const std::atomic<bool>* stop = nullptr;
    RunObserver observer;
    // Most segments a model may have (0: the program's 1200); smaller where runs must stay short.
    int segmentLimit = 0;
};

// What evaluate returns besides the figures of every pass.
struct EvaluateRequest {
    bool segments = false;
    bool currents = false;
    bool pattern = false;
};

struct EvaluationResult {
    std::vector<PassFigures> passes;
    // The residual vector (rows of every pass in order; the result listing keeps the last pass's).
    std::vector<double> residuals;
    double merit = 0;        // F = the square root of the sum of squared residuals of every pass
    int parameterCount = 0;  // the highest parameter number the parameter deck links
    int analysisMode = 0;    // of the first RP card: 0 optimize, 1-3 pattern listing, 4 result listing

    // The merit as the result line of an optimization shows it: the sum of squares over 1.570795.
    double printedMerit = 0;
};

// The first evaluation of a run at the given parameter values x(1 .. n) (x[0] is x(1); n at most
// 24, missing values 0; more is a fatal stop): the same screen lines, figures and listings as the first
// evaluation of a run of the command line with those values. A deck that links no parameter may be evaluated.
EvaluationResult evaluate(const DeckPair& decks, const std::vector<double>& x, const RunOptions& options,
                          const EvaluateRequest& request = {});

struct OptimizationResult {
    bool analysisOnly = false;  // the first RP card asked for a listing: one evaluation, no steps
    int parameterCount = 0;
    std::vector<double> bestX;          // x(1 .. parameter count) of the best design
    double bestMerit = 0;               // its F (the first evaluation's in an analysis-only run)
    std::vector<std::string> bestDeck;  // its deck as OUTPUT.WAM holds it; empty when no step was accepted
    // The base and trial evaluations in order (derivatives go to the observer only).
    std::vector<EvaluationRecord> history;
};

// The run of the command line: the first evaluation, then, unless it asked for an analysis only,
// damped least-squares steps from x = 0 until a stop rule fires. Returns at a normal end.
OptimizationResult optimize(const DeckPair& decks, const RunOptions& options);

// The highest parameter number the parameter deck links (what an optimization would move).
int parameterCount(const DeckPair& decks);
// The frequency of every pass the model deck asks for, MHz.
std::vector<double> frequencies(const DeckPair& decks);
// The model deck at x as OUTPUT.WAM would hold it (as listed by the first frequency pass), every
// card up to EN.
std::vector<std::string> modelDeckAt(const DeckPair& decks, const std::vector<double>& x);

// ---------------------------------------------------------------------------------------------------
// Design checks (`wirax --check`, `wirax --check --finer`; driver/design_checks.cpp). Neither writes a
// file. A deck that a run could not read stops with the run's message.

struct CheckReport {
    std::vector<std::string> lines;  // one per finding or compared figure, then one summary line
    bool found = false;              // something was found, or a figure changed past its threshold
};
// The design rules on the first evaluation's model at every frequency pass of the deck.
CheckReport checkDesign(const DeckPair& decks);
// The first design evaluated as given and with every GW, GA and GH wire cut finer: the change of
// every source impedance, of the forward and integrated gains and of the merit.
CheckReport checkSegmentation(const DeckPair& decks, const RunOptions& options);

}  // namespace wirax
