// The real program against full disks, a second run in its directory, signals and decks from other
// editors.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace wirax {
namespace {

using test::readLines;
using test::runProgramIn;
using test::ScratchDirectory;
using test::sourcePath;
using test::writeLines;
using Lines = std::vector<std::string>;

void copyDecks(const std::string& folder) {
    for (const char* deck : {"INPUT.WAM", "PARNR.WAM"})
        writeLines(deck, readLines(sourcePath(folder + "/" + deck)));
}

Lines withoutTimes(Lines screen) {
    for (auto& l : screen)
        if (l.find("TOTAL TIME") != std::string::npos) l = "TOTAL TIME";
    return screen;
}

// Exit status of the program run here with its screen sent to `target`; its error stream in `errors`.
int runWithScreenOn(const std::string& target, Lines& errors, const std::string& arguments = "") {
    const std::string command =
        std::string("'") + WIRAX_BINARY + "' " + arguments + " </dev/null >" + target + " 2>errors.txt";
    const int status = std::system(command.c_str());
    errors = readLines("errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FullDisks, AScreenThatCannotBeWrittenEndsTheRunWithOneLineOnTheErrorStream) {
    for (const char* example : {"examples/dipole", "tests/app/data/yagi2"}) {
        SCOPED_TRACE(example);
        ScratchDirectory scratch;
        copyDecks(example);
        Lines errors;
        EXPECT_EQ(runWithScreenOn("/dev/full", errors), 1);
        EXPECT_EQ(errors, Lines{" ERROR: CANNOT WRITE THE SCREEN"});
    }
    {
        ScratchDirectory scratch;
        Lines errors;
        EXPECT_EQ(runWithScreenOn("/dev/full", errors, "--help"), 1);
        EXPECT_EQ(errors, Lines{" ERROR: CANNOT WRITE THE SCREEN"});
    }
    // The stop lines of another error that the screen cannot show go there too.
    ScratchDirectory scratch;
    writeLines("INPUT.WAM", {"GW 1 5"});
    writeLines("PARNR.WAM", {"MO"});
    Lines errors;
    EXPECT_EQ(runWithScreenOn("/dev/full", errors), 1);
    EXPECT_EQ(errors,
              (Lines{" Incorrect input, comment lines. Option: GW", " ERROR: CANNOT WRITE THE SCREEN"}));
}

TEST(FullDisks, AListingThatCannotBeWrittenEndsTheRunWithALineNamingIt) {
    struct Case {
        std::string listing;
        std::string analysisCard;  // replaces the RP card of the dipole example
    };
    const Case cases[] = {{"GEOMETRY.WAM", ""},
                          {"RESULT.WAM", ""},
                          {"FARFIELD.WAM", ""},
                          {"PATTERN.WAM", "RP 1 13 12 0 360 0 0 0 0 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        ScratchDirectory scratch;
        copyDecks("examples/dipole");
        if (!c.analysisCard.empty()) {
            Lines model = readLines("INPUT.WAM");
            for (auto& l : model)
                if (l.compare(0, 2, "RP") == 0) l = c.analysisCard;
            writeLines("INPUT.WAM", model);
        }
        ASSERT_EQ(symlink("/dev/full", c.listing.c_str()), 0);
        const test::ProgramRun run = runProgramIn(scratch.path());
        EXPECT_EQ(run.exitStatus, 1);
        ASSERT_FALSE(run.screen.empty());
        EXPECT_EQ(run.screen.back(), " ERROR: CANNOT WRITE " + c.listing);
    }
}

TEST(FullDisks, AListingLeftOpenByAStopIsClosedWithACheck) {
    // A pattern cut whose few lines wait in the file's buffer when a second, improper RP card stops
    // the run: the stop's lines come first, then the listing that could not be written.
    ScratchDirectory scratch;
    copyDecks("examples/dipole");
    Lines model;
    for (const auto& l : readLines("INPUT.WAM")) {
        if (l.compare(0, 2, "RP") != 0) {
            model.push_back(l);
            continue;
        }
        model.push_back("RP 1 3 2 0 360 0 0 0 0 0");
        model.push_back("RP 1 3 2 0 360 200 0 0 0 0");
    }
    writeLines("INPUT.WAM", model);
    ASSERT_EQ(symlink("/dev/full", "PATTERN.WAM"), 0);
    const test::ProgramRun run = runProgramIn(scratch.path());
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_GE(run.screen.size(), 3u);
    EXPECT_EQ(Lines(run.screen.end() - 3, run.screen.end()),
              (Lines{" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS 200",
                     " THE SAMPLED POLAR ANGLES MUST LIE BETWEEN 0 AND 180 DEGREES",
                     " ERROR: CANNOT WRITE PATTERN.WAM"}));
}

// The program run here with stdin from /dev/null, its files unable to grow past `limit` bytes as on
// a full disk (the failed write is reported instead of ending the process); the screen through a
// pipe, which the limit does not touch.
test::ProgramRun runWithFilesLimitedTo(rlim_t limit) {
    test::ProgramRun run;
    int screen[2];
    if (pipe(screen) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit files{limit, limit};
        setrlimit(RLIMIT_FSIZE, &files);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(screen[1], STDOUT_FILENO);
        dup2(screen[1], STDERR_FILENO);
        close(screen[0]);
        execl(WIRAX_BINARY, WIRAX_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(screen[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(screen[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(screen[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        run.screen.push_back(text.substr(start, end - start));
    }
    return run;
}

std::vector<std::string> directoryEntries() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(".")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FullDisks, AListingThatFillsTheDiskStopsTheRunAndTheLastDesignStays) {
    {
        // The segment table of the dipole is larger than the limit; the result lines would fit.
        ScratchDirectory scratch;
        copyDecks("examples/dipole");
        const test::ProgramRun run = runWithFilesLimitedTo(1024);
        EXPECT_EQ(run.exitStatus, 1);
        ASSERT_FALSE(run.screen.empty());
        EXPECT_EQ(run.screen.back(), " ERROR: CANNOT WRITE GEOMETRY.WAM");
    }
    // An optimization whose design (long comments) no longer fits while its segment table does.
    ScratchDirectory scratch;
    copyDecks("tests/app/data/yagi2");
    Lines model = readLines("INPUT.WAM");
    model.insert(model.begin(), 60, "CM " + std::string(76, '-'));
    writeLines("INPUT.WAM", model);
    const Lines previous = {"CM the design of an earlier run", "CE", "EN"};
    writeLines("OUTPUT.WAM", previous);
    const test::ProgramRun run = runWithFilesLimitedTo(4096);
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_FALSE(run.screen.empty());
    EXPECT_EQ(run.screen.back(), " ERROR: CANNOT WRITE OUTPUT.WAM");
    EXPECT_EQ(readLines("OUTPUT.WAM"), previous);
    EXPECT_EQ(directoryEntries(), (Lines{"GEOMETRY.WAM", "INPUT.WAM", "OUTPUT.WAM", "PARNR.WAM"}));
}

TEST(SharedDirectories, ASecondRunStopsAtOnceAndLeavesTheFirstRunsFilesAlone) {
    // The run already there holds the directory (its lock file may have been cleaned away), or,
    // as an earlier build did, the lock file.
    const std::pair<const char*, int> holders[] = {{".", O_RDONLY | O_DIRECTORY},
                                                   {".wirax.lock", O_RDWR | O_CREAT}};
    for (const auto& [name, flags] : holders) {
        SCOPED_TRACE(name);
        ScratchDirectory scratch;
        copyDecks("examples/dipole");
        const int fd = open(name, flags, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        writeLines("OUTPUT.WAM.q7Rz2K", {"CM being written by the first run"});
        const test::ProgramRun second = runProgramIn(scratch.path());
        EXPECT_EQ(second.exitStatus, 1);
        EXPECT_EQ(second.screen, Lines{" ERROR: ANOTHER RUN IS USING THIS DIRECTORY"});
        EXPECT_FALSE(test::fileExists("GEOMETRY.WAM"));
        EXPECT_TRUE(test::fileExists("OUTPUT.WAM.q7Rz2K"));
        close(fd);
        // Free again once the first has ended, which (killed) left its temporary behind.
        EXPECT_EQ(runProgramIn(scratch.path()).exitStatus, 0);
        EXPECT_FALSE(test::fileExists("OUTPUT.WAM.q7Rz2K"));
    }
}

TEST(Signals, EndTheRunWithTheirLineAndStatusAndKeepTheLastDesignWhole) {
    const std::pair<int, std::string> cases[] = {
        {SIGTERM, "Interrupted by signal SIGTERM"},
        {SIGINT, "Interrupted by signal SIGINT"},
        {SIGHUP, "Interrupted by signal SIGHUP"},
    };
    for (const auto& [signal, line] : cases) {
        SCOPED_TRACE(line);
        ScratchDirectory scratch;
        copyDecks("examples/yagi6-band");
        // The signal ends the run with its fill threads still running, on purpose: a build with the
        // thread checker must not take them for leaked (and change the exit status for it).
        const char* checker = std::getenv("TSAN_OPTIONS");
        const std::string checkerOptions =
            std::string(checker != nullptr && *checker != '\0' ? std::string(checker) + ":" : "") +
            "report_thread_leaks=0";
        const pid_t run = fork();
        if (run == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            setenv("TSAN_OPTIONS", checkerOptions.c_str(), 1);
            execl(WIRAX_BINARY, WIRAX_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        // The signal comes once the run has accepted a design, while it goes on optimizing.
        int status = 0;
        bool ended = false;
        while (!test::fileExists("OUTPUT.WAM") && !ended) {
            ended = waitpid(run, &status, WNOHANG) == run;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ended) {
            kill(run, signal);
            waitpid(run, &status, 0);
        }
        const Lines screen = readLines("screen.txt");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ADD_FAILURE() << "the run ended before the signal came";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        ASSERT_FALSE(screen.empty());
        EXPECT_EQ(screen.back(), line);
        const Lines design = readLines("OUTPUT.WAM");
        ASSERT_FALSE(design.empty());
        EXPECT_EQ(design.front().compare(0, 2, "CM"), 0);
        EXPECT_EQ(design.back(), "EN");
    }
}

// A deck saved with a byte-order mark, old Mac line ends or tabs reads as the plain deck.
TEST(ForeignDecks, MarkLineEndsAndTabsReadAsThePlainDeck) {
    ScratchDirectory scratch;
    copyDecks("examples/dipole");
    const test::ProgramRun plain = runProgramIn(scratch.path());
    ASSERT_EQ(plain.exitStatus, 0);
    const Lines geometry = readLines("GEOMETRY.WAM");
    for (const char* lineEnd : {"\r", "\r\n"}) {
        SCOPED_TRACE(lineEnd[1] ? "CRLF" : "CR");
        for (const char* deck : {"INPUT.WAM", "PARNR.WAM"}) {
            std::string bytes = "\xEF\xBB\xBF";
            for (std::string l : readLines(sourcePath(std::string("examples/dipole/") + deck))) {
                for (std::size_t i = 2; i < l.size(); ++i)
                    if (l[i] == ' ' && l[i - 1] != ' ') l[i] = '\t';  // first blank of every gap
                bytes += l + lineEnd;
            }
            std::ofstream(deck, std::ios::binary) << bytes;
        }
        const test::ProgramRun foreign = runProgramIn(scratch.path());
        EXPECT_EQ(foreign.exitStatus, 0);
        EXPECT_EQ(withoutTimes(foreign.screen), withoutTimes(plain.screen));
        EXPECT_EQ(readLines("GEOMETRY.WAM"), geometry);
    }
}

// A deck pair of fuzz/seeds/ (the model deck, a line "%%", the parameter deck) as the two decks here.
void writeSeedPair(const std::string& seed) {
    Lines model, parameters;
    Lines* deck = &model;
    for (const auto& l : readLines(sourcePath("fuzz/seeds/" + seed + ".pair"))) {
        if (l == "%%")
            deck = &parameters;
        else
            deck->push_back(l);
    }
    writeLines("INPUT.WAM", model);
    writeLines("PARNR.WAM", parameters);
}

// A number running on past column 132 is refused rather than read cut short; a card is shown with
// its control bytes as '?', so that nothing of a deck acts on the terminal.
TEST(ForeignDecks, ACardThatCannotBeReadAsTypedStopsWithTheCardShownSafely) {
    const auto padded = [](std::string image) {
        image.resize(132, ' ');
        return image;
    };
    struct Case {
        const char* seed;
        Lines last;  // the last two screen lines
    };
    const Case cases[] = {
        // 15.35E-6 H read as 15.35 H would model another antenna.
        {"coil-across-column-132",
         {"          FAULTY DATA CARD AFTER GEOMETRY SECTION",
          "LD 0 1 6 6 3.0" + std::string(113, ' ') + "15.35"}},
        {"control-bytes", {" GEOMETRY DATA CARD ERROR", padded("GW 1 21 -5.125 0 0 5.125 0 0 0.002?")}},
        {"control-bytes-mnemonic",
         {"          FAULTY DATA CARD AFTER GEOMETRY SECTION", padded("?]0;TITLE?")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        ScratchDirectory scratch;
        writeSeedPair(c.seed);
        const test::ProgramRun run = runProgramIn(scratch.path());
        EXPECT_EQ(run.exitStatus, 1);
        ASSERT_GE(run.screen.size(), 2u);
        EXPECT_EQ(Lines(run.screen.end() - 2, run.screen.end()), c.last);
        for (const auto& l : run.screen)
            for (unsigned char byte : l)
                EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << int(byte) << " in " << l;
    }
}

}  // namespace
}  // namespace wirax
