#include "platform/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/fatal.hpp"

namespace wirax {
namespace {

struct FormatCase {
    char kind;  // I F E e(=E0)
    double value;
    int w, d;
    const char* expected;
};

TEST(FixedFormats, TableOfCases) {
    const FormatCase cases[] = {
        {'I', 7, 3, 0, "  7"},
        {'I', -12, 3, 0, "-12"},
        {'I', 1000, 3, 0, "***"},
        {'I', 0, 4, 0, "   0"},
        {'F', 0.5, 8, 3, "   0.500"},
        {'F', 0.0005, 8, 3, "   0.001"},  // rounds at the last decimal
        {'F', 2.0004999, 8, 3, "   2.000"},
        {'F', -1.25, 8, 3, "  -1.250"},
        {'F', -0.0, 8, 3, "   0.000"},     // negative zero carries no sign
        {'F', -0.0001, 8, 3, "   0.000"},  // nor does a value that rounds to zero
        {'F', 0.5, 4, 3, ".500"},          // the leading zero gives way first
        {'F', -0.5, 5, 3, "-.500"},
        // Too wide for the fixed form: fewer decimals, else the exponent form with the digits that fit.
        {'F', 12345.6, 8, 3, "12345.60"},
        {'F', -999.99, 7, 3, "-999.99"},  // the decibels of nothing, not asterisks
        {'F', 99999.9996, 9, 3, "100000.00"},
        {'F', 2266533.1, 10, 5, "2266533.10"},
        {'F', 12345678.9, 8, 3, "1.2346E7"},
        {'F', 99999999.96, 9, 3, "1.00000E8"},  // rounds up into the next decade
        {'F', -2799682.0, 8, 3, "-2.800E6"},
        {'F', -123456.0, 7, 4, "-1.23E5"},
        {'F', 1.0e300, 7, 3, "1.0E300"},
        {'F', -3.7e300, 7, 3, " -4E300"},
        {'F', -3.7e300, 5, 1, "*****"},  // not even one digit with its exponent fits
        {'E', 12.345, 11, 4, " 1.2345E+01"},
        {'E', -0.00012345, 11, 4, "-1.2345E-04"},
        {'E', 0.0, 11, 4, " 0.0000E+00"},
        {'E', 9.99996, 11, 4, " 1.0000E+01"},
        {'E', 1.5e123, 11, 4, " 1.5000+123"},  // three-digit exponent drops the letter
        {'E', -1.5e-200, 11, 4, "-1.5000-200"},
        {'E', 1.0, 8, 4, "1.0000E0"},  // narrower than the layout: the short exponent form
        {'e', 12.345, 11, 4, " 0.1235E+02"},
        {'e', -0.012345, 11, 4, "-0.1235E-01"},
        {'e', 0.0, 11, 4, " 0.0000E+00"},
        {'e', 1.0, 11, 4, " 0.1000E+01"},
        {'e', 0.099999, 11, 4, " 0.1000E+00"},
        {'e', 1e150, 11, 4, " 0.1000+151"},
    };
    for (const auto& c : cases) {
        std::string got;
        switch (c.kind) {
            case 'I':
                got = fmtI(static_cast<long long>(c.value), c.w);
                break;
            case 'F':
                got = fmtF(c.value, c.w, c.d);
                break;
            case 'E':
                got = fmtE(c.value, c.w, c.d);
                break;
            default:
                got = fmtE0(c.value, c.w, c.d);
                break;
        }
        EXPECT_EQ(got, c.expected) << c.kind << " value " << c.value << " w " << c.w << " d " << c.d;
    }
}

// The fixed form's digits are printf's, correctly rounded from the binary value: ties of the binary
// value (0.125 to two decimals) to even, every magnitude the fixed form takes, up to hundreds of
// decimals.
TEST(FixedFormats, FixedDigitsAreThoseOfPrintf) {
    struct Case {
        double value;
        int d;
    };
    std::vector<Case> cases = {{0.125, 2}, {0.375, 2},   {2.5, 0},        {-2.5, 0},
                               {1e299, 4}, {1e299, 0},   {1e299, 250},    {1e-300, 320},
                               {0.1, 300}, {-7.5e-5, 4}, {123456.0625, 3}};
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> decade(-9, 299), decimals(0, 12);
    for (int n = 0; n < 3000; ++n)
        cases.push_back({mantissa(random) * std::pow(10.0, decade(random)), decimals(random)});
    for (const Case& c : cases) {
        const int size = std::snprintf(nullptr, 0, "%.*f", c.d, c.value);
        std::string expected(static_cast<std::size_t>(size) + 1, '\0');
        std::snprintf(expected.data(), expected.size(), "%.*f", c.d, c.value);
        expected.pop_back();
        if (expected.find_first_of("123456789") == std::string::npos) continue;  // zero: no sign
        EXPECT_EQ(fmtF(c.value, size, c.d), expected) << c.value << " to " << c.d << " decimals";
    }
}

TEST(FixedFormats, NonFiniteValuesAreAsterisks) {
    EXPECT_EQ(fmtF(HUGE_VAL, 6, 2), "******");
    EXPECT_EQ(fmtE(std::nan(""), 11, 4), "***********");
}

TEST(FreeFormat, LeadingBlankAndSeparators) {
    EXPECT_EQ(freeLine({"ERROR NNPAR=", freeInt(25)}), " ERROR NNPAR= 25");
    EXPECT_EQ(freeLine({"Weight for EFFICIENCY:", freeReal(0.5)}), " Weight for EFFICIENCY: 0.5");
    EXPECT_EQ(freeReal(-0.0), "0");
}

double readBack(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

TEST(FaithfulReal, ShortestTextThatGivesTheValueBack) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0004, "0.0004"},
        {145.825, "145.825"},
        {15.35e-6, "1.535E-5"},
        {1.0e5, "1.0E5"},
        {123456.0, "123456."},
        {-2.5, "-2.5"},
        {0.0, "0."},
        {-0.0, "0."},
        {0.1, "0.1"},
        {1.0e300, "1.0E300"},
        {-1.0e-300, "-1.0E-300"},
        {123456789.0, "123456789."},
        {1.0 / 3.0, "0.3333333333333333"},  // every digit the double needs
        {1.0000000016, "1.0000000016"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.2250738585072014e-308, "-2.2250738585072014E-308"},
    };
    for (const auto& c : cases) EXPECT_EQ(faithfulReal(c.value), c.expected) << c.value;
}

