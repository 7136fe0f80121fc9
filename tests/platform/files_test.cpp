#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "platform/fatal.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using test::readLines;
using test::ScratchDirectory;
using test::writeLines;

std::vector<std::string> directoryEntries() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Decks, MissingDeckStopsWithOneLineNamingIt) {
    ScratchDirectory scratch;
    try {
        loadDeck("INPUT.WAM");
        ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
        ASSERT_EQ(stop.lines.size(), 1u);
        EXPECT_NE(stop.lines[0].find("INPUT.WAM"), std::string::npos) << stop.lines[0];
        EXPECT_EQ(stop.exitStatus, exitError);
    }
}

TEST(Decks, SplitsLfAndCrlfLinesKeepingEveryByte) {
    ScratchDirectory scratch;
    const char raw[] = "CM a\r\nCE\r\n\r\nGW 1\n\nx\0\xFF\r\nlast";  // no newline after the last line
    const std::string bytes(raw, sizeof raw - 1);
    {
        std::ofstream out("INPUT.WAM", std::ios::binary);
        out << bytes;
    }
    const DeckText deck = loadDeck("INPUT.WAM");
    EXPECT_EQ(deck.name, "INPUT.WAM");
    const std::vector<std::string> expected = {"CM a", "CE", "", "GW 1", "", std::string("x\0\xFF", 3),
                                               "last"};
    EXPECT_EQ(deck.lines, expected);
}

TEST(Decks, ByteOrderMarkAndLoneCrFromOtherEditors) {
    ScratchDirectory scratch;
    {
        std::ofstream out("INPUT.WAM", std::ios::binary);
        out << "\xEF\xBB\xBF"
               "CM old editor\rCE\r\rGW 1\r\nGE\r";
    }
    const std::vector<std::string> expected = {"CM old editor", "CE", "", "GW 1", "GE"};
    EXPECT_EQ(loadDeck("INPUT.WAM").lines, expected);
    // Only a mark at the very start is skipped.
    EXPECT_EQ(deckFromBytes("PARNR.WAM", "MO\n\xEF\xBB\xBFGS").lines,
              (std::vector<std::string>{"MO", "\xEF\xBB\xBFGS"}));
    EXPECT_EQ(deckFromBytes("PARNR.WAM", "\xEF\xBB\xBF").lines, std::vector<std::string>{});
}

TEST(Decks, UnreadableDeckStopsWithOneLineNamingIt) {
    ScratchDirectory scratch;
    ASSERT_EQ(mkdir("PARNR.WAM", 0755), 0);
    EXPECT_EQ(test::stopLines([] { loadDeck("PARNR.WAM"); }),
              std::vector<std::string>{" ERROR: CANNOT READ PARNR.WAM"});
}

// A FIFO once blocked the run, a device read until memory ran out: a deck must be a regular file,
// and one past the size limit is refused before it is read.
TEST(Decks, OnlyRegularFilesUpToTheLimitAreRead) {
    ScratchDirectory scratch;
    ASSERT_EQ(mkfifo("INPUT.WAM", 0644), 0);  // no writer: opening it to read would wait
    EXPECT_EQ(test::stopLines([] { loadDeck("INPUT.WAM"); }),
              std::vector<std::string>{" ERROR: INPUT.WAM IS NOT A REGULAR FILE"});
    ASSERT_EQ(symlink("/dev/zero", "PARNR.WAM"), 0);
    EXPECT_EQ(test::stopLines([] { loadDeck("PARNR.WAM"); }),
              std::vector<std::string>{" ERROR: PARNR.WAM IS NOT A REGULAR FILE"});
    { std::ofstream out("BIG.WAM"); }
    ASSERT_EQ(truncate("BIG.WAM", static_cast<off_t>(maxDeckBytes) + 1), 0);  // sparse: no disk used
    EXPECT_EQ(test::stopLines([] { loadDeck("BIG.WAM"); }),
              std::vector<std::string>{" ERROR: BIG.WAM IS LARGER THAN 16777216 BYTES"});
    ASSERT_EQ(truncate("BIG.WAM", 3), 0);
    EXPECT_EQ(loadDeck("BIG.WAM").lines.size(), 1u);
}

TEST(Decks, CursorRewindsAndStopsAtTheEnd) {
    const DeckText deck = deckFromLines("PARNR.WAM", {"MO", "GS"});
    DeckCursor cursor{&deck, 0};
    EXPECT_EQ(nextDeckLine(cursor), "MO");
    EXPECT_EQ(nextDeckLine(cursor), "GS");
    try {
        nextDeckLine(cursor);
        ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.lines, std::vector<std::string>{"UNEXPECTED END OF PARNR.WAM"});
    }
    rewindDeck(cursor);
    EXPECT_EQ(nextDeckLine(cursor), "MO");
}

