#include "platform/format.hpp"

#include <gtest/gtest.h>

#include <cmath>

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
        {'F', 12345.6, 8, 3, "********"},
        {'F', 99999.9996, 9, 3, "*********"},
        {'E', 12.345, 11, 4, " 1.2345E+01"},
        {'E', -0.00012345, 11, 4, "-1.2345E-04"},
        {'E', 0.0, 11, 4, " 0.0000E+00"},
        {'E', 9.99996, 11, 4, " 1.0000E+01"},
        {'E', 1.5e123, 11, 4, " 1.5000+123"},  // three-digit exponent drops the letter
        {'E', -1.5e-200, 11, 4, "-1.5000-200"},
        {'E', 1.0, 8, 4, "********"},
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

TEST(FixedFormats, NonFiniteValuesAreAsterisks) {
    EXPECT_EQ(fmtF(HUGE_VAL, 6, 2), "******");
    EXPECT_EQ(fmtE(std::nan(""), 11, 4), "***********");
}

TEST(FreeFormat, LeadingBlankAndSeparators) {
    EXPECT_EQ(freeLine({"ERROR NNPAR=", freeInt(25)}), " ERROR NNPAR= 25");
    EXPECT_EQ(freeLine({"Weight for EFFICIENCY:", freeReal(0.5)}), " Weight for EFFICIENCY: 0.5");
    EXPECT_EQ(freeReal(-0.0), "0");
}

}  // namespace
}  // namespace wirax
