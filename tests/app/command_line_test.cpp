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

struct Outcome {
    int exitStatus = -1;
    std::vector<std::string> out, err;
};

// Runs wirax with `arguments` (already shell-quoted) in the current directory, stdin from /dev/null.
Outcome runWith(const std::string& arguments) {
    Outcome o;
    const std::string command =
        "'" + std::string(WIRAX_BINARY) + "' " + arguments + " < /dev/null > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    o.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readLines("out.txt");
    o.err = readLines("err.txt");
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
    for (auto& l : lines)
        if (l.find("TOTAL TIME") == std::string::npos) kept.push_back(std::move(l));
    return kept;
}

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
    ASSERT_FALSE(o.out.empty());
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
        EXPECT_FALSE(fileExists(listing)) << listing << " written outside the directory given";
    }
}

TEST(CommandLine, HelpAndVersionAnswerWithoutRunning) {
    ScratchDirectory scratch;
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
    EXPECT_FALSE(fileExists("GEOMETRY.WAM")) << "--help or --version started a run";

    // The version line is the start of the header that a run prints.
    const Outcome run = runWith("");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(version.out[0], " -WIRAX- Vers 1.30");
    EXPECT_EQ(run.out[0].substr(0, version.out[0].size()), version.out[0]);
}

TEST(CommandLine, WrongArgumentsStopWithExitOne) {
    ScratchDirectory scratch;
    copyDipoleInto(".");
    ASSERT_EQ(mkdir("sub", 0755), 0);
    writeLines("plain-file", {"x"});
    struct Case {
        const char* arguments;
        const char* screen;  // the one line on standard output; nullptr: the usage on standard error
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = runWith(c.arguments);
        EXPECT_EQ(o.exitStatus, 1);
        if (c.screen != nullptr) {
            EXPECT_EQ(o.out, std::vector<std::string>{c.screen});
            EXPECT_TRUE(o.err.empty()) << joined(o.err);
        } else {
            EXPECT_TRUE(o.out.empty()) << joined(o.out);
            ASSERT_GE(o.err.size(), 2u);
            EXPECT_EQ(o.err[0], c.complaint);
            EXPECT_EQ(o.err[1], "Usage: wirax [DIR]");
        }
    }
    EXPECT_FALSE(fileExists("GEOMETRY.WAM")) << "a refused command line started a run";
    EXPECT_FALSE(fileExists("sub/GEOMETRY.WAM")) << "a refused command line started a run";
}

}  // namespace
}  // namespace wirax
