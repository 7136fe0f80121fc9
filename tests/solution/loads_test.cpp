/*
 * Checks the internal impedance of round wires and the loading of segments from cards. The wire
 * tests turn wireImpedance back into its Kelvin ratio and compare it with a quadruple precision
 * series and with physical limits, on both sides of the arguments 8 and 110. The card tests append
 * cards to a six segment fixture, run applyLoads and read the impedances, screen lines or stop
 * lines that result. Cards stay in the fixture after a run, so a second run applies the whole list
 * again. Segment impedances are in ohms per wavelength.
 */
#include "solution/loads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kernel/wire_fixture.hpp"
#include "platform/fatal.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

// At this wavelength j omega = j 1.0E9 exactly, so circuit values give round reactances.
constexpr double unitOmegaWavelength = 1.883698955;

// ---------------------------------------------------------------------------------------------
// Kelvin functions by their power series, summed in quadruple precision:
// ber x + j bei x = sum_m (j x^2/4)^m / (m!)^2, and its derivative term by term.

__extension__ typedef __float128 Quad;

// The standard leaves std::complex unspecified for types other than its own floating types, so the
// quadruple sums keep their parts in this plain pair.
struct QuadComplex {
    Quad re = 0, im = 0;
};

// The value ber x + j bei x and its derivative by x, rounded to double once the summing is done.
struct KelvinValues {
    std::complex<double> value, derivative;
};

// Needs x > 0, since the derivative divides by x. The quadruple precision matters for large x:
// near 110 the largest terms are some 1e13 times the sum, so cancellation costs about 13 digits,
// nearly all that a double has.
KelvinValues kelvinBySeries(double xd) {
    const Quad x = xd;
    const Quad u = x * x / 4;
    QuadComplex term{1, 0};
    QuadComplex sum{1, 0};
    QuadComplex derivative{0, 0};
    for (int m = 1; m < 2000; ++m) {
        // term *= j u / m^2
        const Quad scale = u / (Quad(m) * Quad(m));
        // Multiplying by j turns (re, im) into (-im, re). Both parts are read from the old term
        // before the assignment, so no temporary is needed.
        term = QuadComplex{-term.im * scale, term.re * scale};
        sum.re += term.re;
        sum.im += term.im;
        // Term m goes as x^(2m), so its derivative is the term itself times 2m/x.
        const Quad d = Quad(2 * m) / x;
        derivative.re += term.re * d;
        derivative.im += term.im * d;
        const double size = std::fabs(static_cast<double>(term.re)) + std::fabs(static_cast<double>(term.im));
        // Terms grow while m^2 < u, so a small one may end the sum only once m is past u. For x
        // above about 89, u exceeds the loop bound and the sum runs to m = 1999, far beyond the
        // last term that counts.
        if (m > u && size < 1e-36 * std::fabs(static_cast<double>(sum.re))) break;
    }
    return {{static_cast<double>(sum.re), static_cast<double>(sum.im)},
            {static_cast<double>(derivative.re), static_cast<double>(derivative.im)}};
}

// Conductivity times wavelength and radius (wavelengths) giving the Kelvin argument x.
double radiusForArgument(double x, double s) {
    // Inverts x = a sqrt(2368.705 s). For s = 1e6 and x = 8 the root is about 48669 and the radius
    // about 1.644e-4 wavelengths.
    return x / std::sqrt(2368.705 * s);
}

// The Kelvin ratio that wireImpedance used, recovered from Z = j sqrt(60/s) Q / a.
std::complex<double> ratioOf(double s, double a) {
    // Undoing the factors leaves the ratio alone, which depends on x and not on s and a
    // separately, so it can be compared with the series directly.
    return wireImpedance(s, a) * a / (std::complex<double>(0, 1) * std::sqrt(60.0 / s));
}

