// The engine against the command line: the same screen, listings, stops and figures, and no file
// but the ones asked for.
#include "driver/engine.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/keyboard.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using Lines = std::vector<std::string>;
// These are the names listingsIn looks for. Other files, such as .wirax.lock, never enter a
// comparison of listings; only filesIn sees them.
const char* const listingNames[] = {"GEOMETRY.WAM", "OUTPUT.WAM", "PATTERN.WAM", "RESULT.WAM",
                                    "FARFIELD.WAM"};

// The elapsed time is the one line that depends on the clock.
Lines withoutTimes(Lines lines) {
    // The pattern covers the whole field with its padding, so "TIME=    3.27 sek" and "TIME= 0.00
    // sek" both become "TIME=<t> sek". A run without a clock can then be compared with one that
    // has it. The lines come by value, so the caller's copy keeps its times.
    static const std::regex time("TIME= *[0-9.]+ sek");
    for (std::string& line : lines) line = std::regex_replace(line, time, "TIME=<t> sek");
    return lines;
}

// Reads the listings a run left in a directory, keyed by file name. A file that was not written
// has no key, so comparing two such maps fails when only one run wrote a listing, even an empty
// one.
std::map<std::string, Lines> listingsIn(const std::string& directory) {
    std::map<std::string, Lines> found;
    for (const char* name : listingNames) {
        const std::string path = directory + "/" + name;
        if (test::fileExists(path)) found[name] = test::readLines(path);
    }
    return found;
}

