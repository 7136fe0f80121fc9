/*
 * Checks how the text of a deck line becomes a card: which lines are accepted, what their fields
 * read as, and which stop lines a refused one gives. Many cases hand a line and its shape straight
 * to parseCard; others read through a DeckCursor, which moves on with every read, so the order of
 * calls in those tests matters. Comment cards go through CommentDeck, which keeps a deck, its
 * cursor and its listing together. A refusal is checked by the exact text that stopLines yields,
 * since that is what the user sees.
 */
#include "geometry/card_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/fatal.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using test::stopLines;

// A model deck being read, with its deck listing.
struct CommentDeck {
    DeckText text;
    DeckCursor cursor;
    DeckListing listing;
    explicit CommentDeck(std::vector<std::string> lines)
        : text(deckFromLines("INPUT.WAM", std::move(lines))) {
        // The cursor points into this object's own text, so a copy of a CommentDeck would still
        // read from the deck of the first one. Build it in place, as the tests do.
        cursor.text = &text;
    }
    // Leaves the cursor where the comment cards end, so a test can go on reading the deck from
    // there.
    void read() { readCommentCards(cursor, listing); }
};

// First of the two lines of a refusal; the second is the card image, or for a blank line its place
// in the deck. The shape decides which of these two texts comes first.
const std::string geometryError = " GEOMETRY DATA CARD ERROR";
const std::string controlError = "          FAULTY DATA CARD AFTER GEOMETRY SECTION";

// Cuts as well as fills: a text longer than the width loses its end. The default is the width of a
// card image; the comment listing uses 79.
std::string padded(std::string text, std::size_t width = 132) {
    text.resize(width, ' ');
    return text;
}

// One line and what it must give. Rows marked faulty leave the mnemonic and the fields empty,
// because only the stop lines are compared for them.
struct CardCase {
    std::string line;
    CardShape shape;
    bool faulty;
    std::string mnemonic;
    std::vector<int> integers;  // leading fields; the rest must be zero
    std::vector<double> reals;
};

// Short names keep a row of the table on one line.
constexpr CardShape G = CardShape::geometry;
constexpr CardShape C = CardShape::control;

