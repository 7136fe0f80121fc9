#pragma once
// Decks and listing files, all in the current directory.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wirax {

// A deck read once into lines; evaluations walk it with their own cursor.
struct DeckText {
    std::string name;  // "INPUT.WAM" or "PARNR.WAM"
    std::vector<std::string> lines;
};

// The largest deck read (16 MiB, a hundred times a deck of 1200 wire cards).
constexpr std::size_t maxDeckBytes = 16777216;

// Opens an existing file and reads it into lines; a missing or unreadable file, one that is not a
// regular file (a FIFO, a device) and one larger than maxDeckBytes are each a fatal stop with one
// line naming it.
DeckText loadDeck(const std::string& name);
// The lines of a deck's bytes: a UTF-8 byte-order mark at the start is skipped; LF, CRLF and a
// lone CR each end a line.
DeckText deckFromBytes(std::string name, std::string_view bytes);
DeckText deckFromLines(std::string name, std::vector<std::string> lines);

struct DeckCursor {
    const DeckText* text = nullptr;
    std::size_t next = 0;  // index of the next line to read
};

// The next line of the deck; at the end of the deck a fatal stop "UNEXPECTED END OF <name>".
const std::string& nextDeckLine(DeckCursor& cursor);
inline void rewindDeck(DeckCursor& cursor) {
    cursor.next = 0;
}

// A listing file created (or replaced) by name. open() on an open file keeps it open where it is.
// A write, flush or close that fails is a fatal stop " ERROR: CANNOT WRITE <name>".
class ListingFile {
  public:
    ListingFile() = default;
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;
    ~ListingFile();  // closes without a check: only reached open when the run ends another way
    void open(const std::string& name);
    bool isOpen() const { return file_ != nullptr; }
    void line(std::string_view text);
    void close();
    const std::string& name() const { return name_; }

  private:
    [[noreturn]] void fail();
    std::FILE* file_ = nullptr;
    std::string name_;
};

// Writes the lines to a temporary file of its own in the current directory, puts it on disk and
// renames it over `name`, so a reader never sees a half-written file; on any failure `name` stays
// as it was and the run stops with " ERROR: CANNOT WRITE <name>".
void replaceFileAtomically(const std::string& name, const std::vector<std::string>& lines);

// Removes the temporary files of replaceFileAtomically(name) that a run ended by kill -9 left in
// the current directory: regular files named `name` + "." + six letters or digits, never what a
// symbolic link of such a name points to. Only for a run that holds the DirectoryLock. `directory`:
// where to look instead of the current directory.
void removeStaleTemporaries(const std::string& name, const std::string& directory = ".");

// One file replaced as replaceFileAtomically does, on a thread of its own (started at the first
// replacement), so the caller never waits for the disk: the versions go to disk in the order given,
// and one superseded before its turn is never written. A kill at any moment leaves the previous
// complete version or the new one.
class FileReplacer {
  public:
    explicit FileReplacer(std::string name) : name_(std::move(name)) {}
    // Writes what is still waiting, then ends its thread; a failure then goes unreported (only
    // reached so when the run already ends another way).
    ~FileReplacer();
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;
    // The new version, written after those before it; the fatal stop of an earlier replacement
    // that failed is raised here (and nothing more is written).
    void replace(std::vector<std::string> lines);
    // Returns once every version given is on disk; raises the fatal stop of one that failed, unless
    // replace() raised it already.
    void finish();

  private:
    void serve();
    [[noreturn]] void raiseFailure();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> waiting_;
    bool hasWaiting_ = false;
    bool writing_ = false;
    bool quit_ = false;
    bool failed_ = false;
    bool reported_ = false;             // its stop raised once already
    std::vector<std::string> failure_;  // the lines of the failed replacement's stop
    std::thread writer_;
};

// Advisory locks on the current directory itself and on the file `name` in it, held while the
// object lives (the system releases them however the process ends). When another process holds
// either: a fatal stop " ERROR: ANOTHER RUN IS USING THIS DIRECTORY". Removing the file during a
// run does not free the directory; where the directory cannot be locked the file alone counts.
class DirectoryLock {
  public:
    // `directory`: the directory to lock, and the one holding `name`, instead of the current one.
    explicit DirectoryLock(const std::string& name, const std::string& directory = ".");
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    int directoryFd_ = -1;
    int fd_ = -1;
};

}  // namespace wirax
