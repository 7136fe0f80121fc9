#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/ending_signals.hpp"
#include "platform/fatal.hpp"

namespace wirax {

DeckText loadDeck(const std::string& name) {
    // Opened without waiting, so a FIFO of that name cannot block the run before it is refused.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fatalStop({" ERROR: CANNOT OPEN " + name});
    struct stat info {};
    const bool known = fstat(fd, &info) == 0;
    // A directory keeps its old message: reading it fails.
    if (known && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        ::close(fd);
        fatalStop({" ERROR: " + name + " IS NOT A REGULAR FILE"});
    }
    const std::string tooLarge =
        " ERROR: " + name + " IS LARGER THAN " + std::to_string(maxDeckBytes) + " BYTES";
    if (known && S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(maxDeckBytes)) {
        ::close(fd);
        fatalStop({tooLarge});
    }
    std::string bytes;
    char buffer[65536];
    bool failed = !known;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;  // e.g. a directory of that name
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > maxDeckBytes) {  // grown since it was looked at
            ::close(fd);
            fatalStop({tooLarge});
        }
    }
    ::close(fd);
    if (failed) fatalStop({" ERROR: CANNOT READ " + name});
    return deckFromBytes(name, bytes);
}

DeckText deckFromBytes(std::string name, std::string_view bytes) {
    DeckText deck;
    deck.name = std::move(name);
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (bytes.substr(0, byteOrderMark.size()) == byteOrderMark) bytes.remove_prefix(byteOrderMark.size());
    // LF, CRLF and a lone CR each end a line; a last line without an end still counts.
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = bytes.size();
        deck.lines.emplace_back(bytes.substr(start, end - start));
        if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return deck;
}

DeckText deckFromLines(std::string name, std::vector<std::string> lines) {
    return DeckText{std::move(name), std::move(lines)};
}

const std::string& nextDeckLine(DeckCursor& cursor) {
    if (cursor.text == nullptr || cursor.next >= cursor.text->lines.size())
        fatalStop({"UNEXPECTED END OF " + (cursor.text ? cursor.text->name : std::string("DECK"))});
    return cursor.text->lines[cursor.next++];
}

void ListingFile::open(const std::string& name) {
    if (file_ != nullptr) return;
    file_ = std::fopen(name.c_str(), "w");
    if (file_ == nullptr) fatalStop({" ERROR: CANNOT CREATE " + name});
    name_ = name;
}

void ListingFile::line(std::string_view text) {
    if (file_ == nullptr) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF)
        fail();
}

void ListingFile::close() {
    if (file_ == nullptr) return;
    const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) fatalStop({" ERROR: CANNOT WRITE " + name_});
}

void ListingFile::fail() {
    std::fclose(file_);
    file_ = nullptr;
    fatalStop({" ERROR: CANNOT WRITE " + name_});
}

ListingFile::~ListingFile() {
    // Only reached with the file open when the run already ends another way.
    if (file_ != nullptr) std::fclose(file_);
}

namespace {

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void replaceFileAtomically(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    // The temporary file is always renamed or removed: a signal that ends the run waits until then.
    EndingSignalsHeld held;
    // A name of its own, so that no other run or stale file can get in the way.
    std::string temporary = name + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fatalStop({" ERROR: CANNOT CREATE A TEMPORARY FILE FOR " + name});
    // mkstemp creates the file for its owner only; the result gets the mode of a file made afresh.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    // On disk, in full, before the name moves: otherwise the previous file stays as it was.
    ok = writeAll(fd, text) && ok;
    ok = fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), name.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fatalStop({" ERROR: CANNOT WRITE " + name});
    }
}

