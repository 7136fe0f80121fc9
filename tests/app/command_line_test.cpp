// The program's arguments, on the real binary: none, --help, --version, a directory, a missing
// directory, and arguments it does not know.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace wirax {
namespace {

using test::fileExists;
using test::readLines;
using test::ScratchDirectory;
using test::sourcePath;
using test::writeLines;

// Runs the built wirax binary through the shell and checks its exit status, its two output streams
// and the files it leaves behind. Each test starts from a scratch directory, fills it with example
// decks and calls runWith, which hands back one Outcome per run. Paths are relative, so the
// working directory of the test process decides which decks a run sees and where its captures
// land; a test that changes it has to change back before using sibling directories. An exitStatus
// of -1 stands for a run that did not end by a normal exit.
struct Outcome {
    int exitStatus = -1;
    std::vector<std::string> out, err;
};

// Runs wirax with `arguments` (already shell-quoted) in the current directory, stdin from /dev/null.
Outcome runWith(const std::string& arguments) {
    Outcome o;
    // The binary is quoted as one shell word, but the arguments are pasted in as written: "sub
    // sub" reaches the program as two arguments and "''" as a single empty one.
    const std::string command =
        "'" + std::string(WIRAX_BINARY) + "' " + arguments + " < /dev/null > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code has to be extracted from it. The -1
    // matches no expected status, so a run ended by a signal fails the comparison.
    o.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readLines("out.txt");
    o.err = readLines("err.txt");
    // The captures are read before they are removed, and they are gone before the caller looks at
    // the files of the directory.
    std::remove("out.txt");
    std::remove("err.txt");
    return o;
}

void copyDipoleInto(const std::string& dir) {
    for (const char* deck : {"INPUT.WAM", "PARNR.WAM"})
        writeLines(dir + "/" + deck, readLines(sourcePath(std::string("examples/dipole/") + deck)));
}

// The screen without its timing lines, which differ from run to run.
std::vector<std::string> withoutTimes(std::vector<std::string> lines) {
    std::vector<std::string> kept;
    // The vector is taken by value so the kept lines can be moved out of it; a line is moved only
    // after it has been searched.
    for (auto& l : lines)
        if (l.find("TOTAL TIME") == std::string::npos) kept.push_back(std::move(l));
    return kept;
}

// Every line ends in a newline, so a search for text without one can match only inside a single
// line.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

TEST(CommandLine, NoArgumentsRunsTheDecksOfTheCurrentDirectory) {
    ScratchDirectory scratch;
    copyDipoleInto(".");
    const Outcome o = runWith("");
    EXPECT_EQ(o.exitStatus, 0);
    EXPECT_TRUE(o.err.empty()) << joined(o.err);
    // Stops the test here on empty output, since back() on an empty vector is undefined.
    ASSERT_FALSE(o.out.empty());
    // The 11 characters are "F=", the frequency 14.15 right-aligned in eight columns, and a space.
    EXPECT_EQ(o.out.back().substr(0, 11), "F=   14.15 ");
    EXPECT_TRUE(fileExists("RESULT.WAM"));
    EXPECT_TRUE(fileExists("GEOMETRY.WAM"));
}

TEST(CommandLine, DirectoryArgumentRunsAsIfStartedThere) {
    ScratchDirectory scratch;
    ASSERT_EQ(mkdir("here", 0755), 0);
    ASSERT_EQ(mkdir("there", 0755), 0);
    copyDipoleInto("here");
    copyDipoleInto("there");
    // The first run starts inside "here"; the way back to the parent must come before the second
    // run, or "there" would not resolve.
    ASSERT_EQ(chdir("here"), 0);
    const Outcome inPlace = runWith("");
    ASSERT_EQ(chdir(".."), 0);
    const Outcome byArgument = runWith("there");

    EXPECT_EQ(byArgument.exitStatus, 0);
    EXPECT_TRUE(byArgument.err.empty()) << joined(byArgument.err);
    EXPECT_EQ(withoutTimes(byArgument.out), withoutTimes(inPlace.out));
    for (const char* listing : {"GEOMETRY.WAM", "RESULT.WAM", "FARFIELD.WAM"}) {
        EXPECT_EQ(readLines(std::string("there/") + listing), readLines(std::string("here/") + listing))
            << listing;
        // The working directory is the parent of both, so a listing found here came from a run
        // that ignored its argument.
        EXPECT_FALSE(fileExists(listing)) << listing << " written outside the directory given";
    }
}

TEST(CommandLine, HelpAndVersionAnswerWithoutRunning) {
    ScratchDirectory scratch;
    // With decks in place a run could start, which gives the later check for a missing
    // GEOMETRY.WAM its meaning.
    copyDipoleInto(".");
    const Outcome help = runWith("--help");
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.err.empty());
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.front(), "Usage: wirax [DIR]");
    // What it reads, what it writes, its exit statuses and where the README is.
    for (const char* topic : {"INPUT.WAM", "PARNR.WAM", "OUTPUT.WAM", "GEOMETRY.WAM", "RESULT.WAM",
                              "Exit status: 0", "1 error", "2 stopped", "README.md"})
        EXPECT_NE(joined(help.out).find(topic), std::string::npos) << topic;

    const Outcome version = runWith("--version");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(version.err.empty());
    ASSERT_EQ(version.out.size(), 1u);
    // Must come before the plain run below, which writes this very file.
    EXPECT_FALSE(fileExists("GEOMETRY.WAM")) << "--help or --version started a run";

    // The version line is the start of the header that a run prints.
    const Outcome run = runWith("");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(version.out[0], " -WIRAX- Vers 1.30");
    // Only as many characters as the version line has are compared, so the header may go on after
    // it.
    EXPECT_EQ(run.out[0].substr(0, version.out[0].size()), version.out[0]);
}