// The text gives every double back exactly, and with one digit fewer it could not.
TEST(FaithfulReal, ShortestTextThatReadsBackExactly) {
    std::mt19937_64 random(14);
    std::uniform_int_distribution<int> digitCount(1, 17), exponent(-40, 40), digit(0, 9), sign(0, 1);
    const auto significantDigits = [](const std::string& text) {
        std::string digits;
        for (char c : text.substr(0, text.find('E')))
            if (c >= '0' && c <= '9') digits += c;
        digits.erase(0, digits.find_first_not_of('0'));
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        return static_cast<int>(digits.size());
    };
    for (int n = 0; n < 20000; ++n) {
        // A decimal of up to seventeen significant digits, as a deck may hold it.
        const int k = digitCount(random);
        std::string text = sign(random) ? "-" : "";
        text += std::to_string(1 + digit(random) % 9) + ".";
        for (int i = 1; i < k; ++i) text += std::to_string(digit(random));
        text += "E" + std::to_string(exponent(random));
        const double value = std::strtod(text.c_str(), nullptr);
        const std::string written = faithfulReal(value);
        ASSERT_EQ(readBack(written), value) << text << " written " << written;
        ASSERT_NE(written.find('.'), std::string::npos) << written;
        ASSERT_LE(significantDigits(written), k) << text << " written " << written;
    }
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    for (int n = 0; n < 20000; ++n) {
        // Values a design computes: any double.
        const double value = std::ldexp(mantissa(random), exponent(random) * 3);
        const std::string written = faithfulReal(value);
        ASSERT_EQ(readBack(written), value) << written;
        const int digits = significantDigits(written);
        ASSERT_LE(digits, 17) << written;
        if (digits > 1) {
            char fewer[64];
            std::snprintf(fewer, sizeof fewer, "%.*e", digits - 2, value);
            ASSERT_NE(readBack(fewer), value) << written << " also as " << fewer;
        }
    }
}

TEST(ListedCardLine, LayoutKeptWhereItReadsBack) {
    // The listed layouts of an ordinary card line, unchanged.
    const std::string line =
        listedCardLine("GW", {listedInteger(1, 3), listedInteger(11, 5), listedFixed(-2.65, 10, 3),
                              listedFixed(0.0, 10, 3), listedFixed(1.6, 10, 3), listedFixed(0.01, 9, 3)});
    EXPECT_EQ(line, "GW" + fmtI(1, 3) + fmtI(11, 5) + fmtF(-2.65, 10, 3) + fmtF(0.0, 10, 3) +
                        fmtF(1.6, 10, 3) + fmtF(0.01, 9, 3));
    const std::string control = listedCardLine(
        "LD", {listedInteger(0, 3), afterBlank(listedExponent(-0.5, 11, 5)), listedFixed(0.5, 10, 4)});
    EXPECT_EQ(control, "LD  0 -.50000E+00    0.5000");
}