TEST(WireImpedance, KelvinRatioAgreesWithTheSeriesInBothRanges) {
    const double s = 5.8e7 * 10.0;  // copper at a 10 m wavelength
    // The arguments crowd around 8, where the formula changes, and stop just short of 110, from
    // where the ratio is a constant that the series would not match to 1e-5.
    for (double x : {0.3, 1.0, 2.5, 5.0, 7.9, 8.0, 8.5, 12.0, 25.0, 50.0, 80.0, 109.0, 109.99}) {
        const KelvinValues k = kelvinBySeries(x);
        const std::complex<double> expected = k.value / k.derivative;
        const std::complex<double> got = ratioOf(s, radiusForArgument(x, s));
        EXPECT_LT(std::abs(got - expected), 1e-5 * std::abs(expected)) << "x = " << x;
    }
}

TEST(WireImpedance, PolynomialAndAsymptoticFormsMeetAtEight) {
    const double s = 1.0e6;
    const double a = radiusForArgument(8.0, s);
    const std::complex<double> polynomial = ratioOf(s, a);
    // A step of 1e-12 is far above double rounding, so this radius is surely past x = 8, yet the
    // true ratio hardly moves. What difference remains is the step between the two formulas.
    const std::complex<double> asymptotic = ratioOf(s, a * (1.0 + 1e-12));
    EXPECT_LT(std::abs(polynomial - asymptotic), 1e-5 * std::abs(polynomial));
}

TEST(WireImpedance, ConstantRatioAboveOneHundredTen) {
    const double s = 1.0e6;
    const double a = radiusForArgument(110.0, s);
    const std::complex<double> below = ratioOf(s, a * (1.0 - 1e-12));
    const std::complex<double> above = ratioOf(s, a * (1.0 + 1e-12));
    // The tolerance pins the eight digit constant itself: 1/sqrt(2) differs from it by about
    // 1.2e-9 and would fail. In Z = j sqrt(60/s) Q / a these parts give equal resistance and
    // reactance.
    EXPECT_NEAR(above.real(), 0.70710678, 1e-12);
    EXPECT_NEAR(above.imag(), -0.70710678, 1e-12);
    // The first term that the constant drops is about 1/(2x), or 0.0045 at x = 110, against a
    // ratio of magnitude 1. It belongs to the resistance, which after the factor j is the
    // imaginary part of the ratio, so that part steps more.
    EXPECT_LT(std::abs(above - below), 0.01 * std::abs(below));
    EXPECT_GT(std::fabs(above.imag() - below.imag()), std::fabs(above.real() - below.real()));
}

// Physics: a thin wire at low frequency has its d.c. resistance and the internal inductance
// mu0 / 8 pi; a thick one the surface resistance Rs = sqrt(omega mu0 / 2 sigma) over 2 pi a.
TEST(WireImpedance, DirectCurrentAndSkinEffectLimits) {
    const double mu0 = 4e-7 * pi;
    const double sigma = 5.8e7;
    const double lambda = 1000.0;  // metres
    const double omega = 2 * pi * 3e8 / lambda;

    const double thin = 1e-5;  // metres; x is about 0.12
    // wireImpedance takes conductivity times wavelength and the radius in wavelengths, and gives
    // ohms per wavelength, hence the factor lambda in the expected values.
    const std::complex<double> low = wireImpedance(sigma * lambda, thin / lambda);
    const double dcPerWavelength = lambda / (sigma * pi * thin * thin);
    EXPECT_NEAR(low.real(), dcPerWavelength, 1e-5 * dcPerWavelength);
    const double internalReactance = lambda * omega * mu0 / (8 * pi);
    // The reactance is about 94 ohms beside some 54900 ohms of resistance, so 1e-3 of it is still
    // a tighter bound in ohms than the one on the resistance.
    EXPECT_NEAR(low.imag(), internalReactance, 1e-3 * internalReactance);

    const double rs = std::sqrt(omega * mu0 / (2 * sigma));
    for (double thick : {0.02, 1.0}) {  // x about 230 and 11000
        const std::complex<double> high = wireImpedance(sigma * lambda, thick / lambda);
        // Both radii lie beyond x = 110, where resistance and reactance are equal, so one figure
        // serves for both parts.
        const double skin = lambda * rs / (2 * pi * thick);
        EXPECT_NEAR(high.real(), skin, 1e-5 * skin) << thick;
        EXPECT_NEAR(high.imag(), skin, 1e-5 * skin) << thick;
    }
}