TEST(CardReader, TableOfCards) {
    // With the two letters of the mnemonic in front, 130 columns are used up, so a two-digit field
    // after these blanks ends exactly at column 132 and a third character falls past it.
    const std::string blanks128(128, ' ');
    // In the first row 1 and 5 fill the two integer fields and the other seven numbers the reals,
    // so F6 is 10 and F7 is 0.001. A run of separators counts as one: in "gw,1,,5" the 5 is the
    // second integer, not the third field. A whole number of 14 characters is still read as a
    // real, one of 15 is refused.
    const CardCase cases[] = {
        {"GW 1 5 0 0 0 0 0 10 .001", G, false, "GW", {1, 5}, {0, 0, 0, 0, 0, 10.0, 0.001}},
        {"gw,1,,5", G, false, "GW", {1, 5}, {}},
        {"GW ,, 1 ,, ,2,", G, false, "GW", {1, 2}, {}},
        {"GW1 5", G, false, "GW", {1, 5}, {}},
        {"GE", G, false, "GE", {}, {}},
        {"G", G, false, "G ", {}, {}},
        {"", C, false, "  ", {}, {}},
        {"GW 3", G, false, "GW", {3}, {}},
        {"EX 0 1", C, false, "EX", {0, 1}, {}},
        // Only the fields of the shape are taken; anything after them would be lost: refused.
        {"GW 1 2 3 4 5 6 7 8 9 , \t", G, false, "GW", {1, 2}, {3, 4, 5, 6, 7, 8, 9}},
        {"GW 1 2 3 4 5 6 7 8 9 10", G, true, "", {}, {}},
        {"GW 1 2 3 4 5 6 7 8 9 X", G, true, "", {}, {}},
        {"EX 1 2 3 4 5 6 7 8 9 10 11", C, true, "", {}, {}},
        {"EX 1 2 3 4 5 6 7 8 9 10 X", C, true, "", {}, {}},
        // In the control shape the third and fourth fields are integers.
        {"LD 0 1 2.5", C, true, "", {}, {}},
        {"LD 0 1 2 3 4.5", C, false, "LD", {0, 1, 2, 3}, {4.5}},
        // Integer fields, read in full.
        {"GW 7. 1000", G, false, "GW", {7, 1000}, {}},
        {"GW -125 +3", G, false, "GW", {-125, 3}, {}},
        {"GW 2147483647 -2147483648", G, false, "GW", {2147483647, -2147483648}, {}},
        {"GW 007 -0", G, false, "GW", {7, 0}, {}},
        {"GW 2147483648", G, true, "", {}, {}},
        {"GW -2147483649", G, true, "", {}, {}},
        {"GW 7.5", G, true, "", {}, {}},
        {"GW .5", G, true, "", {}, {}},
        {"GW 1..", G, true, "", {}, {}},
        {"GW .", G, true, "", {}, {}},
        {"GW -", G, true, "", {}, {}},
        {"GW +-1", G, true, "", {}, {}},
        {"GW 1E3", G, true, "", {}, {}},
        {"GW 12A", G, true, "", {}, {}},
        // A tab counts as a blank (decks edited elsewhere).
        {"GW\t1\t5 \t,\t3.5\t", G, false, "GW", {1, 5}, {3.5}},
        {"GW1\t\t5", G, false, "GW", {1, 5}, {}},
        // Real fields.
        {"GW 0 0 3 2E-3 -.25 1.5e-3 5E3 5D3 1.5D-3",
         G,
         false,
         "GW",
         {},
         {3, 0.002, -0.25, 0.0015, 5000, 5000, 0.0015}},
        {"GW 0 0 +7 -0.5E+2 1E0 6.", G, false, "GW", {}, {7, -50, 1, 6}},
        {"GW 0 0 10000000000000", G, false, "GW", {}, {1.0e13}},
        {"GW 0 0 100000000000000", G, true, "", {}, {}},
        {"GW 0 0 100000000000E10", G, true, "", {}, {}},  // 15 characters without a point
        {"GW 0 0 1.00000000000009 1.2345678901E-05",
         G,
         false,
         "GW",
         {},
         {1.00000000000009, 1.2345678901E-05}},
        {"GW 0 0 1." + std::string(100, '0') + "1", G, false, "GW", {}, {1.0}},
        {"GW 0 0 1.7976931348623157E308", G, false, "GW", {}, {1.7976931348623157E308}},
        {"GW 0 0 1.5X", G, true, "", {}, {}},
        {"GW 0 0 -", G, true, "", {}, {}},
        {"GW 0 0 +", G, true, "", {}, {}},
        {"GW 0 0 1E", G, true, "", {}, {}},
        {"GW 0 0 1E+", G, true, "", {}, {}},
        {"GW 0 0 E5", G, true, "", {}, {}},
        {"GW 0 0 .", G, true, "", {}, {}},
        {"GW 0 0 -.E1", G, true, "", {}, {}},
        {"GW 0 0 1.2.3", G, true, "", {}, {}},
        {"GW 0 0 1.5-3", G, true, "", {}, {}},  // an exponent needs its letter
        {"GW 0 0 1E5E", G, true, "", {}, {}},
        {"GW 0 0 +-1.", G, true, "", {}, {}},
        {"GW 0 0 1E999", G, true, "", {}, {}},
        {"GW 0 0 -1.8E308", G, true, "", {}, {}},
        {"GW 0 0 1E-999", G, true, "", {}, {}},
        {"GW 0 0 INF", G, true, "", {}, {}},
        {"GW 0 0 NAN", G, true, "", {}, {}},
        {"GW 0 0 0X1P3", G, true, "", {}, {}},
        {"EX 0 0 0 0 1.5X", C, true, "", {}, {}},
        {std::string("GW 0 0 1") + '\0', G, true, "", {}, {}},
        {"GW 0 0 1\xC2\xB0", G, true, "", {}, {}},
        // Column 132 ends the line: a field ending at 132 stands; one that runs on past it, and
        // one wholly past it, are refused rather than cut or lost.
        {"GW" + blanks128 + "12", G, false, "GW", {12}, {}},
        {"GW" + blanks128 + "12 , \t ", G, false, "GW", {12}, {}},
        {"GW" + blanks128 + "12 3", G, true, "", {}, {}},
        {"GW" + blanks128 + "12,3", G, true, "", {}, {}},
        {"GW" + blanks128 + "12\t3", G, true, "", {}, {}},
        {"GW" + blanks128 + "123", G, true, "", {}, {}},
        {"GW" + blanks128 + "7.5", G, true, "", {}, {}},
        {"GW 0 0" + std::string(120, ' ') + "15.35E-6", G, true, "", {}, {}},  // not 15.35
        {"GW" + blanks128 + "  X", G, true, "", {}, {}},
        {"EX 0 1 11" + std::string(124, ' ') + "5", C, true, "", {}, {}},  // once a source of 1 V
        {"GW 1 2 3 4 5 6 7 8 9" + std::string(113, ' ') + "12345", G, true, "", {}, {}},
        {"GW " + std::string(200, '9'), G, true, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line '" + c.line + "'");
        if (c.faulty) {
            // The line is cut to 132 bytes and filled with blanks first, then changed byte for
            // byte, so the expected image keeps its length. The two functions that change it are
            // checked against fixed texts in tests of their own below.
            std::string image = padded(c.line.substr(0, 132));
            upcaseCard(image);
            replaceControlBytes(image);
            const std::vector<std::string> expected = {c.shape == G ? geometryError : controlError, image};
            EXPECT_EQ(stopLines([&] { parseCard(c.line, c.shape); }), expected);
            continue;
        }
        CardRecord card;
        // A stop in a row that should be read is reported as a failure of that row, and the
        // remaining rows still run.
        try {
            card = parseCard(c.line, c.shape);
        } catch (const FatalStop& stop) {
            ADD_FAILURE() << "unexpected stop: " << stop.what();
            continue;
        }
        EXPECT_EQ(card.mnemonic, c.mnemonic);
        // Fields are numbered from 1. A geometry card has two integers and seven reals, a control
        // card four and six.
        const int integerCount = c.shape == G ? 2 : 4;
        const int realCount = c.shape == G ? 7 : 6;
        for (int n = 1; n <= integerCount; ++n) {
            // A row lists only its leading fields. For "GW 3" the list holds one number, so I2 is
            // expected to be 0; this also catches a value that lands in a field too far.
            const int expected = n <= static_cast<int>(c.integers.size()) ? c.integers[n - 1] : 0;
            EXPECT_EQ(card.I(n), expected) << "I" << n;
        }
        for (int n = 1; n <= realCount; ++n) {
            const double expected = n <= static_cast<int>(c.reals.size()) ? c.reals[n - 1] : 0.0;
            EXPECT_EQ(card.F(n), expected) << "F" << n;  // exact: both sides are correctly rounded
        }
    }
}

TEST(CardReader, ImageIsUpperCasedAndCutAtColumn132) {
    // The text before the x's is 9 characters long, so 123 of the 130 x's fit into the 132 columns
    // and the tail is gone from the image.
    const std::string line = "gw 1 7.5 " + std::string(130, 'x') + "tail";
    const std::string image = "GW 1 7.5 " + std::string(123, 'X');
    EXPECT_EQ(stopLines([&] { parseCard(line, G); }), (std::vector<std::string>{geometryError, image}));

    // Four integers come first in the control shape, so 1e1 is the first real. The image of an
    // accepted card is upper-cased and filled to 132 columns too.
    const CardRecord card = parseCard("ex 0 1 1 0 1e1", C);
    EXPECT_EQ(card.cardImage, padded("EX 0 1 1 0 1E1"));
    EXPECT_EQ(card.F(1), 10.0);

    // The brace and the backquote are the ASCII neighbours of z and a, so a range check that is
    // off by one would show here. The zero byte is added as a string of its own because a literal
    // converted to a string ends at its first zero.
    std::string mixed = "aZz{`\xE1" + std::string(1, '\0') + "q";
    upcaseCard(mixed);
    EXPECT_EQ(mixed, "AZZ{`\xE1" + std::string(1, '\0') + "Q");  // only a..z change
}

// The card image and mnemonic reach the screen: no byte of them may act on a terminal.
TEST(CardReader, ControlBytesAreEchoedAsQuestionMarks) {
    // Raw text and what is shown of it. Replacement goes by bytes, not characters: the two bytes
    // of the C1 control give two question marks, and so does a three-byte character that lacks its
    // last byte. Whole printable characters stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"GW 1\x1B[2J\a\x7F", "GW 1?[2J??"},
        {std::string("\0\t\r\n", 4), "????"},
        {"\xC2\x9B"
         "31m",
         "??31m"},  // C1 control (CSI) written in UTF-8
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1"},  // printable
        {"\xC3 \xE2\x82 \xFF\x9B\x80", "? ?? ???"},  // cut or stray bytes
    };
    for (const auto& [raw, shown] : cases) {
        std::string text = raw;
        replaceControlBytes(text);
        EXPECT_EQ(text, shown) << raw;
    }
    // The third field is a real one and starts with X, so the card is refused and its image
    // echoed: upper-cased, with the escape and the bell replaced.
    EXPECT_EQ(stopLines([] { parseCard("GW 1 2 X\x1B]0;owned\a", G); }),
              (std::vector<std::string>{geometryError, padded("GW 1 2 X?]0;OWNED?")}));
    // The reader takes the first two bytes as the mnemonic without asking whether such a card
    // exists, so the mnemonic of an accepted card has to be made printable as well.
    const CardRecord card = parseCard("\x1B[ 1 2", C);
    EXPECT_EQ(card.mnemonic, "?[");
    EXPECT_EQ(card.I(2), 2);
    CommentDeck deck({"CM", "\x1B[2J"});
    EXPECT_EQ(stopLines([&] { deck.read(); }),
              std::vector<std::string>{" Incorrect input, comment lines. Option: ?["});
}

