#include "platform/files.hpp"

#include <cstdio>

#include "platform/fatal.hpp"

namespace wirax {

DeckText loadDeck(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) fatalStop({" ERROR: CANNOT OPEN " + name});
    DeckText deck;
    deck.name = name;
    std::string current;
    bool pending = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!current.empty() && current.back() == '\r') current.pop_back();
            deck.lines.push_back(current);
            current.clear();
            pending = false;
        } else {
            current += static_cast<char>(c);
            pending = true;
        }
    }
    if (pending) {
        if (!current.empty() && current.back() == '\r') current.pop_back();
        deck.lines.push_back(current);
    }
    std::fclose(f);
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