// Returns every entry of a directory, hidden files included, sorted by the set so that the order
// of readdir doesn't matter. A directory that can't be opened gives the empty set, just as an
// empty one does.
std::set<std::string> filesIn(const std::string& directory) {
    std::set<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A directory of the scratch directory holding the decks.
std::string deckDirectory(const std::string& name, const Lines& model, const Lines& parameters) {
    // The name is relative, so the current directory must be the scratch directory: commandLineRun
    // writes the decks under this name and then starts the program in the scratch path joined to
    // the same name. An existing directory is reused and its decks are written again.
    mkdir(name.c_str(), 0777);
    test::writeLines(name + "/INPUT.WAM", model);
    test::writeLines(name + "/PARNR.WAM", parameters);
    return name;
}

// Reads a deck of an example from the source tree; tests that change a deck work on the returned
// lines and leave the example as it is.
Lines exampleDeck(const std::string& example, const char* deck) {
    return test::readLines(test::sourcePath("examples/" + example + "/" + deck));
}

// The command line's run of the decks in a directory of its own.
test::ProgramRun commandLineRun(const test::ScratchDirectory& scratch, const std::string& name,
                                const Lines& model, const Lines& parameters) {
    deckDirectory(name, model, parameters);
    return test::runProgramIn(scratch.path() + "/" + name);
}

// Options whose screen lines go into `screen`; no clock, so every elapsed time reads 0.
RunOptions capturing(Lines& screen, const std::string& directory = "") {
    // The observer keeps a reference to `screen`, so the vector must outlive the options and every
    // copy of them. Each line is copied into a string of its own, since the view need not last
    // beyond the call. With the default empty directory a run is expected to write no file at all.
    RunOptions options;
    options.threads = 2;
    options.clock = nullptr;
    options.listingDirectory = directory;
    options.observer.screenLine = [&screen](std::string_view line) { screen.emplace_back(line); };
    return options;
}

// Tells an optimization's result lines, which begin with an index of three characters and a colon:
// "  0:" or " -1:". An analysis line such as "F=   14.00 G=..." has no colon there. The length is
// checked first, so short lines are never read past their end.
bool isResultLine(const std::string& line) {
    return line.size() > 4 && line[3] == ':';
}

// The command line serves as the reference: it runs on its own copy of the decks, and the engine's
// screen and listings are held against what it left. No expected output is stored in the test.
TEST(Engine, OptimizeAndEvaluateRunAsTheCommandLineDoes) {
    for (const std::string example : {"yagi3", "yagi6-sweep", "yagi6-pattern", "helix", "logperiodic"}) {
        SCOPED_TRACE(example);
        test::ScratchDirectory scratch;
        const Lines model = exampleDeck(example, "INPUT.WAM");
        const Lines parameters = exampleDeck(example, "PARNR.WAM");
        const test::ProgramRun cli = commandLineRun(scratch, "cli", model, parameters);
        ASSERT_EQ(cli.exitStatus, 0);
        // The engine loads from "decks" and lists into "optimize" or "evaluate", so neither the
        // command line's files nor the decks mix with its own listings.
        const DeckPair decks = loadDeckPair(deckDirectory("decks", model, parameters));

        Lines screen;
        mkdir("optimize", 0777);
        const OptimizationResult run = optimize(decks, capturing(screen, "optimize"));
        EXPECT_EQ(withoutTimes(screen), withoutTimes(cli.screen));
        EXPECT_EQ(listingsIn("optimize"), listingsIn("cli"));

        // The first evaluation: the head of the run's screen, its GEOMETRY.WAM, and in an
        // analysis-only run everything.
        Lines head;
        mkdir("evaluate", 0777);
        // No parameter values are passed, and the result has to be the optimization's starting
        // point: its merit is compared below with the first entry of the history.
        const EvaluationResult first = evaluate(decks, {}, capturing(head, "evaluate"));
        ASSERT_FALSE(head.empty());
        // Guards the iterator arithmetic of the next check, which takes as many lines from the
        // front of the command line's screen as the evaluation printed.
        ASSERT_LE(head.size(), cli.screen.size());
        EXPECT_EQ(withoutTimes(head),
                  withoutTimes(Lines(cli.screen.begin(), cli.screen.begin() + head.size())));
        EXPECT_EQ(run.analysisOnly, first.analysisMode != 0);
        if (run.analysisOnly) {
            EXPECT_EQ(head.size(), cli.screen.size());
            EXPECT_EQ(listingsIn("evaluate"), listingsIn("cli"));
        } else {
            // In an optimization a single evaluation ends with its own result line and lists the
            // geometry only; OUTPUT.WAM must not appear, as no design was accepted.
            EXPECT_TRUE(isResultLine(head.back())) << head.back();
            EXPECT_EQ(test::readLines("evaluate/GEOMETRY.WAM"), test::readLines("cli/GEOMETRY.WAM"));
            EXPECT_EQ(filesIn("evaluate"), (std::set<std::string>{"GEOMETRY.WAM", ".wirax.lock"}));
        }
        EXPECT_EQ(first.merit, run.history.front().merit);
        EXPECT_EQ(first.parameterCount, parameterCount(decks));
        // The frequencies are collected in pass order, so the comparison checks their number and
        // their order as well as their values.
        std::vector<double> passFrequencies;
        for (const PassFigures& pass : first.passes) passFrequencies.push_back(pass.frequencyMHz);
        EXPECT_EQ(passFrequencies, frequencies(decks));
    }
}

// Rebuilds the line an analysis-only run prints for one pass. Each source adds one bracketed
// impedance and network ports add none, so a pass with ten network ports and one source shows a
// single pair after "Z=".
std::string analysisLine(const PassFigures& p) {
    std::string line = "F=" + fmtF(p.frequencyMHz, 8, 2) + " G=" + fmtF(p.forwardGainDb, 7, 3) + "(" +
                       fmtF(p.integratedGainDb, 7, 3) + ")dB E=" + fmtF(p.efficiencyPercent, 7, 3) +
                       "% G/T=" + fmtF(p.gainToTemperatureDb, 8, 3) + "dB Z=";
    for (const PortFigures& port : p.ports)
        if (port.kind != PortKind::networkPort)
            line += "(" + fmtF(port.impedance.real(), 8, 3) + fmtF(port.impedance.imag(), 8, 3) + ")";
    return line;
}

// Connection point lines of GEOMETRY.WAM: segment -> impedance, of the first pass.
std::map<int, Complex> connectionPoints(const Lines& geometry) {
    std::map<int, Complex> points;
    auto at = std::find_if(geometry.begin(), geometry.end(), [](const std::string& l) {
        return l.find("NETWORK CONNECTION POINTS") != std::string::npos;
    });
    // Without the heading the map stays empty, and the caller's check that a segment is present
    // then fails.
    if (at == geometry.end()) return points;
    // Steps over the heading and the three lines after it, which must exist, then reads rows until
    // one is too short for both impedance columns: characters 60 to 71 hold the real part, 72 to
    // 83 the imaginary part. The search stops at the first heading, hence the first pass. A
    // segment listed twice keeps its last row.
    for (at += 4; at != geometry.end() && at->size() > 84; ++at)
        points[std::stoi(at->substr(7, 5))] =
            Complex(std::stod(at->substr(60, 12)), std::stod(at->substr(72, 12)));
    return points;
}

TEST(Engine, PassFiguresAreTheOnesTheRunPrintsAndLists) {
    test::ScratchDirectory scratch;
    {
        // Analysis-only runs: every pass's result line, from its figures.
        for (const std::string example : {"yagi6-sweep", "logperiodic"}) {
            SCOPED_TRACE(example);
            Lines screen;
            mkdir(example.c_str(), 0777);
            // The decks come straight from the source tree, while the listings go to a scratch
            // directory named after the example.
            const EvaluationResult r = evaluate(loadDeckPair(test::sourcePath("examples/" + example)), {},
                                                capturing(screen, example));
            Lines printed, built;
            for (const std::string& line : screen)
                if (line.rfind("F=", 0) == 0) printed.push_back(line);
            for (const PassFigures& pass : r.passes) built.push_back(analysisLine(pass));
            // With more than one pass the comparison below also proves the order of the passes,
            // and it can't succeed on two empty lists.
            EXPECT_GT(built.size(), 1u);
            EXPECT_EQ(built, printed);
            for (const PassFigures& pass : r.passes) EXPECT_GT(pass.radiatedPowerW, 0.0);
        }
        // The logperiodic's lines, then its source: the ports in deck order, the network ports with the
        // impedance of their connection points.
        Lines screen;
        // Lists into the directory the loop above already made for this example, so its
        // GEOMETRY.WAM is from this run when it is read below. The first pass is copied out before
        // the temporary result goes away.
        const PassFigures first = evaluate(loadDeckPair(test::sourcePath("examples/logperiodic")), {},
                                           capturing(screen, "logperiodic"))
                                      .passes.front();
        // Five lines with two ends each, and one source: 5 * 2 + 1 = 11 ports.
        ASSERT_EQ(first.ports.size(), 11u);
        const std::map<int, Complex> points = connectionPoints(test::readLines("logperiodic/GEOMETRY.WAM"));
        for (std::size_t i = 0; i < first.ports.size(); ++i) {
            const PortFigures& p = first.ports[i];
            SCOPED_TRACE(i);
            // Two ports share a card: i = 0 and 1 give card 1, i = 8 and 9 give card 5, and the
            // source at i = 10 gives card 6.
            EXPECT_EQ(p.card, static_cast<int>(i / 2) + 1);
            EXPECT_EQ(p.kind, i < 10 ? PortKind::networkPort : PortKind::source);
            EXPECT_EQ(p.sourceKind, SourceKind::appliedField);
            EXPECT_EQ(p.tag, i < 10 ? static_cast<int>(i / 2) + 1 + static_cast<int>(i % 2) : 6);
            // Every element has 7 segments and is connected at its middle one, the fourth. Tag 3
            // gives (3 - 1) * 7 + 4 = 18.
            EXPECT_EQ(p.segment, (p.tag - 1) * 7 + 4);
            if (p.kind != PortKind::networkPort) continue;
            ASSERT_EQ(points.count(p.segment), 1u);
            // The listing holds rounded numbers, so exact equality can't be asked. Both parts are
            // measured against the magnitude of the impedance; a small reactance beside a large
            // resistance would otherwise face too strict a bound.
            EXPECT_NEAR(p.impedance.real(), points.at(p.segment).real(), 1e-4 * std::abs(p.impedance));
            EXPECT_NEAR(p.impedance.imag(), points.at(p.segment).imag(), 1e-4 * std::abs(p.impedance));
        }
    }
    // An optimization's first result line: the merit printed from the residuals, the rest from the
    // figures.
    Lines screen;
    const EvaluationResult r =
        evaluate(loadDeckPair(test::sourcePath("examples/yagi3")), {}, capturing(screen));
    double sum = 0.0;
    for (double v : r.residuals) sum += v * v;
    // The comparison is exact, so the squares must be added here in the order of the residuals;
    // another order could round differently.
    EXPECT_EQ(r.merit, std::sqrt(sum));
    ASSERT_EQ(r.passes.size(), 1u);
    const PassFigures& p = r.passes[0];
    ASSERT_EQ(p.ports.size(), 1u);
    // The line prints a scaled sum of squares, not r.merit, which is the root of that sum. Unlike
    // analysisLine, it gives the gain in brackets four decimals and puts no brackets around the
    // impedance.
    const std::string line = "  0:" + fmtF(sum * 0.6366202861, 10, 5) + " G=" + fmtF(p.forwardGainDb, 7, 3) +
                             "(" + fmtF(p.integratedGainDb, 7, 4) +
                             ")dB E=" + fmtF(p.efficiencyPercent, 7, 3) +
                             "% Z=" + fmtF(p.ports[0].impedance.real(), 7, 3) +
                             fmtF(p.ports[0].impedance.imag(), 8, 3) + "    0 0.01000";
    EXPECT_EQ(screen.back(), line);
    EXPECT_EQ(r.parameterCount, 5);
    EXPECT_EQ(r.analysisMode, 0);
}

TEST(Engine, EachImpedanceTargetReachesItsOwnPort) {
    // Three dipoles; in deck order a network between wires 3 and 2, a slope source on wire 1 and an
    // applied field on wire 2, each with a target of 0 ohms on one port: every impedance a different
    // one. After the four pattern rows come the pairs (Im, Re) of the voltage source, the slope
    // source and the network port, each the impedance of its own port times the weight.
    const std::string model =
        "CE\nGW 1 11 -0.24 0 0 0.24 0 0 0.001\nGW 2 11 -0.24 0.3 0 0.24 0.3 0 0.001\n"
        "GW 3 11 -0.24 0.7 0 0.24 0.7 0 0.001\nGE 0\nFR 0 1 0 0 299.8 0\nNT 3 6 2 3 0 0.002 0 0 0 0.001\n"
        "EX 5 1 6 0 1 0\nEX 0 2 6 0 1 0\nRP 0 1 1 0 0 0 0 0 0 0\nEN\n";
    const std::string parameters =
        "MO 0\nGS 0 0 1\nFR 0 1 0 0 299.8 0\nGW 1 11 0 0 0 0 0 0 0\nGW 2 11 0 0 0 0 0 0 0\n"
        "GW 3 11 0 0 0 0 0 0 0\nNT 3 6 2 3 0 0 1 0 0 0\nEX 5 1 6 0 0 0 1\nEX 0 2 6 0 0 0 1\n";
    Lines screen;
    const EvaluationResult r = evaluate(deckPairFromText(model, parameters), {}, capturing(screen));
    ASSERT_EQ(r.passes.size(), 1u);
    const std::vector<PortFigures>& ports = r.passes[0].ports;
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].kind, PortKind::networkPort);
    // Segments are numbered through the wires in deck order, 11 to a wire. Segment 6 of wire 3 is
    // 2 * 11 + 6 = 28, and segment 3 of wire 2, the other end of the network, is 11 + 3 = 14.
    EXPECT_EQ(ports[0].segment, 28);
    EXPECT_EQ(ports[1].segment, 14);
    EXPECT_EQ(ports[2].kind, PortKind::source);
    EXPECT_EQ(ports[2].sourceKind, SourceKind::slopeDiscontinuity);
    EXPECT_EQ(ports[3].kind, PortKind::source);
    EXPECT_EQ(ports[3].sourceKind, SourceKind::appliedField);
    // The impedances must differ pairwise by more than an ohm, or a target fed from the wrong port
    // could still give the expected residual.
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) EXPECT_GT(std::abs(ports[i].impedance - ports[j].impedance), 1.0);
    // Four pattern rows and two rows for each of the three targets: 4 + 3 * 2 = 10.
    ASSERT_EQ(r.residuals.size(), 10u);
    const double w = 1.253313;
    // The order of the rows is not the order of the ports. The voltage source is the last port but
    // the first target, and the network port is the first port but the last target.
    const Complex expected[] = {ports[3].impedance, ports[2].impedance, ports[0].impedance};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        // With a target of 0 ohms nothing is subtracted, so the residual is the weighted impedance
        // itself. Target t = 2, the network port, fills rows 8 (reactance) and 9 (resistance).
        EXPECT_EQ(r.residuals[4 + 2 * t], expected[t].imag() * w);
        EXPECT_EQ(r.residuals[5 + 2 * t], expected[t].real() * w);
    }
}