TEST(CommandLine, WrongArgumentsStopWithExitOne) {
    ScratchDirectory scratch;
    copyDipoleInto(".");
    ASSERT_EQ(mkdir("sub", 0755), 0);
    // An existing name that is no directory, to tell "cannot enter" from "no directory".
    writeLines("plain-file", {"x"});
    struct Case {
        const char* arguments;
        const char* screen;  // the one line on standard output; nullptr: the usage on standard error
        // Stays null in rows that set screen; every row with a null screen must give it, because
        // the comparison below reads it as a string.
        const char* complaint = nullptr;  // first line on standard error
    };
    const Case cases[] = {
        {"missing", " ERROR: NO DIRECTORY missing"},
        {"plain-file", " ERROR: CANNOT ENTER DIRECTORY plain-file"},
        {"-x", nullptr, "wirax: unknown argument '-x'"},
        {"--helpme", nullptr, "wirax: unknown argument '--helpme'"},
        {"--version --help", nullptr, "wirax: one argument at most"},
        {"sub sub", nullptr, "wirax: one argument at most"},
        {"''", nullptr, "wirax: unknown argument ''"},
        {"--check sub sub", nullptr, "wirax: --check takes one directory at most"},
        {"--check --finer -x", nullptr, "wirax: unknown argument '-x'"},
        {"--check missing", " ERROR: NO DIRECTORY missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = runWith(c.arguments);
        EXPECT_EQ(o.exitStatus, 1);
        if (c.screen != nullptr) {
            // Comparing the whole vector also rejects extra lines before or after the message.
            EXPECT_EQ(o.out, std::vector<std::string>{c.screen});
            EXPECT_TRUE(o.err.empty()) << joined(o.err);
        } else {
            EXPECT_TRUE(o.out.empty()) << joined(o.out);
            // Guards the two indexed reads that follow.
            ASSERT_GE(o.err.size(), 2u);
            EXPECT_EQ(o.err[0], c.complaint);
            EXPECT_EQ(o.err[1], "Usage: wirax [DIR]");
        }
    }
    EXPECT_FALSE(fileExists("GEOMETRY.WAM")) << "a refused command line started a run";
    EXPECT_FALSE(fileExists("sub/GEOMETRY.WAM")) << "a refused command line started a run";
}

// The checks read the decks of the directory, write nothing there, and answer by their exit status:
// 0 nothing found, 3 something found, 1 a deck that cannot be read (the run's message).
TEST(CommandLine, ChecksAnswerByExitStatusAndWriteNothing) {
    ScratchDirectory scratch;
    for (const char* dir : {"dipole", "yagi3", "five", "broken", "empty"})
        ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
    copyDipoleInto("dipole");
    for (const char* deck : {"INPUT.WAM", "PARNR.WAM"})
        writeLines(std::string("yagi3/") + deck,
                   readLines(sourcePath(std::string("examples/yagi3/") + deck)));
    // The dipole cut into 5 segments, fed at the middle one.
    std::vector<std::string> five;
    for (const char* deck : {"INPUT.WAM", "PARNR.WAM"}) {
        std::vector<std::string> lines = readLines(sourcePath(std::string("examples/dipole/") + deck));
        // Matching only at the start of a line and replacing just that prefix keeps the rest of
        // the card. "GW 1 21" becomes "GW 1 5" and "EX 0 1 11" becomes "EX 0 1 3", segment 3 being
        // the middle of 5. Both decks get the same edit so that they agree.
        for (auto& line : lines) {
            if (line.rfind("GW 1 21", 0) == 0) line.replace(0, 7, "GW 1 5");
            if (line.rfind("EX 0 1 11", 0) == 0) line.replace(0, 9, "EX 0 1 3");
        }
        writeLines(std::string("five/") + deck, lines);
    }
    // Only INPUT.WAM is altered; the parameter deck is copied unchanged. The directory "empty"
    // gets no deck at all, for the case of a file that cannot be opened.
    std::vector<std::string> broken = readLines(sourcePath("examples/dipole/INPUT.WAM"));
    for (auto& line : broken)
        if (line == "GE 0") line = "GE 1";
    writeLines("broken/INPUT.WAM", broken);
    writeLines("broken/PARNR.WAM", readLines(sourcePath("examples/dipole/PARNR.WAM")));

    struct Case {
        const char* arguments;
        int exitStatus;
        // Compared with the last line of the screen only; earlier lines are shown when the
        // comparison fails.
        const char* lastLine;
    };
    const Case cases[] = {
        {"--check dipole", 0, " CHECKS: NOTHING FOUND"},
        {"--check yagi3", 3, " CHECKS: 1 FOUND"},
        {"--check --finer dipole", 0, " FINER: 0 OF 4 FIGURES CHANGE BY MORE THAN 2 % OR 0.1 DB"},
        {"--check --finer five", 3, " FINER: 1 OF 4 FIGURES CHANGE BY MORE THAN 2 % OR 0.1 DB"},
        {"--check broken", 1, "*GE* No ground plane allowed"},
        {"--check --finer broken", 1, "*GE* No ground plane allowed"},
        {"--check empty", 1, " ERROR: CANNOT OPEN INPUT.WAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = runWith(c.arguments);
        EXPECT_EQ(o.exitStatus, c.exitStatus);
        EXPECT_TRUE(o.err.empty()) << joined(o.err);
        ASSERT_FALSE(o.out.empty());
        EXPECT_EQ(o.out.back(), c.lastLine) << joined(o.out);
    }
    // In the current directory too.
    ASSERT_EQ(chdir("yagi3"), 0);
    const Outcome here = runWith("--check");
    EXPECT_EQ(here.exitStatus, 3);
    // One line for the finding and one for the summary.
    ASSERT_EQ(here.out.size(), 2u);
    EXPECT_EQ(here.out[0].substr(0, 44), " CHECK coarse-pattern-grid RP CARD 1 GAIN ER");
    ASSERT_EQ(chdir(".."), 0);
    // Runs after all checks, so it covers the one started inside yagi3 as well. The lock file is
    // on the list too: a check must not leave even that.
    for (const char* dir : {"dipole", "yagi3", "five", "broken"})
        for (const char* listing :
             {"OUTPUT.WAM", "GEOMETRY.WAM", "RESULT.WAM", "FARFIELD.WAM", "PATTERN.WAM", ".wirax.lock"})
            EXPECT_FALSE(fileExists(std::string(dir) + "/" + listing)) << dir << "/" << listing;
}

}  // namespace
}  // namespace wirax