// Any byte sequence gives a card or the shape's two stop lines, never anything else.
TEST(CardReader, ArbitraryBytesNeverBreakTheReader) {
    // The seed is fixed and the generator's sequence is laid down by the standard, so a failing
    // trial comes back on the next run.
    std::mt19937 random(20261222);
    // The zero byte inside the alphabet is meant to be drawn; taking 1 off its size leaves out
    // only the terminating zero.
    const char alphabet[] = "0123456789+-.,  EeDdXx\t\0\xFF";
    for (int trial = 0; trial < 3000; ++trial) {
        // Lengths run from 0 to 299, so lines end on both sides of column 132.
        std::string line(random() % 300, ' ');
        // Even trials draw from every byte value. Odd ones draw from the characters of numbers and
        // separators, which get further into the field reading than random bytes do.
        for (char& ch : line)
            ch = trial % 2 == 0 ? static_cast<char>(random() % 256)
                                : alphabet[random() % (sizeof alphabet - 1)];
        // Every third trial is a control card. As the bytes alternate by twos, both shapes meet
        // both kinds of line.
        const CardShape shape = trial % 3 == 0 ? C : G;
        // Only FatalStop is caught, so an exception of another type fails the test.
        try {
            const CardRecord card = parseCard(line, shape);
            ASSERT_EQ(card.mnemonic.size(), 2u);
            ASSERT_EQ(card.cardImage.size(), 132u);
            for (double value : card.realFields) ASSERT_TRUE(std::isfinite(value));
        } catch (const FatalStop& stop) {
            ASSERT_EQ(stop.lines.size(), 2u);
            ASSERT_EQ(stop.lines[0], shape == G ? geometryError : controlError);
            ASSERT_EQ(stop.lines[1].size(), 132u);
            // Read as unsigned, since bytes above 0x7F would be negative where char is signed and
            // would fail the comparison with 0x20.
            for (unsigned char ch : stop.lines[1]) ASSERT_TRUE(ch >= 0x20 && ch != 0x7F) << int(ch);
        }
    }
}