// A second RP card of a pass analyses the antenna the first did: the geometry in wavelengths is
// made once from the table in metres, never scaled again, and the loads read the same lengths.
TEST(Engine, EveryRpCardOfAPassAnalysesTheSameAntenna) {
    test::ScratchDirectory scratch;
    const auto isRp = [](const std::string& line) { return line.rfind("RP", 0) == 0; };
    Lines model = exampleDeck("dipole", "INPUT.WAM");
    const auto rp = std::find_if(model.begin(), model.end(), isRp);
    ASSERT_NE(rp, model.end());
    // The card is copied before the load is inserted, because inserting into the vector
    // invalidates `rp`.
    const std::string rpCard = *rp;
    model.insert(rp, "LD 5 1 0 0 5.8e6");  // a lossy wire: its loss reads every segment's length
    Lines twice = model;
    // The card is searched again in the copy, since iterators into `model` don't belong to
    // `twice`. The two equal cards end up next to each other, after the load.
    twice.insert(std::find_if(twice.begin(), twice.end(), isRp), rpCard);

    // Runs one version of the deck with listings, appends the power lines of its GEOMETRY.WAM to
    // `budget` and returns the first pass. Only the first array flag is set, which is enough to
    // fill the segments compared below.
    const auto run = [&](const std::string& name, const Lines& deck, Lines& budget) {
        Lines screen;
        const std::string dir = deckDirectory(name, deck, exampleDeck("dipole", "PARNR.WAM"));
        const EvaluationResult r =
            evaluate(loadDeckPair(dir), {}, capturing(screen, dir), {true, false, false});
        for (const std::string& line : test::readLines(dir + "/GEOMETRY.WAM"))
            if (line.find("POWER") != std::string::npos || line.find("LOSS") != std::string::npos ||
                line.find("EFFICIENCY") != std::string::npos)
                budget.push_back(line);
        return r.passes.at(0);
    };
    Lines onceBudget, twiceBudget;
    const PassFigures once = run("once", model, onceBudget);
    const PassFigures again = run("twice", twice, twiceBudget);

    // Each RP card lists six budget lines, so the deck with two cards must show the same six
    // twice, twelve in all.
    ASSERT_EQ(onceBudget.size(), 6u);
    Lines expected = onceBudget;
    expected.insert(expected.end(), onceBudget.begin(), onceBudget.end());
    EXPECT_EQ(twiceBudget, expected);
    // Shows that the load really takes power. If the wire had no loss, equal efficiencies would
    // say nothing about the lengths the load read.
    EXPECT_LT(once.efficiencyPercent, 99.9);
    // Exact equality is meant here: a second scaling of the geometry would shift these figures,
    // and a tolerance might hide a small shift.
    EXPECT_EQ(again.efficiencyPercent, once.efficiencyPercent);
    EXPECT_EQ(again.inputPowerW, once.inputPowerW);
    ASSERT_EQ(again.ports.size(), 1u);
    EXPECT_EQ(again.ports[0].impedance, once.ports[0].impedance);
    // The segments stay in metres: the dipole's last centre at 4.881 m.
    EXPECT_EQ(again.segments.centreX, once.segments.centreX);
    ASSERT_EQ(again.segments.centreX.size(), 21u);
    EXPECT_NEAR(again.segments.centreX.back(), 4.881, 0.0005);
}