// ---------------------------------------------------------------------------------------------
// applyLoads on a small table of segments: tags 1 1 1 2 2 3, lengths 0.1 wavelength.

struct LoadFixture : test::StageBench {
    // The segment arrays are filled from index 1, while the local tag list starts at 0. Tag 1 is
    // segments 1 to 3, tag 2 is 4 and 5, tag 3 is 6.
    LoadFixture() {
        SegmentTable& s = segments;
        const int tags[] = {1, 1, 1, 2, 2, 3};
        s.segmentCount = 6;
        for (int i = 1; i <= 6; ++i) {
            s.ITAG[i] = tags[i - 1];
            s.length[i] = 0.1;
            s.radius[i] = 1e-3;
            // Differs from radius on purpose of the conductivity test, which can then tell which
            // of the two was used.
            s.cardRadius[i] = 2e-4;
        }
        geometry.wavelength = unitOmegaWavelength;
    }
    // An unknown type code stops in loadTypeOf before anything is appended. Card numbers in the
    // messages follow the order of these calls, from 1.
    LoadEntry& add(int type, int tag, int first, int last, double f1, double f2 = 0, double f3 = 0) {
        LoadEntry e;
        e.type = loadTypeOf(type);
        e.ITAG = tag;
        e.firstLoadSegment = first;
        e.lastLoadSegment = last;
        e.loadValues[0] = f1;
        e.loadValues[1] = f2;
        e.loadValues[2] = f3;
        control.loads.push_back(e);
        return control.loads.back();
    }
    Complex z(int i) const { return loads.segmentLoadImpedance[i]; }
    void apply() { loads = applyLoads(control.loads, segments, geometry.wavelength, screen); }
    // Gives the lines of the stop, or an empty list if none came. On a stop the assignment does
    // not happen, so loads keeps its former contents.
    std::vector<std::string> stopLines() {
        try {
            loads = applyLoads(control.loads, segments, geometry.wavelength, screen);
        } catch (const FatalStop& stop) {
            return stop.lines;
        }
        return {};
    }
};

TEST(ApplyLoads, ImpedanceOfEachTypeOnSegmentOne) {
    // The per metre cases scale with l because the segment is 0.1 l metres long. A capacitance of
    // 1e-9 / l per metre makes 1e-10 F on it, or -10 ohms, which over the length 0.1 is the -100
    // expected.
    const double l = unitOmegaWavelength;
    struct Case {
        const char* what;
        int type;
        double f1, f2, f3;
        Complex expected;  // ohms per wavelength, segment length 0.1
    };
    // In the first case omega L is 50 ohms and 1/(omega C) is 100, so 10 - j50 ohms over 0.1 gives
    // 100 - j500. In the fourth, -j0.01 + j0.02 siemens make -j100 ohms, hence -j1000. A zero
    // component means that branch is absent, not shorted.
    const Case cases[] = {
        {"series R L C", 0, 10, 50e-9, 1e-11, {100, -500}},
        {"series R L, no capacitor", 0, 10, 50e-9, 0, {100, 500}},
        {"parallel R L C at resonance", 1, 100, 1e-7, 1e-11, {1000, 0}},
        {"parallel L C, no resistor branch", 1, 0, 1e-7, 2e-11, {0, -1000}},
        {"series per metre", 2, 2, 1e-8, 1e-9 / l, {2 * l, 10 * l - 100}},
        {"series per metre, no capacitor", 2, 2, 1e-8, 0, {2 * l, 10 * l}},
        {"parallel per metre at resonance", 3, 100 / l, 1e-7 / l, 1e-9 / l, {100, 0}},
        {"fixed impedance", 4, 50, 25, 0, {500, 250}},
    };
    for (const auto& c : cases) {
        // A new fixture per case, since a card left from the case before would load segment 1
        // twice and stop the run.
        LoadFixture f;
        f.add(c.type, 1, 1, 1, c.f1, c.f2, c.f3);
        f.apply();
        EXPECT_LT(std::abs(f.z(1) - c.expected), 1e-6 * std::abs(c.expected)) << c.what << ": " << f.z(1);
        // Segment 2 has the same tag, so this shows that the card's range was kept to.
        EXPECT_EQ(f.z(2), Complex(0, 0)) << c.what;
    }
}

