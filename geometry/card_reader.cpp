#include "geometry/card_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

constexpr std::size_t cardColumns = 132;  // columns beyond 132 are ignored, unless a field runs on into them
constexpr std::size_t commentColumns = 79;
constexpr std::size_t longestPlainReal = 14;  // a real without a point may have at most 14 characters

// A tab (decks edited elsewhere) counts as a blank.
bool isSeparator(char c) {
    return c == ' ' || c == ',' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isExponentLetter(char c) {
    return c == 'E' || c == 'D';
}

[[noreturn]] void faultyCard(const CardRecord& card, CardShape shape) {
    const char* message = shape == CardShape::geometry ? " GEOMETRY DATA CARD ERROR"
                                                       : "          FAULTY DATA CARD AFTER GEOMETRY SECTION";
    fatalStop({message, card.cardImage});
}

// A signed decimal integer read in full; false for anything else or a value outside 32 bits.
bool readInteger(std::string_view field, int& value) {
    const std::size_t point = field.find('.');
    if (point != std::string_view::npos) {
        if (point != field.size() - 1) return false;  // '7.' is 7, '7.5' and '.5' are not integers
        field.remove_suffix(1);
    }
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);  // from_chars takes '-' only
        if (!field.empty() && field.front() == '-') return false;
    }
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// A real: optional sign, digits with one decimal point (at least one digit), optional exponent of
// E or D and an optionally signed integer. Checked here and converted by from_chars, which is
// locale-free and rounds correctly; a value beyond the range of a double is refused.
bool readReal(std::string_view field, double& value) {
    std::string text(field);
    const bool hasPoint = text.find('.') != std::string::npos;
    if (!hasPoint) {
        if (text.size() > longestPlainReal) return false;
        // Supply the point so that the number is never scaled by an implied decimal position.
        std::size_t exponent = 0;
        while (exponent < text.size() && !isExponentLetter(text[exponent])) ++exponent;
        text.insert(exponent, 1, '.');
    }
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t mantissaStart = i;
    int digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (digits == 0) return false;
    if (i < text.size()) {
        if (!isExponentLetter(text[i])) return false;
        text[i] = 'E';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponentDigits = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i == exponentDigits || i != text.size()) return false;
    }
    const bool negative = text[0] == '-';
    const char* begin = text.data() + mantissaStart;
    const char* end = text.data() + text.size();
    double magnitude = 0;
    const auto result = std::from_chars(begin, end, magnitude, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(magnitude)) return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

// Length of the well-formed UTF-8 sequence at `i` that is not a C1 control, or 0.
std::size_t printableSequence(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = i + 1; k < i + length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    if (lead == 0xC2 && byte(i + 1) <= 0x9F) return 0;  // U+0080..U+009F
    return length;
}

}  // namespace

void replaceControlBytes(std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? printableSequence(text, i) : 0; length != 0) {
            i += length;
        } else {
            text[i++] = '?';
        }
    }
}

void upcaseCard(std::string& line) {
    for (char& c : line)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

CardRecord parseCard(const std::string& line, CardShape shape) {
    std::string columns = line.substr(0, cardColumns);
    upcaseCard(columns);
    columns.resize(cardColumns, ' ');
    CardRecord card;
    // Nothing of the card reaches the screen raw: a control byte would act on the terminal.
    card.cardImage = columns;
    replaceControlBytes(card.cardImage);
    card.mnemonic = columns.substr(0, 2);
    replaceControlBytes(card.mnemonic);
    // A number cut at column 132 would be read as another number, and one wholly past it would be
    // lost: such a card is refused.
    if (line.size() > cardColumns && line.find_first_not_of(" ,\t", cardColumns) != std::string::npos)
        faultyCard(card, shape);

    const int integerCount = shape == CardShape::geometry ? 2 : 4;
    const int fieldLimit = shape == CardShape::geometry ? 9 : 10;
    const std::string_view image(columns);
    std::size_t column = 2;
    for (int field = 0; field < fieldLimit; ++field) {
        while (column < image.size() && isSeparator(image[column])) ++column;
        if (column >= image.size()) break;
        const std::size_t start = column;
        while (column < image.size() && !isSeparator(image[column])) ++column;
        const std::string_view text = image.substr(start, column - start);
        const bool ok = field < integerCount ? readInteger(text, card.integerFields[field])
                                             : readReal(text, card.realFields[field - integerCount]);
        if (!ok) faultyCard(card, shape);
    }
    // A number beyond the fields of the shape would be lost too.
    while (column < image.size() && isSeparator(image[column])) ++column;
    if (column < image.size()) faultyCard(card, shape);
    return card;
}

std::string withIntegerFields(const std::string& line, CardShape shape,
                              const std::vector<std::pair<int, int>>& fields) {
    // The fields as the reader sees them: columns 3 to 132, between separators.
    const std::string_view image = std::string_view(line).substr(0, std::min(line.size(), cardColumns));
    const std::size_t fieldLimit = shape == CardShape::geometry ? 9 : 10;
    std::vector<std::string> tokens;
    std::size_t column = std::min<std::size_t>(2, image.size());
    while (tokens.size() < fieldLimit) {
        while (column < image.size() && isSeparator(image[column])) ++column;
        if (column >= image.size()) break;
        const std::size_t start = column;
        while (column < image.size() && !isSeparator(image[column])) ++column;
        tokens.emplace_back(image.substr(start, column - start));
    }
    for (const auto& [field, value] : fields) {
        const std::size_t index = static_cast<std::size_t>(field - 1);
        if (tokens.size() <= index) tokens.resize(index + 1, "0");
        tokens[index] = std::to_string(value);
    }
    std::string out = line.substr(0, 2);
    out.resize(2, ' ');
    for (const std::string& token : tokens) out += " " + token;
    return out;
}

namespace {

bool blankLine(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// A blank line has no card to show: the line is named instead.
std::string blankLineText(const DeckCursor& deck) {
    return freeLine({"LINE", freeInt(static_cast<long long>(deck.next)), "OF", deck.text->name, "IS BLANK"});
}

CardRecord readCard(DeckCursor& deck, CardShape shape) {
    const std::string& line = nextDeckLine(deck);
    if (blankLine(line))
        fatalStop({shape == CardShape::geometry ? " GEOMETRY DATA CARD ERROR"
                                                : "          FAULTY DATA CARD AFTER GEOMETRY SECTION",
                   blankLineText(deck)});
    return parseCard(line, shape);
}

}  // namespace

CardRecord readGeometryCard(DeckCursor& deck) {
    return readCard(deck, CardShape::geometry);
}

CardRecord readControlCard(DeckCursor& deck) {
    return readCard(deck, CardShape::control);
}

void readCommentCards(DeckCursor& model, DeckListing& listing) {
    for (;;) {
        const std::string& line = nextDeckLine(model);
        // Listed before the mnemonic is examined, so a faulty card also stands in the listing.
        if (listing.open) {
            std::string copy = line.substr(0, commentColumns);
            copy.resize(commentColumns, ' ');
            listing.lines.push_back(copy);
        }
        std::string mnemonic = line.substr(0, 2);
        mnemonic.resize(2, ' ');
        upcaseCard(mnemonic);
        replaceControlBytes(mnemonic);
        if (mnemonic == "CE") return;
        if (mnemonic == "CM") continue;
        std::vector<std::string> lines{freeLine({"Incorrect input, comment lines. Option:", mnemonic})};
        if (blankLine(line)) lines.push_back(blankLineText(model));
        fatalStop(lines);
    }
}

}  // namespace wirax