namespace {

// The six characters mkstemp puts in place of XXXXXX.
bool isTemporarySuffix(std::string_view suffix) {
    if (suffix.size() != 6) return false;
    for (const char c : suffix)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

void removeStaleTemporaries(const std::string& name, const std::string& where) {
    DIR* directory = opendir(where.c_str());
    if (directory == nullptr) return;  // nothing to find; the run's own writes say what is wrong
    const std::string prefix = name + ".";
    std::vector<std::string> found;
    while (const dirent* entry = readdir(directory)) {
        const std::string_view entryName = entry->d_name;
        if (entryName.substr(0, prefix.size()) == prefix &&
            isTemporarySuffix(entryName.substr(prefix.size())))
            found.emplace_back(entryName);
    }
    const int fd = dirfd(directory);
    for (const auto& stale : found) {
        struct stat info {};
        // Not followed: a link of that name is someone else's, and so is a directory or a device.
        if (fstatat(fd, stale.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(fd, stale.c_str(), 0);
    }
    closedir(directory);
}

namespace {

enum class LockResult { held, taken, failed };

LockResult lockExclusively(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::held;
    return errno == EWOULDBLOCK ? LockResult::taken : LockResult::failed;
}

}  // namespace

FileReplacer::~FileReplacer() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void FileReplacer::replace(std::vector<std::string> lines) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) raiseFailure();
    waiting_ = std::move(lines);
    hasWaiting_ = true;
    if (!writer_.joinable()) {
        lock.unlock();
        // The writer never takes a signal that ends the run: the main thread handles them all.
        const EndingSignalsHeld held;
        try {
            writer_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            // No thread to be had: written here and now.
            hasWaiting_ = false;
            replaceFileAtomically(name_, waiting_);
        }
        return;
    }
    lock.unlock();
    changed_.notify_all();
}

void FileReplacer::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || (!hasWaiting_ && !writing_); });
    if (failed_ && !reported_) raiseFailure();
}

void FileReplacer::raiseFailure() {
    reported_ = true;
    throw FatalStop(failure_);
}

void FileReplacer::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return hasWaiting_ || quit_; });
        if (!hasWaiting_) return;
        std::vector<std::string> lines = std::move(waiting_);
        hasWaiting_ = false;
        writing_ = true;
        lock.unlock();
        std::vector<std::string> failure;
        try {
            replaceFileAtomically(name_, lines);
        } catch (const FatalStop& stop) {
            failure = stop.lines;
        }
        lock.lock();
        writing_ = false;
        if (!failure.empty()) {
            failed_ = true;
            failure_ = std::move(failure);
            hasWaiting_ = false;  // the run stops at its next step: nothing more is written
        }
        changed_.notify_all();
        if (failed_) return;
    }
}

DirectoryLock::DirectoryLock(const std::string& lockFile, const std::string& where) {
    const std::string name = where == "." ? lockFile : where + "/" + lockFile;
    // The directory itself, which no clean-up of its files can remove. On some file systems a
    // directory lock does not reach other machines (NFS) or fails: the lock file covers those, and
    // the runs of earlier builds, which lock only the file.
    directoryFd_ = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const LockResult directory = directoryFd_ >= 0 ? lockExclusively(directoryFd_) : LockResult::failed;
    if (directory != LockResult::held && directoryFd_ >= 0) {
        ::close(directoryFd_);
        directoryFd_ = -1;
    }
    if (directory == LockResult::taken) fatalStop({" ERROR: ANOTHER RUN IS USING THIS DIRECTORY"});
    const bool directoryHeld = directory == LockResult::held;

    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);  // a directory the run may not write
    const bool opened = fd_ >= 0;
    const LockResult file = opened ? lockExclusively(fd_) : LockResult::failed;
    if (file == LockResult::held || (file == LockResult::failed && directoryHeld)) return;
    if (opened) ::close(fd_);
    fd_ = -1;
    // The lock file stays: removing it could free a lock that another run holds.
    if (file == LockResult::taken) {
        if (directoryFd_ >= 0) ::close(directoryFd_);
        directoryFd_ = -1;
        fatalStop({" ERROR: ANOTHER RUN IS USING THIS DIRECTORY"});
    }
    fatalStop({opened ? " ERROR: CANNOT LOCK " + name : " ERROR: CANNOT CREATE " + name});
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
    if (directoryFd_ >= 0) ::close(directoryFd_);
}

}  // namespace wirax