TEST(ApplyLoads, ConductivityUsesWireRadiusOfTheCardAndTheWavelength) {
    LoadFixture f;
    f.add(5, 3, 0, 0, 5.8e7);
    f.apply();
    // Exact equality holds because the wire impedance is already per wavelength and is not divided
    // by the segment length.
    EXPECT_EQ(f.z(6), wireImpedance(5.8e7 * unitOmegaWavelength, 2e-4));
    EXPECT_EQ(f.z(5), Complex(0, 0));
}

TEST(ApplyLoads, SegmentsReachedByACard) {
    struct Case {
        int tag, first, last;
        std::vector<int> loaded;
    };
    // With both range numbers zero a card reaches the whole tag, or everything for tag 0.
    // Otherwise they count within the tag: the second segment of tag 2 is segment 5.
    const Case cases[] = {
        {0, 0, 0, {1, 2, 3, 4, 5, 6}},  // the whole structure
        {0, 2, 4, {2, 3, 4}},           // absolute numbers
        {2, 0, 0, {4, 5}},              // every segment of the tag
        {1, 2, 3, {2, 3}},              // the second and third of tag 1
        {2, 2, 2, {5}},
    };
    for (const auto& c : cases) {
        LoadFixture f;
        f.add(4, c.tag, c.first, c.last, 1.0);
        f.apply();
        std::vector<int> loaded;
        for (int i = 1; i <= 6; ++i)
            if (f.z(i) != Complex(0, 0)) loaded.push_back(i);
        EXPECT_EQ(loaded, c.loaded) << "tag " << c.tag << " " << c.first << ".." << c.last;
        EXPECT_TRUE(f.screen.lines.empty());
    }
}

// A negative resistance gives power: said once per card that has it, however many segments it loads
// (efficiencies of -58 % or 313 % once came with nothing said). Reactive loads of either sign are
// passive.
TEST(ApplyLoads, NegativeResistanceIsSaidOncePerCard) {
    LoadFixture f;
    f.add(4, 1, 0, 0, -5.0);       // three segments
    f.add(0, 2, 0, 0, 1.0, -1.0);  // a negative inductance: passive
    // A parallel -50 ohms beside 1000 ohms of reactance is -0.02 - j0.001 siemens, whose impedance
    // still has a real part of about -49.9 ohms, so this card is reported.
    f.add(1, 3, 0, 0, -50.0, 1e-6);
    f.apply();
    EXPECT_EQ(f.screen.lines, (std::vector<std::string>{
                                  " LOADING DATA CARD NO.= 1 IS NOT PASSIVE: ITS RESISTANCE IS NEGATIVE",
                                  " LOADING DATA CARD NO.= 3 IS NOT PASSIVE: ITS RESISTANCE IS NEGATIVE"}));
}