TEST(Engine, AKhCardAfterTheRpCardWeighsFromTheSecondEvaluationOn) {
    // The back-lobe weight holds until the next KH card, across evaluations: a KH card after the
    // only RP card misses the first evaluation and weighs in every later one as if it stood before.
    Lines before = exampleDeck("yagi3", "INPUT.WAM");
    const auto rp = std::find_if(before.begin(), before.end(),
                                 [](const std::string& line) { return line.rfind("RP", 0) == 0; });
    ASSERT_NE(rp, before.end());
    // The copy is taken before the KH card goes in, so each deck ends up with exactly one: ahead
    // of the RP card here, ahead of the last line in `after`.
    Lines after = before;
    before.insert(rp, "KH 0 0 0 0 1 2");
    after.insert(after.end() - 1, "KH 0 0 0 0 1 2");
    const DeckText parameters = deckFromLines("PARNR.WAM", exampleDeck("yagi3", "PARNR.WAM"));
    // Collects the evaluations of the first cycle. The check comes before the push, so the record
    // that ends the run, the first of a later cycle, is not kept. A run that finished without
    // reaching a second cycle would fail the expected throw.
    const auto firstCycle = [&](const Lines& model) {
        std::vector<EvaluationRecord> records;
        RunOptions options;
        options.threads = 1;
        options.clock = nullptr;
        // The first cycle is enough: the observer stops the run after it.
        options.observer.evaluated = [&](const EvaluationRecord& r) {
            if (r.cycle > 1) fatalStop({"enough"});
            records.push_back(r);
        };
        EXPECT_THROW(optimize(DeckPair{deckFromLines("INPUT.WAM", model), parameters}, options), FatalStop);
        return records;
    };
    const std::vector<EvaluationRecord> b = firstCycle(before), a = firstCycle(after);
    // Makes sure that a[1] and b[1] exist, as the checks below index them.
    ASSERT_GT(b.size(), 2u);
    ASSERT_EQ(a.size(), b.size());
    // Without the back-lobe weight the first evaluation has less to count, so its merit must be
    // lower.
    EXPECT_LT(a[0].merit, b[0].merit);
    // Only the derivative evaluations right after the first one are compared. The two runs start
    // from different merits, so the points they try afterwards need not agree.
    for (std::size_t n = 1; n < a.size() && a[n].kind == EvaluationKind::derivative; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a[n].x, b[n].x);
        EXPECT_EQ(a[n].merit, b[n].merit);
    }
    // If the second record were of another kind, the loop above would end at once and compare
    // nothing; this check rules that out.
    ASSERT_EQ(a[1].kind, EvaluationKind::derivative);
}

