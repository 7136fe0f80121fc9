// Fuzz target: the card reader and the deck's line splitting on arbitrary bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/deck_pair.hpp"

using namespace wirax;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const DeckText deck = deckFromBytes("INPUT.WAM", bytes);
    for (const std::string& line : deck.lines) {
        if (line.find_first_of("\r\n") != std::string::npos) std::abort();
        for (CardShape shape : {CardShape::geometry, CardShape::control}) {
            try {
                const CardRecord card = parseCard(line, shape);
                // Both sizes hold for a line of any length, even an empty one, because parseCard
                // cuts and pads to 132 columns first.
                if (card.mnemonic.size() != 2 || card.cardImage.size() != 132) std::abort();
                // Fields the card leaves out stay 0, and a real out of range, such as 1E999, ends
                // in the catch below instead.
                for (double value : card.realFields)
                    if (!std::isfinite(value)) std::abort();
                fuzz::checkScreenLine(card.mnemonic);
                fuzz::checkScreenLine(card.cardImage);
            } catch (const FatalStop& stop) {
                // A refusal by parseCard carries the shape's message and then the card image,
                // which is already padded to 132 columns.
                if (stop.lines.size() != 2 || stop.lines[1].size() != 132) std::abort();
                for (const auto& l : stop.lines) fuzz::checkScreenLine(l);
            }
        }
    }
    return 0;
}