TEST(ApplyLoads, RefusedCards) {
    struct Card {
        int type, tag, first, last;
        double f1, f2, f3;
    };
    struct Case {
        std::vector<Card> cards;
        std::vector<std::string> expected;
    };
    const std::string loadedTwice = " SOME SEGMENTS HAVE BEEN LOADED TWICE";
    // Card numbers count from 1 over the whole list, so the fault in a second card says 2. A range
    // of 0 to 2 is refused, as zero means "all" just when both numbers are zero. In the last case
    // absolute 3 to 4 and the first of tag 2 overlap on segment 4.
    const Case cases[] = {
        {{{4, 9, 0, 0, 1, 0, 0}}, {"", " LOADING DATA CARD ERROR, NO SEGMENT HAS AN ITAG =    9"}},
        {{{4, 0, 5, 7, 1, 0, 0}},
         {"", " LOADING DATA CARD ERROR, SEGMENTS    5 TO    7 NOT IN 1 TO    6 ON CARD NO.=    1"}},
        // Positions past a tag's segments, refused as on the EX card (once loaded what there was and
        // dropped the rest in silence).
        {{{4, 1, 5, 6, 1, 0, 0}},
         {"",
          " LOADING DATA CARD ERROR, SEGMENTS    5 TO    6 NOT IN 1 TO    3 OF ITAG    1 ON CARD NO.=    1"}},
        {{{4, 1, 2, 4, 1, 0, 0}},
         {"",
          " LOADING DATA CARD ERROR, SEGMENTS    2 TO    4 NOT IN 1 TO    3 OF ITAG    1 ON CARD NO.=    1"}},
        {{{4, 2, -1, 1, 1, 0, 0}},
         {"",
          " LOADING DATA CARD ERROR, SEGMENTS   -1 TO    1 NOT IN 1 TO    2 OF ITAG    2 ON CARD NO.=    1"}},
        {{{4, 1, 1, 1, 1, 0, 0}, {4, 0, 0, 2, 1, 0, 0}},
         {"", " LOADING DATA CARD ERROR, SEGMENTS    0 TO    2 NOT IN 1 TO    6 ON CARD NO.=    2"}},
        {{{1, 1, 1, 1, 0, 0, 0}},
         {"", " LOADING DATA CARD ERROR, PARALLEL LOAD WITH ZERO ADMITTANCE ON CARD NO.=    1"}},
        {{{5, 1, 1, 1, -5.8e7, 0, 0}},
         {"", " LOADING DATA CARD ERROR, NEGATIVE CONDUCTIVITY ON CARD NO.=    1"}},
        {{{3, 1, 1, 1, 0, 0, 0}},
         {"", " LOADING DATA CARD ERROR, PARALLEL LOAD WITH ZERO ADMITTANCE ON CARD NO.=    1"}},
        {{{5, 1, 0, 0, 0, 0, 0}}, {"", " LOADING DATA CARD ERROR, ZERO CONDUCTIVITY ON CARD NO.=    1"}},
        {{{4, 1, 1, 1, 1, 0, 0}, {0, 1, 1, 1, 5, 0, 0}}, {loadedTwice, " See file GEOMETRY.WAM"}},
        {{{4, 0, 3, 4, 1, 0, 0}, {4, 2, 1, 1, 1, 0, 0}}, {loadedTwice, " See file GEOMETRY.WAM"}},
    };
    for (const auto& c : cases) {
        LoadFixture f;
        for (const auto& card : c.cards)
            f.add(card.type, card.tag, card.first, card.last, card.f1, card.f2, card.f3);
        EXPECT_EQ(f.stopLines(), c.expected) << c.expected.back();
    }
}

TEST(ApplyLoads, TwiceLoadedIsReportedAfterAllCardsAreApplied) {
    LoadFixture f;
    f.add(4, 1, 1, 1, 1.0);
    f.add(4, 1, 1, 1, 2.0);
    f.add(4, 3, 0, 0, 7.0);
    EXPECT_EQ(f.stopLines(),
              (std::vector<std::string>{" SOME SEGMENTS HAVE BEEN LOADED TWICE", " See file GEOMETRY.WAM"}));
    // A fault of a later card is found first: every card is applied before the double load is told.
    f.add(4, 9, 0, 0, 1.0);
    EXPECT_EQ(f.stopLines(),
              (std::vector<std::string>{"", " LOADING DATA CARD ERROR, NO SEGMENT HAS AN ITAG =    9"}));
}