TEST(CardReader, ReadsDeckLinesInOrderAndStopsAtTheEnd) {
    const DeckText model = deckFromLines("INPUT.WAM", {"GW 1 2", "EN 3"});
    DeckCursor cursor{&model, 0};
    EXPECT_EQ(readGeometryCard(cursor).I(1), 1);
    EXPECT_EQ(readControlCard(cursor).I(1), 3);
    // Both lines have been read by now. The stop at the end of a deck is a single line with the
    // deck's name and no card image, whichever shape was asked for.
    EXPECT_EQ(stopLines([&] { readGeometryCard(cursor); }),
              (std::vector<std::string>{"UNEXPECTED END OF INPUT.WAM"}));
    rewindDeck(cursor);
    EXPECT_EQ(readGeometryCard(cursor).I(2), 2);  // the same line reads the same again

    const DeckText parameters = deckFromLines("PARNR.WAM", {});
    DeckCursor empty{&parameters, 0};
    EXPECT_EQ(stopLines([&] { readControlCard(empty); }),
              (std::vector<std::string>{"UNEXPECTED END OF PARNR.WAM"}));
}

// A blank line has no card to show: its stop names the line and the deck (it once showed a line of
// zeros, or an empty mnemonic, and nothing that would find it).
TEST(CardReader, BlankLinesAreNamedByTheirLine) {
    // Blank here means empty or made of blanks and tabs only. The cursor readers refuse such a
    // line, while parseCard on its own takes an empty line as a card with a blank mnemonic, as the
    // table above shows.
    const DeckText parameters = deckFromLines("PARNR.WAM", {"MO 0", "", " \t ", "\t"});
    DeckCursor cursor{&parameters, 0};
    EXPECT_EQ(readGeometryCard(cursor).mnemonic, "MO");
    EXPECT_EQ(stopLines([&] { readGeometryCard(cursor); }),
              (std::vector<std::string>{geometryError, " LINE 2 OF PARNR.WAM IS BLANK"}));
    EXPECT_EQ(stopLines([&] { readControlCard(cursor); }),
              (std::vector<std::string>{controlError, " LINE 3 OF PARNR.WAM IS BLANK"}));
    // The mnemonic in the first stop line is two blanks, so the second line is what tells the user
    // where to look.
    CommentDeck comments({"CM a dipole", ""});
    EXPECT_EQ(stopLines([&] { comments.read(); }),
              (std::vector<std::string>{" Incorrect input, comment lines. Option:   ",
                                        " LINE 2 OF INPUT.WAM IS BLANK"}));
}