// Two things are checked together: what the observer sees during a run agrees with the screen, the
// history and OUTPUT.WAM, and runs with one and three threads give identical results.
TEST(Engine, HistoryAndBestDesignFollowTheRunOnAnyThreadCount) {
    test::ScratchDirectory scratch;
    const DeckPair decks = loadDeckPair(test::sourcePath("examples/yagi3"));
    std::vector<OptimizationResult> runs;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Lines screen;
        std::vector<EvaluationRecord> seen;
        std::vector<AcceptedDesign> accepted;
        const std::string directory = "t" + std::to_string(threads);
        mkdir(directory.c_str(), 0777);
        RunOptions options = capturing(screen, directory);
        options.threads = threads;
        options.observer.evaluated = [&](const EvaluationRecord& r) {
            // Each evaluation is reported right after its result line.
            EXPECT_EQ(std::count_if(screen.begin(), screen.end(), isResultLine),
                      static_cast<long>(seen.size()) + 1);
            seen.push_back(r);
        };
        options.observer.accepted = [&](const AcceptedDesign& d) {
            // OUTPUT.WAM holds it by now.
            EXPECT_EQ(test::readLines(directory + "/OUTPUT.WAM"), d.deck);
            accepted.push_back(d);
        };
        const OptimizationResult run = optimize(decks, options);

        // One record per result line, in order, each showing its own figures.
        Lines results;
        for (const std::string& line : screen)
            if (isResultLine(line)) results.push_back(line);
        ASSERT_EQ(seen.size(), results.size());
        std::size_t inHistory = 0;
        // The sign of the index gives the kind: 0 is the base evaluation, positive indices are
        // derivatives, negative ones are trials.
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const EvaluationRecord& r = seen[i];
            EXPECT_EQ(results[i].substr(0, 3), fmtI(r.index, 3));
            EXPECT_NE(results[i].find(" G=" + fmtF(r.passes.at(0).forwardGainDb, 7, 3)), std::string::npos);
            EXPECT_EQ(r.kind, r.index == 0  ? EvaluationKind::base
                              : r.index > 0 ? EvaluationKind::derivative
                                            : EvaluationKind::trial);
            EXPECT_EQ(r.x.size(), 5u);
            // The history leaves derivatives out, so `inHistory` advances only on base and trial
            // records. The count after the loop shows that no entry of the history was left over.
            if (r.kind == EvaluationKind::derivative) continue;
            ASSERT_LT(inHistory, run.history.size());
            EXPECT_EQ(run.history[inHistory].merit, r.merit);
            EXPECT_EQ(run.history[inHistory].accepted, r.accepted);
            ++inHistory;
        }
        EXPECT_EQ(inHistory, run.history.size());

        // The best design: the last accepted, the smallest merit, OUTPUT.WAM's deck.
        ASSERT_FALSE(accepted.empty());
        EXPECT_EQ(run.bestX, accepted.back().x);
        EXPECT_EQ(run.bestMerit, accepted.back().merit);
        EXPECT_EQ(run.bestDeck, test::readLines(directory + "/OUTPUT.WAM"));
        EXPECT_EQ(run.bestDeck, modelDeckAt(decks, run.bestX));
        // The minimum is taken over the whole history, rejected trials included, so a better
        // design that was passed over would show up here.
        double smallest = run.history.front().merit;
        for (const EvaluationRecord& r : run.history) smallest = std::min(smallest, r.merit);
        EXPECT_EQ(run.bestMerit, smallest);
        EXPECT_EQ(run.parameterCount, 5);
        EXPECT_FALSE(run.analysisOnly);
        EXPECT_EQ(filesIn(directory), (std::set<std::string>{".wirax.lock", "GEOMETRY.WAM", "OUTPUT.WAM"}));
        runs.push_back(run);
    }
    // Everything went to the directories asked for.
    EXPECT_EQ(filesIn("."), (std::set<std::string>{"t1", "t3"}));
    {
        // A directory another run holds is refused before anything is written there.
        const DirectoryLock held(".wirax.lock", "t1");
        // The earlier run's file is removed, so that finding OUTPUT.WAM after the refused run can
        // only mean that run wrote it.
        std::remove("t1/OUTPUT.WAM");
        Lines screen;
        EXPECT_EQ(test::stopLines([&] { optimize(decks, capturing(screen, "t1")); }),
                  Lines{" ERROR: ANOTHER RUN IS USING THIS DIRECTORY"});
        // The refusal comes before the first screen line as well as before the first file.
        EXPECT_TRUE(screen.empty());
        EXPECT_FALSE(test::fileExists("t1/OUTPUT.WAM"));
    }
    // The lengths are asserted first, since the loop indexes both histories. Merits and parameters
    // are compared exactly: the thread count must not change even the rounding.
    ASSERT_EQ(runs[0].history.size(), runs[1].history.size());
    for (std::size_t i = 0; i < runs[0].history.size(); ++i) {
        EXPECT_EQ(runs[0].history[i].merit, runs[1].history[i].merit);
        EXPECT_EQ(runs[0].history[i].x, runs[1].history[i].x);
    }
    EXPECT_EQ(runs[0].bestDeck, runs[1].bestDeck);
}

