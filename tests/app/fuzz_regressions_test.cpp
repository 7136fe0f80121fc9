// The seed decks of the fuzz targets and every input a fuzz run found, replayed in this build (the
// sanitizer build of the tests checks them under ASan and UBSan as well).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/deck_pair.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

std::vector<std::string> pairFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".pair") == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzDecks, EverySeedAndFindingEndsWithoutAFault) {
    const std::vector<std::string> seeds = pairFiles(test::sourcePath("fuzz/seeds"));
    std::vector<std::string> files = seeds;
    const std::vector<std::string> findings = pairFiles(test::sourcePath("fuzz/regressions"));
    files.insert(files.end(), findings.begin(), findings.end());
    EXPECT_GE(seeds.size(), 10u);
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        test::ScratchDirectory scratch;
        const fuzz::PairRun run = fuzz::runDeckPair(bytes);  // a fault aborts the test program
        EXPECT_TRUE(run.ran);
    }
}

// The checks read the same hostile decks: each ends with a report whose last line is its count, or
// with a stop that carries its message, and never with a fault.
TEST(FuzzDecks, EverySeedAndFindingIsCheckedWithoutAFault) {
    std::vector<std::string> files = pairFiles(test::sourcePath("fuzz/seeds"));
    const std::vector<std::string> findings = pairFiles(test::sourcePath("fuzz/regressions"));
    files.insert(files.end(), findings.begin(), findings.end());
    int reports = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t split = bytes.find("\n%%\n");
        const DeckPair decks = deckPairFromText(
            std::string_view(bytes).substr(0, split),
            split == std::string::npos ? std::string_view() : std::string_view(bytes).substr(split + 4));
        RunOptions options;
        options.segmentLimit = fuzz::segmentCap;
        options.threads = 1;
        for (const bool finer : {false, true}) {
            try {
                const CheckReport report = finer ? checkSegmentation(decks, options) : checkDesign(decks);
                ASSERT_FALSE(report.lines.empty());
                EXPECT_EQ(report.lines.back().rfind(finer ? " FINER: " : " CHECKS: ", 0), 0u)
                    << report.lines.back();
                ++reports;
            } catch (const FatalStop& stop) {
                EXPECT_FALSE(stop.lines.empty());
            }
        }
    }
    EXPECT_GE(reports, 10);
}

// What the seeds of the card faults must show: the card refused, its control bytes as '?'.
TEST(FuzzDecks, SeedsOfCardFaultsStopWithTheirCard) {
    struct Case {
        const char* seed;
        std::string message, imageStart;
    };
    const Case cases[] = {
        {"coil-across-column-132", "          FAULTY DATA CARD AFTER GEOMETRY SECTION", "LD 0 1 6 6 3.0    "},
        {"control-bytes", " GEOMETRY DATA CARD ERROR", "GW 1 21 -5.125 0 0 5.125 0 0 0.002? "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        std::ifstream in(test::sourcePath(std::string("fuzz/seeds/") + c.seed + ".pair"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        test::ScratchDirectory scratch;
        const fuzz::PairRun run = fuzz::runDeckPair(bytes);
        ASSERT_EQ(run.stopLines.size(), 2u);
        EXPECT_EQ(run.stopLines[0], c.message);
        EXPECT_EQ(run.stopLines[1].substr(0, c.imageStart.size()), c.imageStart);
    }
}

}  // namespace
}  // namespace wirax