TEST(CommentCards, AcceptsCmCardsUpToCe) {
    // The mnemonic counts in any mix of cases, and the CE card is used up with the rest, so the
    // next card read is the GW.
    CommentDeck f({"cm a dipole", "CM", "Ce", "GW 1 5"});
    f.read();
    EXPECT_TRUE(f.listing.lines.empty());  // listing closed: nothing echoed
    EXPECT_EQ(readGeometryCard(f.cursor).mnemonic, "GW");
}

TEST(CommentCards, EchoesColumnsOneTo79AsTyped) {
    // Two letters and 77 more make exactly 79 columns; what follows must not reach the listing.
    const std::string longText = "CM" + std::string(77, 'c') + "beyond column 79";
    CommentDeck f({"cm Half-wave dipole", longText, "Cm", "cE end"});
    f.listing.open = true;
    // The listing keeps the case as typed, unlike a card image, and includes the closing CE card.
    f.read();
    const std::vector<std::string> expected = {padded("cm Half-wave dipole", 79), "CM" + std::string(77, 'c'),
                                               padded("Cm", 79), padded("cE end", 79)};
    EXPECT_EQ(f.listing.lines, expected);
}

TEST(CommentCards, RefusesAnyOtherCard) {
    struct Refusal {
        std::vector<std::string> deck;
        std::string message;
    };
    // The refused card is the last one of each deck, which the checks of the listing below rely
    // on. A mnemonic of one letter is shown with a blank after it.
    const Refusal cases[] = {
        {{"GW 1 5 0 0 0 0 0 10 .001"}, " Incorrect input, comment lines. Option: GW"},
        {{"CM", "gw 1"}, " Incorrect input, comment lines. Option: GW"},
        {{"C"}, " Incorrect input, comment lines. Option: C "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deck.back());
        CommentDeck f(c.deck);
        f.listing.open = true;
        EXPECT_EQ(stopLines([&] { f.read(); }), std::vector<std::string>{c.message});
        // The refused card was listed before it was examined.
        ASSERT_EQ(f.listing.lines.size(), c.deck.size());
        EXPECT_EQ(f.listing.lines.back(), padded(c.deck.back(), 79));
    }
    // Without a CE card the reader runs into the end of the deck and stops there.
    CommentDeck unfinished({"CM", "CM"});
    EXPECT_EQ(stopLines([&] { unfinished.read(); }),
              (std::vector<std::string>{"UNEXPECTED END OF INPUT.WAM"}));
}

