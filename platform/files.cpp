#include "platform/files.hpp"

#include <cstdio>

#include "platform/fatal.hpp"

namespace wirax {

DeckText loadDeck(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) fatalStop({" ERROR: CANNOT OPEN " + name});
    std::string bytes;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    const bool failed = std::ferror(f) != 0;  // e.g. a directory of that name
    std::fclose(f);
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
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
}

void ListingFile::close() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
}

void replaceFileAtomically(const std::string& name, const std::vector<std::string>& lines) {
    const std::string temporary = name + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) fatalStop({" ERROR: CANNOT CREATE " + temporary});
    for (const auto& l : lines) {
        std::fwrite(l.data(), 1, l.size(), f);
        std::fputc('\n', f);
    }
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::remove(temporary.c_str());
        fatalStop({" ERROR: CANNOT WRITE " + name});
    }
}

}  // namespace wirax