TEST(LoadTypeOf, TheSixCodesAreTheTypesAndAnyOtherIsRefusedByItsNumber) {
    const LoadType types[] = {LoadType::seriesOnSegment, LoadType::parallelOnSegment,
                              LoadType::seriesPerMetre,  LoadType::parallelPerMetre,
                              LoadType::impedance,       LoadType::conductivity};
    for (int code = 0; code < 6; ++code) EXPECT_EQ(loadTypeOf(code), types[code]) << code;
    // The number is printed in a field three wide, and one that does not fit becomes asterisks.
    const std::pair<int, const char*> refused[] = {{-1, " -1"}, {6, "  6"}, {7, "  7"}, {100000, "***"}};
    // The capture is written code = code because a structured binding cannot be captured by its
    // plain name before C++20.
    for (const auto& [code, shown] : refused)
        EXPECT_EQ(test::stopLinesOrNone([code = code] { loadTypeOf(code); }),
                  (std::vector<std::string>{
                      "", " IMPROPER LOAD TYPE CHOOSEN, REQUESTED TYPE IS " + std::string(shown)}))
            << code;
}

TEST(ApplyLoads, AZeroLoadLeavesTheSegmentFreeForAnother) {
    LoadFixture f;
    // A zero impedance does not count as loading, so the second card neither stops the run nor
    // adds to anything: (50 + j5) / 0.1 = 500 + j50.
    f.add(4, 1, 1, 1, 0.0, 0.0);
    f.add(4, 1, 1, 1, 50.0, 5.0);
    f.apply();
    EXPECT_EQ(f.z(1), Complex(500, 50));
}

TEST(ApplyLoads, SingleResistorSegment) {
    struct Case {
        std::vector<std::vector<int>> cards;  // type, tag, first, last
        // The segment number when type 0 cards reach exactly one segment, -1 when they reach more,
        // 0 when there is no such card. A type 4 load of pure resistance does not count.
        int expected;
        std::vector<std::string> screen;
    };
    const Case cases[] = {
        {{{0, 2, 2, 2}}, 5, {" SINGLE LOAD RESISTOR FOUND WITH LDTYP=0 AT ITAG= 2"}},
        {{{0, 2, 2, 2}, {4, 1, 0, 0}}, 5, {" SINGLE LOAD RESISTOR FOUND WITH LDTYP=0 AT ITAG= 2"}},
        {{{0, 1, 1, 1}, {0, 3, 0, 0}}, -1, {}},  // two cards, two segments
        {{{0, 2, 0, 0}}, -1, {}},                // one card reaching two segments
        {{{4, 2, 0, 0}}, 0, {}},
    };
    for (const auto& c : cases) {
        LoadFixture f;
        // A stale value must be overwritten even when the new answer is 0.
        f.loads.singleResistorSegment = 3;  // left over from an earlier pass
        for (const auto& card : c.cards) f.add(card[0], card[1], card[2], card[3], 10.0);
        f.apply();
        EXPECT_EQ(f.loads.singleResistorSegment, c.expected);
        EXPECT_EQ(f.screen.lines, c.screen);
    }
}

TEST(ApplyLoads, EveryPassStartsFromZero) {
    LoadFixture f;
    f.add(4, 1, 1, 1, 1.0);
    f.apply();
    f.apply();
    // Had the first pass been kept, this would be 20 or a stop for a double load.
    EXPECT_EQ(f.z(1), Complex(10.0, 0));
}

}  // namespace
}  // namespace wirax