// A card with integer fields set anew reads back as the card did, but for those fields.
TEST(CardReader, IntegerFieldsSetAnewLeaveTheRestOfTheCardAsItReads) {
    // A card, the fields to set as pairs of field number (from 1) and new value, and the line
    // expected back.
    struct Row {
        std::string line;
        CardShape shape;
        std::vector<std::pair<int, int>> fields;
        std::string expected;
    };
    // Separators up to the last field come back as single blanks, but the mnemonic and the reals
    // keep their spelling, such as 1.5E-1. A field that the card left out before the one being set
    // is written as 0: setting the third field of "EX 0" gives "EX 0 0 8", so that 8 stays in
    // third place.
    const std::vector<Row> table = {
        {"GW 1 5 -0.5 0 0 0.5 0 0 .001", CardShape::geometry, {{2, 15}}, "GW 1 15 -0.5 0 0 0.5 0 0 .001"},
        {"gw\t2,3,,1.5E-1 0 0", CardShape::geometry, {{2, 9}}, "gw 2 9 1.5E-1 0 0"},
        {"LD 0 1 6", CardShape::control, {{3, 17}, {4, 17}}, "LD 0 1 17 17"},
        {"EX 0", CardShape::control, {{3, 8}}, "EX 0 0 8"},
    };
    for (const Row& row : table) {
        const std::string& text = row.line;
        const std::string rewritten = withIntegerFields(text, row.shape, row.fields);
        EXPECT_EQ(rewritten, row.expected) << row.line;
        CardRecord want = parseCard(text, row.shape);
        // Field numbers count from 1, the array from 0.
        for (const auto& [field, value] : row.fields) want.integerFields[field - 1] = value;
        const CardRecord got = parseCard(rewritten, row.shape);
        // The whole arrays are compared, beyond the fields of the shape too. The images are left
        // out, as a new value may be wider than the old one and shift the rest.
        for (int n = 0; n < 4; ++n) EXPECT_EQ(got.integerFields[n], want.integerFields[n]) << row.line;
        for (int n = 0; n < 7; ++n) EXPECT_EQ(got.realFields[n], want.realFields[n]) << row.line;
    }
}

}  // namespace
}  // namespace wirax
