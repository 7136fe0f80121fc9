#pragma once
// The card reader shared by both decks.
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace wirax {

enum class CardShape { geometry, control };

struct CardRecord {
    std::string mnemonic = "  ";                         // columns 1-2, upper case
    int integerFields[4] = {0, 0, 0, 0};                 // I1..I2 (geometry) or I1..I4 (control)
    double realFields[7] = {0, 0, 0, 0, 0, 0, 0};        // F1..F7 (geometry) or F1..F6 (control)
    std::string cardImage;                               // columns 1-132, upper case, blank-padded,
                                                         // control bytes shown as '?'
    int I(int n) const { return integerFields[n - 1]; }  // 1-based accessors
    double F(int n) const { return realFields[n - 1]; }
};

// The deck listing of an evaluation (the lines of OUTPUT.WAM) while it is being rendered.
struct DeckListing {
    std::vector<std::string> lines;
    bool open = false;
};

void upcaseCard(std::string& line);
// Every control byte (and every byte that is not part of a printable UTF-8 character) becomes '?'.
void replaceControlBytes(std::string& text);
// Parses one line in the given shape; a faulty field is a fatal stop with the shape's message.
CardRecord parseCard(const std::string& line, CardShape shape);
// The card line with integer fields (1-based, I1 .. I4 of the shape) set to new values, every other
// field as written, one blank between fields; a missing field before a set one is written as 0.
std::string withIntegerFields(const std::string& line, CardShape shape,
                              const std::vector<std::pair<int, int>>& fields);
CardRecord readGeometryCard(DeckCursor& deck);
CardRecord readControlCard(DeckCursor& deck);
// Comment cards up to and including CE, echoed into the deck listing when it is open.
void readCommentCards(DeckCursor& model, DeckListing& listing);

}  // namespace wirax