TEST(Engine, ArraysOnRequestMatchTheListings) {
    test::ScratchDirectory scratch;
    const DeckPair decks = loadDeckPair(test::sourcePath("examples/yagi6-pattern"));
    Lines screen;
    // Without a request the arrays stay empty, while the scalar figures are there all the same.
    const EvaluationResult plain = evaluate(decks, {}, capturing(screen));
    ASSERT_EQ(plain.passes.size(), 1u);
    EXPECT_TRUE(plain.passes[0].segments.tag.empty());
    EXPECT_TRUE(plain.passes[0].currents.empty());
    EXPECT_TRUE(plain.passes[0].pattern.gainDbi.empty());

    mkdir("run", 0777);
    const EvaluationResult r = evaluate(decks, {}, capturing(screen, "run"), {true, true, true});
    const PassFigures& p = r.passes.at(0);
    // Asking for the arrays and the listings must not alter the computation, so the gain is
    // compared without a tolerance.
    EXPECT_EQ(p.forwardGainDb, plain.passes[0].forwardGainDb);

    // The segment lines of GEOMETRY.WAM: number, centre, length, ..., tag.
    Lines segmentLines;
    // Takes the lines that consist of blanks, a whole number, a number with exactly three decimals
    // and then more columns; headings and other tables don't fit this form.
    for (const std::string& line : test::readLines("run/GEOMETRY.WAM"))
        if (std::regex_match(line, std::regex(" +[0-9]+ +-?[0-9]+\\.[0-9]{3} .*")))
            segmentLines.push_back(line);
    ASSERT_EQ(segmentLines.size(), 66u);
    ASSERT_EQ(p.segments.tag.size(), 66u);
    ASSERT_EQ(p.currents.size(), 66u);
    for (std::size_t i = 0; i < segmentLines.size(); ++i) {
        std::istringstream in(segmentLines[i]);
        std::vector<std::string> t;
        for (std::string s; in >> s;) t.push_back(s);
        // The tolerance is half a unit of the last listed decimal: 0.0005 for the three decimals
        // of the centre, 0.00005 for the length.
        EXPECT_NEAR(p.segments.centreX[i], std::stod(t[1]), 0.0005);
        EXPECT_NEAR(p.segments.centreY[i], std::stod(t[2]), 0.0005);
        EXPECT_NEAR(p.segments.centreZ[i], std::stod(t[3]), 0.0005);
        EXPECT_NEAR(p.segments.length[i], std::stod(t[4]), 0.00005);
        EXPECT_EQ(p.segments.tag[i], std::stoi(t.back()));
        EXPECT_DOUBLE_EQ(p.segments.radius[i], 0.006);
        EXPECT_DOUBLE_EQ(p.segments.dirX[i], 1.0);  // every element along +x
    }
    // The feed: 1 volt on segment 6 of tag 2 drives the current the input impedance asks for.
    ASSERT_EQ(p.ports.size(), 1u);
    // Ports count segments from 1 and the arrays from 0. Segment 6 of tag 2 is 11 + 6 = 17, so its
    // current is currents[16].
    EXPECT_EQ(p.ports[0].segment, 17);
    EXPECT_LT(std::abs(p.currents[16] * p.ports[0].impedance - Complex(1.0, 0.0)), 1e-9);

    // PATTERN.WAM lists every direction: polar angle, azimuth, power over the forward power and its dB.
    const Lines listed = test::readLines("run/PATTERN.WAM");
    // PATTERN.WAM has one heading line and then one line per direction, so direction i stands in
    // listed[i + 1].
    ASSERT_EQ(listed.size(), p.pattern.gainDbi.size() + 1);
    ASSERT_GT(p.pattern.gainDbi.size(), 100u);
    for (std::size_t i = 0; i < p.pattern.gainDbi.size(); ++i) {
        const std::string& l = listed[i + 1];
        EXPECT_EQ(fmtF(p.pattern.thetaDeg[i], 10, 2), l.substr(0, 10));
        EXPECT_EQ(fmtF(p.pattern.phiDeg[i], 10, 2), l.substr(10, 10));
        // The listing gives dB relative to the forward gain, which is why that gain is subtracted
        // first. The tolerance lies just above half a unit of the third decimal, leaving room for
        // rounding.
        EXPECT_NEAR(p.pattern.gainDbi[i] - p.forwardGainDb, std::stod(l.substr(38, 14)), 0.00051);
    }
}