TEST(ListingFiles, CreateAppendAndReplace) {
    ScratchDirectory scratch;
    writeLines("GEOMETRY.WAM", {"stale 1", "stale 2", "stale 3"});
    ListingFile file;
    file.open("GEOMETRY.WAM");  // replaces the old file
    file.line("first");
    file.open("GEOMETRY.WAM");  // already open: stays where it is
    file.line("second");
    file.close();
    file.line("after close");  // a closed listing takes nothing
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readLines("GEOMETRY.WAM"), (std::vector<std::string>{"first", "second"}));

    file.open("GEOMETRY.WAM");
    file.line("again");
    file.close();
    EXPECT_EQ(readLines("GEOMETRY.WAM"), std::vector<std::string>{"again"});
}

TEST(ListingFiles, AtomicReplacementLeavesOnlyTheNewFile) {
    ScratchDirectory scratch;
    writeLines("OUTPUT.WAM", {"old 1", "old 2", "old 3"});
    replaceFileAtomically("OUTPUT.WAM", {"CM new", "EN"});
    EXPECT_EQ(readLines("OUTPUT.WAM"), (std::vector<std::string>{"CM new", "EN"}));
    replaceFileAtomically("RESULT.WAM", {});
    EXPECT_EQ(readLines("RESULT.WAM"), std::vector<std::string>{});
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"OUTPUT.WAM", "RESULT.WAM"}));
}

TEST(ListingFiles, ReplacementIgnoresAStaleTemporaryName) {
    ScratchDirectory scratch;
    ASSERT_EQ(mkdir("OUTPUT.WAM.tmp", 0755), 0);  // left by someone else: not ours to touch
    replaceFileAtomically("OUTPUT.WAM", {"CM new", "EN"});
    EXPECT_EQ(readLines("OUTPUT.WAM"), (std::vector<std::string>{"CM new", "EN"}));
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"OUTPUT.WAM", "OUTPUT.WAM.tmp"}));
    struct stat info {};
    ASSERT_EQ(stat("OUTPUT.WAM", &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);  // as a file made afresh, not private
}

// In a child process whose files may not grow past 1000 bytes, as on a full disk: exit status 3
// when the action raised the fatal stop `expected`, 4 for another stop, 5 for none.
template <typename Action>
int statusOnAFullDisk(Action&& action, const std::vector<std::string>& expected) {
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            action();
        } catch (const FatalStop& stop) {
            _exit(stop.lines == expected ? 3 : 4);
        }
        _exit(5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ListingFiles, AFailedWriteStopsTheRunAndKeepsThePreviousDesign) {
    ScratchDirectory scratch;
    writeLines("OUTPUT.WAM", {"CM old", "EN"});
    const std::vector<std::string> big(100, std::string(60, 'x'));
    EXPECT_EQ(statusOnAFullDisk([&] { replaceFileAtomically("OUTPUT.WAM", big); },
                                {" ERROR: CANNOT WRITE OUTPUT.WAM"}),
              3);
    EXPECT_EQ(readLines("OUTPUT.WAM"), (std::vector<std::string>{"CM old", "EN"}));
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"OUTPUT.WAM"});  // no temporary left

    // A listing: the failure shows at a write or, buffered, at the close; never later.
    EXPECT_EQ(statusOnAFullDisk(
                  [&] {
                      ListingFile file;
                      file.open("GEOMETRY.WAM");
                      for (const auto& l : big) file.line(l);
                      file.close();
                  },
                  {" ERROR: CANNOT WRITE GEOMETRY.WAM"}),
              3);
    EXPECT_EQ(statusOnAFullDisk(
                  [&] {
                      ListingFile file;
                      file.open("RESULT.WAM");
                      file.line(std::string(999, 'x'));  // 1000 bytes with the line end: fits
                      file.close();
                  },
                  {}),
              5);
}

TEST(ListingFiles, StaleTemporariesOfTheNameAreRemovedAndNothingElse) {
    ScratchDirectory outside;
    writeLines("target", {"not the run's"});
    const std::string target = outside.path() + "/target";
    ScratchDirectory scratch;
    enum Kind { file, directory, symbolicLink, fifo };  // the link: to a file outside the directory
    struct Entry {
        const char* name;
        Kind kind;
        bool removed;
    };
    const Entry entries[] = {
        {"OUTPUT.WAM.a1B2c3", file, true},
        {"OUTPUT.WAM.XXXXXX", file, true},
        {"OUTPUT.WAM", file, false},
        {"OUTPUT.WAM.tmp", file, false},  // not six characters
        {"OUTPUT.WAM.a1B2c3d", file, false},
        {"OUTPUT.WAM.a1-2c3", file, false},  // not mkstemp's letters and digits
        {"OUTPUTxWAM.a1B2c3", file, false},  // the point is a point
        {"RESULT.WAM.a1B2c3", file, false},  // another name
        {"OUTPUT.WAM.dir123", directory, false},
        {"OUTPUT.WAM.lnk123", symbolicLink, false},
        {"OUTPUT.WAM.fifo12", fifo, false},
    };
    const auto make = [&](const Entry& e) {
        switch (e.kind) {
            case directory:
                return mkdir(e.name, 0755) == 0;
            case symbolicLink:
                return symlink(target.c_str(), e.name) == 0;
            case fifo:
                return mkfifo(e.name, 0644) == 0;
            case file:
                break;
        }
        writeLines(e.name, {"CM left by a killed run"});
        return true;
    };
    for (const auto& e : entries) ASSERT_TRUE(make(e)) << e.name;
    removeStaleTemporaries("OUTPUT.WAM");
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        struct stat info {};
        EXPECT_EQ(lstat(e.name, &info) != 0, e.removed);
    }
    EXPECT_EQ(readLines(target), std::vector<std::string>{"not the run's"});
}

