// The listing module: the connection-point table of GEOMETRY.WAM from returned values.
#include "driver/listings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace wirax {
namespace {

// Writes two connection points to a listing in a scratch directory, then reads the file back and
// checks the heading, the tag and segment columns, and the nine numbers of the first port.
TEST(ConnectionPointListing, HeadingThenOneLinePerPortWithVIZYP) {
    test::ScratchDirectory scratch;
    ConnectionPoint port;
    port.tag = 1;
    port.segment = 6;
    port.voltage = Complex(12.5, -3.25);
    port.current = Complex(0.125, 0.0625);
    port.impedance = port.voltage / port.current;
    port.admittance = 1.0 / port.impedance;
    // Half the real part of V times conj(I): 0.5 * (1.5625 - 0.203125) = 0.6796875.
    port.power = 0.5 * (port.voltage * std::conj(port.current)).real();
    ConnectionPoint source;
    source.tag = 7;
    source.segment = 12;
    source.voltage = 1.0;
    source.current = Complex(0.02, -0.01);
    {
        // The block ends the file's lifetime before the lines are read back.
        ListingFile file;
        file.open("GEOMETRY.WAM");
        listConnectionPoints(file, {port, source});
    }
    const auto lines = test::readLines("GEOMETRY.WAM");
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[3],
              std::string(27, ' ') + "- - - STRUCTURE EXCITATION DATA AT NETWORK CONNECTION POINTS - - -");
    EXPECT_EQ(lines[7].substr(0, 12), "     1     6");
    EXPECT_EQ(lines[8].substr(0, 12), "     7    12");
    // Tag and segment take six characters each, then come nine fields of 12: 120 in all.
    ASSERT_EQ(lines[7].size(), 12u + 9 * 12);
    const double want[9] = {port.voltage.real(),    port.voltage.imag(),    port.current.real(),
                            port.current.imag(),    port.impedance.real(),  port.impedance.imag(),
                            port.admittance.real(), port.admittance.imag(), port.power};
    for (int k = 0; k < 9; ++k) {
        const double got = std::atof(lines[7].substr(12 + 12 * k, 12).c_str());
        // Five decimals of the mantissa are listed, so rounding stays within the relative 1e-5.
        EXPECT_NEAR(got, want[k], 1e-5 * std::abs(want[k])) << "column " << k;
    }
    EXPECT_EQ(lines[8].substr(12, 24), " 1.00000E+00 0.00000E+00");
}

}  // namespace
}  // namespace wirax