TEST(Engine, StopsComeAsTheProgramsOwnLines) {
    const Lines dipole = exampleDeck("dipole", "INPUT.WAM");
    const Lines dipoleParameters = exampleDeck("dipole", "PARNR.WAM");
    // The unknown card goes in before the deck's last line, so that it is read as part of the
    // deck.
    Lines faultyCard = dipole;
    faultyCard.insert(faultyCard.end() - 1, "ZZ 1");
    Lines optimization = dipole;  // RP mode 0 with nothing linked
    for (std::string& line : optimization)
        if (line.rfind("RP", 0) == 0) line = "RP 0 13 12 0 360 0 0 0 0 0";
    Lines badFrequency = dipoleParameters;
    for (std::string& line : badFrequency)
        if (line.rfind("FR", 0) == 0) line = "FR 0 1 0 0 14.5 0";
    const struct {
        const char* name;
        Lines model, parameters;
        std::string lastLine;
    } cases[] = {
        {"faulty card", faultyCard, dipoleParameters, "FAULTY DATA CARD *ZZ*"},
        {"no parameter", optimization, dipoleParameters, " ERROR NNPAR= 0"},
        {"frequencies", dipole, badFrequency, "FREQUENCIES DIFFERENT IN INPUT.WAM AND PARNR.WAM"},
        {"no parameter deck", dipole, {}, " ERROR: CANNOT OPEN PARNR.WAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDirectory scratch;
        for (const char* directory : {"cli", "decks"}) {
            deckDirectory(directory, c.model, c.parameters);
            // deckDirectory writes an empty PARNR.WAM for this case. It is removed, because the
            // case is about a file that can't be opened, not about an empty one.
            if (c.parameters.empty()) std::remove((std::string(directory) + "/PARNR.WAM").c_str());
        }
        const test::ProgramRun cli = test::runProgramIn(scratch.path() + "/cli");
        Lines screen;
        int status = 0;
        // Loading stands inside the try block too, as some decks are refused there and others only
        // during the run. If nothing is thrown, the status stays 0 and the check for 1 fails.
        try {
            mkdir("engine", 0777);
            optimize(loadDeckPair("decks"), capturing(screen, "engine"));
        } catch (const FatalStop& stop) {
            // The command line's screen ends with the stop's lines, while the engine hands them
            // over in the exception. They are appended to the captured lines to make the two
            // comparable.
            screen.insert(screen.end(), stop.lines.begin(), stop.lines.end());
            status = stop.exitStatus;
        }
        EXPECT_EQ(status, cli.exitStatus);
        EXPECT_EQ(status, 1);
        if (c.parameters.empty()) {
            // Read from another directory, a deck is named by its path.
            EXPECT_EQ(cli.screen, Lines{c.lastLine});
            EXPECT_EQ(screen, Lines{" ERROR: CANNOT OPEN decks/PARNR.WAM"});
            continue;
        }
        EXPECT_EQ(withoutTimes(screen), withoutTimes(cli.screen));
        ASSERT_FALSE(screen.empty());
        EXPECT_EQ(screen.back(), c.lastLine);
        // Listings begun before the stop must agree as well, including which of them exist.
        EXPECT_EQ(listingsIn("engine"), listingsIn("cli"));
    }
    // An evaluation needs no parameter; more than 24 values are refused.
    test::ScratchDirectory scratch;
    deckDirectory("decks", optimization, dipoleParameters);
    Lines screen;
    // The same deck makes optimize stop with "ERROR NNPAR= 0"; evaluate accepts it and reports a
    // count of 0.
    EXPECT_EQ(evaluate(loadDeckPair("decks"), {}, capturing(screen)).parameterCount, 0);
    EXPECT_EQ(test::stopLines(
                  [&] { evaluate(loadDeckPair("decks"), std::vector<double>(25, 0.0), capturing(screen)); }),
              Lines{" TOO MANY PARAMETER VALUES: 25 FOR AT MOST 24"});
}

// Presses a key at the given poll.
class KeyAt : public KeySource {
  public:
    explicit KeyAt(int poll) : left_(poll) {}
    // Returns the key when the countdown reaches 0 and -1, meaning no key, otherwise. KeyAt(3)
    // answers -1, -1, 'x'; after that the count is negative and the key doesn't come again.
    int readPendingKey() override { return --left_ == 0 ? 'x' : -1; }

  private:
    // Atomic because several threads may poll: each decrement is one step, so exactly one poll
    // sees the 0.
    std::atomic<int> left_;
};

TEST(Engine, TheKeyboardAndTheStopFlagStopTheRun) {
    test::ScratchDirectory scratch;
    const DeckPair decks = loadDeckPair(test::sourcePath("examples/yagi3"));
    // Runs the optimization and returns the stop's lines and exit status. A run that finishes
    // gives no lines and status 0, which can't pass for an interruption.
    const auto stopOf = [&](RunOptions options) {
        try {
            optimize(decks, options);
        } catch (const FatalStop& stop) {
            return std::make_pair(stop.lines, stop.exitStatus);
        }
        return std::make_pair(Lines{}, 0);
    };
    Lines screen;
    RunOptions keyed = capturing(screen);
    keyed.threads = 1;  // the derivatives one after the other, each polling in turn
    KeyAt key(3);
    // The options hold only a pointer, so `key` must live until the run has ended.
    keyed.keyboard = &key;
    EXPECT_EQ(stopOf(keyed), std::make_pair(Lines{"Interrupted from keyboard"}, exitInterrupted));
    EXPECT_EQ(std::count_if(screen.begin(), screen.end(), isResultLine), 2);  // two polls, two evaluations

    std::atomic<bool> stop{false};
    RunOptions flagged = capturing(screen);
    flagged.stop = &stop;
    int evaluations = 0;
    flagged.observer.evaluated = [&](const EvaluationRecord&) {
        // The flag is raised from inside the fourth evaluation's report. With two threads,
        // derivatives already under way may still be reported, hence the check below for at least
        // four and not exactly four.
        if (++evaluations == 4) stop = true;
    };
    EXPECT_EQ(stopOf(flagged), std::make_pair(Lines{"Interrupted on request"}, exitInterrupted));
    EXPECT_GE(evaluations, 4);
    EXPECT_TRUE(filesIn(".").empty());
}

TEST(Engine, WritesOnlyTheListingsAskedFor) {
    // Each case gives an example, the listings wanted in the order geometry, analysis, best
    // design, whether there is a directory, and the files expected. A listing also needs a run of
    // its kind: yagi3 writes no analysis listing even when asked, and yagi6-sweep no OUTPUT.WAM.
    const struct {
        const char* example;
        ListingChoice choice;
        bool directory;
        std::set<std::string> files;
    } cases[] = {
        {"yagi3", {}, false, {}},
        {"yagi6-sweep", {}, false, {}},
        {"yagi3", {true, true, true}, true, {".wirax.lock", "GEOMETRY.WAM", "OUTPUT.WAM"}},
        {"yagi3", {false, true, true}, true, {".wirax.lock", "OUTPUT.WAM"}},
        {"yagi3", {true, true, false}, true, {".wirax.lock", "GEOMETRY.WAM"}},
        {"yagi6-sweep",
         {true, true, true},
         true,
         {".wirax.lock", "GEOMETRY.WAM", "RESULT.WAM", "FARFIELD.WAM"}},
        {"yagi6-sweep", {true, false, true}, true, {".wirax.lock", "GEOMETRY.WAM"}},
        {"yagi6-pattern", {false, true, false}, true, {".wirax.lock", "PATTERN.WAM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.example) + " " + std::to_string(c.choice.geometry) +
                     std::to_string(c.choice.analysis) + std::to_string(c.choice.bestDesign));
        test::ScratchDirectory scratch;
        const DeckPair decks = loadDeckPair(test::sourcePath(std::string("examples/") + c.example));
        Lines screen;
        // With a directory the listings go straight into the scratch directory. Without one the
        // same place must stay empty, so one check of "." serves both kinds of case.
        RunOptions options = capturing(screen, c.directory ? "." : "");
        options.listings = c.choice;
        optimize(decks, options);
        EXPECT_EQ(filesIn("."), c.files);
        // The screen says where a listing went only when it went there.
        const bool listed = std::any_of(screen.begin(), screen.end(), [](const std::string& l) {
            return l.find("listed") != std::string::npos;
        });
        // The sum is formed before the comparison, so this reads: a "listed" line appears exactly
        // when PATTERN.WAM or RESULT.WAM was written.
        EXPECT_EQ(listed, c.files.count("PATTERN.WAM") + c.files.count("RESULT.WAM") > 0);
    }
}

// Three frequencies of a dipole with a 50 ohm target and one direction: each pass adds its four
// pattern rows and the two rows of the target after the rows of the passes before, except in the
// result listing, which keeps the rows of the last frequency only; F covers every pass in both.
TEST(Engine, FrequencyPassesAppendRowsExceptInTheResultListing) {
    // Builds the deck with the given RP mode and changes nothing else: 0 makes it an
    // optimization's deck, 4 asks for the result listing.
    const auto model = [](int mode) {
        return Lines{"CM dipole",
                     "CE",
                     "GW 1 11 -0.5 0 0 0.5 0 0 0.002",
                     "GE 0",
                     "FR 0 3 0 0 140 10",
                     "EX 0 1 6 0 1 0",
                     "RP " + std::to_string(mode) + " 1 1 0 0 0 0 0 0 0",
                     "EN"};
    };
    const Lines parameters{"MO 0", "GS 0 0 1", "FR 0 3 0 0 140 10", "GW 1 11 0 0 0 0 0 0 0",
                           "EX 0 1 6 0 50 0 2"};
    // The target's own weight of 2 on the EX card multiplies the constant factor, giving 2.506626.
    const double weight = 2 * 1.253313;
    for (int mode : {0, 4}) {
        SCOPED_TRACE(mode);
        test::ScratchDirectory scratch;
        Lines screen;
        // Ends every line with a newline, the last one too, since deckPairFromText takes a whole
        // deck as one string.
        const auto text = [](const Lines& lines) {
            std::string t;
            for (const std::string& line : lines) t += line + "\n";
            return t;
        };
        const EvaluationResult r =
            evaluate(deckPairFromText(text(model(mode)), text(parameters)), {}, capturing(screen));
        ASSERT_EQ(r.passes.size(), 3u);
        // The target's rows of each pass: the reactance, then the resistance off 50 ohms.
        std::vector<std::vector<double>> targetRows;
        double targetSquares = 0.0;
        for (const PassFigures& p : r.passes) {
            ASSERT_EQ(p.ports.size(), 1u);
            const Complex z = p.ports[0].impedance;
            targetRows.push_back({z.imag() * weight, (z.real() - 50.0) * weight});
            targetSquares +=
                targetRows.back()[0] * targetRows.back()[0] + targetRows.back()[1] * targetRows.back()[1];
        }
        if (mode == 4) {
            // In the result listing only the two target rows of the third pass are left; no
            // pattern rows come with them.
            EXPECT_EQ(r.residuals, targetRows.back());
            // The merit still contains the target rows of all three passes, so it can't be
            // recomputed from r.residuals in this mode. The tolerance allows for a different order
            // of addition.
            EXPECT_NEAR(r.merit * r.merit, targetSquares, 1e-9 * targetSquares);
        } else {
            // Three passes of four pattern rows and two target rows: 3 * 6 = 18.
            ASSERT_EQ(r.residuals.size(), 18u);
            double squares = 0.0;
            for (int p = 0; p < 3; ++p) {
                // Pass p starts at row 6 * p and its target rows follow the four pattern rows. For
                // p = 1 these are rows 10 and 11.
                EXPECT_EQ(r.residuals[static_cast<std::size_t>(6 * p + 4)],
                          targetRows[static_cast<std::size_t>(p)][0]);
                EXPECT_EQ(r.residuals[static_cast<std::size_t>(6 * p + 5)],
                          targetRows[static_cast<std::size_t>(p)][1]);
            }
            for (double v : r.residuals) squares += v * v;
            EXPECT_NEAR(r.merit * r.merit, squares, 1e-12 * squares);
            EXPECT_GT(squares, targetSquares);  // the pattern rows count too
        }
    }
}

}  // namespace
}  // namespace wirax