TEST(ListedCardLine, FieldsWidenWhereTheLayoutWouldLoseTheValue) {
    const struct {
        ListedField field;
        const char* expected;  // after a first field "  1"
    } cases[] = {
        {listedFixed(0.0004, 9, 3), "   0.0004"},                      // was 0.000
        {afterBlank(listedExponent(145.825, 11, 5)), "     145.825"},  // was 0.14583E+03
        {listedFixed(15.35e-6, 10, 4), "  1.535E-5"},                  // was 0.0000
        {listedFixed(1.0e5, 10, 4), "     1.0E5"},                     // was asterisks
        {listedFixed(-12345.678, 10, 3), " -12345.678"},               // would touch the field before
        {listedFixed(-2.574185375123, 10, 3), " -2.574185375123"},     // a linked value
        {listedFixed(0.1 + 0.2, 10, 3), " 0.30000000000000004"},       // was 0.300
        {listedInteger(12345, 5), " 12345"},                           // would touch the field before
        {listedInteger(-2147483647 - 1, 3), " -2147483648"},           // was asterisks
        {listedFixed(std::nan(""), 10, 3), "**********"},              // nothing faithful to write
        // Rounded up into the next decade these missed by just over 1E-9: not exact.
        {afterBlank(listedExponent(9.99999999e-12, 11, 5)), " 9.99999999E-12"},  // was 0.10000E-10
        {listedFixed(-9.99999999e-7, 10, 6), " -9.99999999E-7"},                 // was -0.000001
    };
    for (const auto& c : cases)
        EXPECT_EQ(listedCardLine("EX", {listedInteger(1, 3), c.field}), std::string("EX  1") + c.expected);
    // The first field may touch the mnemonic, as the reader starts the fields at column 3.
    EXPECT_EQ(listedCardLine("GW", {listedInteger(123, 3)}), "GW123");
    EXPECT_EQ(listedCardLine("GW", {listedInteger(1234, 3)}), "GW 1234");
}

// Nine-digit decimals next to a power of ten, where a rounded layout comes nearest to passing for
// them, read back exactly from every layout of the listing.
TEST(ListedCardLine, NineDigitValuesAtTheDecadeEdgesReadBackExactly) {
    const ListedField layouts[] = {listedFixed(0, 10, 3), listedFixed(0, 9, 3), listedFixed(0, 10, 4),
                                   listedFixed(0, 10, 6), afterBlank(listedExponent(0, 11, 5))};
    for (int e = -12; e <= 12; ++e)
        for (const char* digits : {"999999999", "999999998", "100000001", "999995", "1"})
            for (const char* sign : {"", "-"}) {
                const std::string text = std::string(sign) + digits + "E" + std::to_string(e);
                const double value = std::strtod(text.c_str(), nullptr);
                for (ListedField f : layouts) {
                    f.realValue = value;
                    const std::string line = listedCardLine("GW", {listedInteger(1, 3), f});
                    ASSERT_EQ(line.substr(0, 5), "GW  1") << text;
                    EXPECT_EQ(readBack(line.substr(5)), value) << text << " listed as " << line;
                }
            }
}

TEST(ListedCardLine, LongLinesCloseUpAndNeverPassColumn132) {
    // Closed up, the exact texts fit: every value reads back exactly.
    std::vector<ListedField> exact{listedInteger(1, 3), listedInteger(2, 5)};
    for (int n = 0; n < 6; ++n) exact.push_back(listedFixed(1.0000000000000002, 10, 3));
    exact.push_back(listedFixed(0.5, 10, 3));
    std::string closed = "GW 1 2";
    for (int n = 0; n < 6; ++n) closed += " 1.0000000000000002";
    EXPECT_EQ(listedCardLine("GW", exact), closed + " 0.5");

    // Seven fields whose exact texts (eleven digits and a three-digit exponent) do not fit even
    // closed up: rounded to ten digits, within a relative 1E-9.
    std::vector<ListedField> fields{listedInteger(1, 3), listedInteger(2, 5)};
    for (int n = 0; n < 7; ++n) fields.push_back(listedFixed(-1.0000000016e-100, 10, 3));
    const std::string line = listedCardLine("GW", fields);
    EXPECT_EQ(line.size(), 132u);
    EXPECT_EQ(line.substr(0, 24), "GW 1 2 -1.000000002E-100");  // one blank before each field
    EXPECT_EQ(line.substr(line.size() - 18), " -1.000000002E-100");

    fields.push_back(listedFixed(0.5, 10, 3));
    const std::vector<std::string> stop = [&] {
        try {
            listedCardLine("GW", fields);
        } catch (const FatalStop& s) {
            return s.lines;
        }
        return std::vector<std::string>{};
    }();
    EXPECT_EQ(stop, std::vector<std::string>{" THE GW CARD DOES NOT FIT INTO 132 COLUMNS OF OUTPUT.WAM"});
}

}  // namespace
}  // namespace wirax
