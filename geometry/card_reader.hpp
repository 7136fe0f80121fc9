#pragma once
// The card reader shared by both decks.
#include <string>

#include "platform/files.hpp"

namespace wirax {

enum class CardShape { geometry, control };

struct CardRecord {
    std::string mnemonic = "  ";                         // columns 1-2, upper case
    int integerFields[4] = {0, 0, 0, 0};                 // I1..I2 (geometry) or I1..I4 (control)
    double realFields[7] = {0, 0, 0, 0, 0, 0, 0};        // F1..F7 (geometry) or F1..F6 (control)
    std::string cardImage;                               // columns 1-132, upper case, blank-padded
    int I(int n) const { return integerFields[n - 1]; }  // 1-based accessors
    double F(int n) const { return realFields[n - 1]; }
};

class OutputSink;
struct EvaluationContext;

void upcaseCard(std::string& line);
// Parses one line in the given shape; a faulty field is a fatal stop with the shape's message.
CardRecord parseCard(const std::string& line, CardShape shape);
CardRecord readGeometryCard(DeckCursor& deck);
CardRecord readControlCard(DeckCursor& deck);
// Comment cards up to and including CE, echoed into the context's deck listing when it is open.
void readCommentCards(EvaluationContext& ctx);

}  // namespace wirax