// Version v of a design: a first line naming it, many lines, an end line naming it again.
std::vector<std::string> design(int v) {
    std::vector<std::string> lines(200, "CM version " + std::to_string(v) + " " + std::string(50, '-'));
    lines.push_back("EN " + std::to_string(v));
    return lines;
}

TEST(FileReplacers, TheLastVersionIsOnDiskAtTheFinishAndAtTheEnd) {
    ScratchDirectory scratch;
    {
        FileReplacer replacer("OUTPUT.WAM");
        for (int v = 1; v <= 50; ++v) replacer.replace(design(v));
        replacer.finish();
        EXPECT_EQ(readLines("OUTPUT.WAM"), design(50));
        replacer.replace(design(51));
        replacer.replace(design(52));
    }  // the end writes what is still waiting
    EXPECT_EQ(readLines("OUTPUT.WAM"), design(52));
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"OUTPUT.WAM"});  // no temporary left
    FileReplacer unused("RESULT.WAM");
    unused.finish();
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"OUTPUT.WAM"});
}

TEST(FileReplacers, AFailedReplacementStopsTheRunOnceAndKeepsThePreviousVersion) {
    ScratchDirectory scratch;
    writeLines("OUTPUT.WAM", {"CM old", "EN"});
    const std::vector<std::string> stop = {" ERROR: CANNOT WRITE OUTPUT.WAM"};
    // Raised at the finish, or at the next replacement, and then never again.
    EXPECT_EQ(statusOnAFullDisk(
                  [&] {
                      FileReplacer replacer("OUTPUT.WAM");
                      replacer.replace(design(1));
                      replacer.finish();
                  },
                  stop),
              3);
    EXPECT_EQ(statusOnAFullDisk(
                  [&] {
                      FileReplacer replacer("OUTPUT.WAM");
                      replacer.replace(design(1));
                      try {
                          for (int v = 2; v < 100000; ++v) replacer.replace(design(v));
                      } catch (const FatalStop&) {
                          try {
                              replacer.finish();
                          } catch (const FatalStop&) {
                              _exit(6);  // said twice
                          }
                          throw;
                      }
                  },
                  stop),
              3);
    EXPECT_EQ(readLines("OUTPUT.WAM"), (std::vector<std::string>{"CM old", "EN"}));
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"OUTPUT.WAM"});
}

// A process killed at any moment while it replaces its design over and over leaves one whole version.
TEST(FileReplacers, AKillAtAnyMomentLeavesAWholeVersion) {
    ScratchDirectory scratch;
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            FileReplacer replacer("OUTPUT.WAM");
            replacer.replace(design(0));
            replacer.finish();
            (void)!write(ready[1], "x", 1);
            for (int v = 1;; ++v) replacer.replace(design(v));
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(200 + 397 * round));  // another moment each time
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::vector<std::string> lines = readLines("OUTPUT.WAM");
        ASSERT_FALSE(lines.empty()) << "round " << round;
        const int v = std::stoi(lines.back().substr(3));
        EXPECT_EQ(lines, design(v)) << "round " << round;
    }
}

TEST(DirectoryLocks, ASecondHolderStopsAtOnceEvenWithTheLockFileRemoved) {
    ScratchDirectory scratch;
    const auto secondHolder = [] { return test::stopLines([] { DirectoryLock second(".wirax.lock"); }); };
    const std::vector<std::string> taken{" ERROR: ANOTHER RUN IS USING THIS DIRECTORY"};
    {
        const DirectoryLock first(".wirax.lock");
        EXPECT_EQ(secondHolder(), taken);
        // Another process sees the lock too, on the directory and on the file an older build locks.
        for (const auto& [name, flags] :
             {std::pair{".", O_RDONLY | O_DIRECTORY}, {".wirax.lock", O_RDONLY}}) {
            SCOPED_TRACE(name);
            const int fd = open(name, flags);
            ASSERT_GE(fd, 0);
            EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
            close(fd);
        }
        // A clean-up that removes the lock file does not let a second run in.
        ASSERT_EQ(unlink(".wirax.lock"), 0);
        EXPECT_EQ(secondHolder(), taken);
    }
    {
        const DirectoryLock again(".wirax.lock");  // released with its holder
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{".wirax.lock"});
    }
    // A run of an older build holds the file only.
    const int older = open(".wirax.lock", O_RDWR);
    ASSERT_GE(older, 0);
    ASSERT_EQ(flock(older, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(secondHolder(), taken);
    close(older);
}

}  // namespace
}  // namespace wirax
