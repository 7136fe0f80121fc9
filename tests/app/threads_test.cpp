// The real program leaves the same screen and listings whatever threads and CPUs it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace wirax {
namespace {

using test::readLines;
using test::sourcePath;
using test::writeLines;

// What a run leaves: its exit status, its screen and every file of its directory, each without the
// elapsed-time lines (the only lines that may differ).
struct RunRecord {
    int exitStatus = -1;
    std::vector<std::string> screen;
    std::map<std::string, std::vector<std::string>> files;
};

std::vector<std::string> withoutElapsedTime(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& l : lines)
        if (l.find("TOTAL TIME") == std::string::npos) kept.push_back(l);
    return kept;
}

RunRecord runDeck(const std::string& folder, const std::string& prefix) {
    test::ScratchDirectory dir;
    for (const char* deck : {"INPUT.WAM", "PARNR.WAM"})
        writeLines(deck, readLines(sourcePath(folder + "/" + deck)));
    const test::ProgramRun run = test::runProgramIn(dir.path(), prefix);
    RunRecord r;
    r.exitStatus = run.exitStatus;
    r.screen = withoutElapsedTime(run.screen);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        r.files[entry.path().filename().string()] = withoutElapsedTime(readLines(entry.path().string()));
    return r;
}

// The same run on a thread bound to the first CPU of the mask: the program inherits the binding, as
// under taskset -c.
RunRecord runDeckOnOneCpu(const std::string& folder) {
    RunRecord r;
    std::thread bound([&] {
        ASSERT_TRUE(test::bindToFirstCpu());
        r = runDeck(folder, "");
    });
    bound.join();
    return r;
}

// Empty when both runs left the same; else where they part.
std::string difference(const RunRecord& a, const RunRecord& b) {
    auto lines = [](const std::string& what, const std::vector<std::string>& x,
                    const std::vector<std::string>& y) -> std::string {
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
            if (x[i] != y[i]) return what + " line " + std::to_string(i + 1) + ":\n  " + x[i] + "\n  " + y[i];
        if (x.size() != y.size())
            return what + ": " + std::to_string(x.size()) + " lines against " + std::to_string(y.size());
        return "";
    };
    if (a.exitStatus != b.exitStatus) return "exit status";
    std::string d = lines("screen", a.screen, b.screen);
    if (!d.empty()) return d;
    for (const auto& [name, content] : a.files) {
        const auto other = b.files.find(name);
        if (other == b.files.end()) return name + " missing";
        d = lines(name, content, other->second);
        if (!d.empty()) return d;
    }
    if (a.files.size() != b.files.size()) return "other files";
    return "";
}

TEST(Threads, SameScreenAndListingsOnAnyThreadCountAndCpuSet) {
    // A 270-segment analysis whose fill, factorization and pattern are shared out, with every listing;
    // and an optimization, whose derivative evaluations run side by side and which writes OUTPUT.WAM.
    struct Case {
        const char* folder;
        const char* listing;  // a file the run must leave, not empty
    };
    const Case cases[] = {{"tests/app/data/yagi270", "PATTERN.WAM"}, {"examples/yagi3", "OUTPUT.WAM"}};
    for (const Case& c : cases) {
        const RunRecord all = runDeck(c.folder, "");
        ASSERT_EQ(all.exitStatus, 0) << c.folder;
        ASSERT_EQ(all.files.count(c.listing), 1u) << c.folder;
        ASSERT_FALSE(all.files.at(c.listing).empty()) << c.folder;
        ASSERT_EQ(all.files.count("GEOMETRY.WAM"), 1u) << c.folder;
        for (int threads : {1, 2, 3, 7}) {
            const RunRecord r = runDeck(c.folder, "OMP_NUM_THREADS=" + std::to_string(threads));
            EXPECT_EQ(difference(all, r), "") << c.folder << ", OMP_NUM_THREADS=" << threads;
        }
        EXPECT_EQ(difference(all, runDeckOnOneCpu(c.folder)), "") << c.folder << ", one CPU";
    }
}

}  // namespace
}  // namespace wirax
