// Currents, source impedances, network and transmission-line solution, powers.
#include "solution/networks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kernel/wire_fixture.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

// Multiplies solution entries to give amperes, and turns line lengths in wavelengths into the
// metres that a network card holds.
constexpr double wavelength = 21.2;  // metres; everything below is in wavelengths

struct Fixture : test::StageBench {
    Fixture() { geometry.wavelength = wavelength; }
    test::StageBench& c() { return *this; }
};

// A thin centre-fed dipole along z at x: 11 segments, radius 0.001, fed on its segment 6.
int addDipole(SegmentTable& t, double length, double x = 0.0) {
    // addWire gives the number of the wire's first segment, so adding 5 reaches the middle one of
    // 11. The first dipole is segments 1 to 11 fed at 6, a second one 12 to 22 fed at 17.
    return test::addWire(t, 1, {x, 0, -length / 2}, {x, 0, length / 2}, 11, 0.001) + 5;
}

// Segments, sources and networks must be in place before this call. The matrix is filled and
// factored first, as the excitation is solved with its factors; currents, impedances and powers
// are read from the bench afterwards.
void solve(test::StageBench& ctx) {
    test::fillAndFactor(ctx, ctx.segments.segmentCount);
    test::exciteAndSolve(ctx);
}

// The four shunt parameters keep their defaults here; a test that wants shunts sets them on the
// returned entry.
NetworkEntry line(int port1, int port2, double z0, double lengthMetres,
                  NetworkKind type = NetworkKind::straightLine) {
    NetworkEntry n;
    n.networkType = type;
    n.port1Segment = port1;
    n.port2Segment = port2;
    n.networkParameters[0] = z0;
    n.networkParameters[1] = lengthMetres;
    return n;
}

// The network is reciprocal, so y12 stands for both transfer admittances. The six parameters are
// the real and imaginary parts of y11, y12 and y22 in that order.
NetworkEntry twoPort(int port1, int port2, Complex y11, Complex y12, Complex y22) {
    NetworkEntry n;
    n.networkType = NetworkKind::twoPort;
    n.port1Segment = port1;
    n.port2Segment = port2;
    const double p[6] = {y11.real(), y11.imag(), y12.real(), y12.imag(), y22.real(), y22.imag()};
    for (int i = 0; i < 6; ++i) n.networkParameters[i] = p[i];
    return n;
}

// The index follows the order of control.sources, and the value is there only after solve.
Complex inputImpedance(test::StageBench& ctx, int source = 0) {
    return ctx.networks.sourceImpedance[source];
}

TEST(Currents, HalfWaveDipoleIsSymmetricNearSinusoidalWithItsKnownImpedance) {
    Fixture f;
    const int feed = addDipole(f.c().segments, 0.5);
    f.c().control.sources.push_back(test::source(feed));
    solve(f.c());
    const Complex z = inputImpedance(f.c());
    EXPECT_GT(z.real(), 82.0);
    EXPECT_LT(z.real(), 87.0);
    EXPECT_GT(z.imag(), 45.0);
    EXPECT_LT(z.imag(), 51.0);

    const std::vector<Complex>& x = f.c().solver.solutionVector;
    const SegmentCurrentTable& cur = f.c().currents;
    for (int i = 1; i <= 11; ++i) {
        // Segment i mirrors 12 - i about the feed: 1 with 11, and 6 with itself.
        EXPECT_NEAR(std::abs(x[i] - x[12 - i]), 0.0, 1e-9 * std::abs(x[6])) << "segment " << i;
        const double zc = f.c().segments.centreZ[i];
        // For half a wavelength cos(2 pi z) is 1 at the feed and 0 at the ends z = +-0.25. The
        // current is merely close to this, so the tolerance is wide and absolute.
        EXPECT_NEAR(std::abs(x[i]) / std::abs(x[6]), std::cos(twoPi * zc), 0.08) << "segment " << i;
        // Each centre current is the expansion of its own segment at s = 0.
        EXPECT_EQ(x[i], cur.constantTerm[i] + cur.cosineTerm[i]);
    }
    // The current nearly vanishes at the free ends (s = +-length/2 on the end segments).
    const double h = pi * f.c().segments.length[1];
    // The expansion is A + B sin(2 pi s) + C cos(2 pi s). At half a segment 2 pi s is h, about
    // 0.143 here, and at the bottom end s is negative, so the sine term changes sign.
    const Complex atBottom =
        cur.constantTerm[1] - cur.sineTerm[1] * std::sin(h) + cur.cosineTerm[1] * std::cos(h);
    const Complex atTop =
        cur.constantTerm[11] + cur.sineTerm[11] * std::sin(h) + cur.cosineTerm[11] * std::cos(h);
    EXPECT_LT(std::abs(atBottom), 0.01 * std::abs(x[6]));
    EXPECT_LT(std::abs(atTop), 0.01 * std::abs(x[6]));
    // Input current in amperes for 1 V: the impedance is V over lambda times the centre entry.
    EXPECT_NEAR(std::abs(z - 1.0 / (wavelength * x[feed])), 0.0, 1e-9 * std::abs(z));
    // The power is half the real part of V times conj(I), which for 1 V is half the conductance.
    EXPECT_NEAR(f.c().summary.inputPower, 0.5 * (1.0 / z).real(), 1e-12);
    EXPECT_EQ(f.c().summary.networkLoss, 0.0);
}

TEST(Currents, DipoleReactanceCrossesZeroNearResonantLength) {
    double previousLength = 0, previousReactance = 0, crossing = 0;
    // The bound lies a little above 0.490 so that rounding in the repeated additions does not drop
    // the last length.
    for (double length = 0.460; length <= 0.4901; length += 0.005) {
        Fixture f;
        f.c().control.sources.push_back(test::source(addDipole(f.c().segments, length)));
        solve(f.c());
        const double x = inputImpedance(f.c()).imag();
        // Interpolates linearly where the reactance turns from negative to positive. With -4 ohms
        // at 0.470 and +1 at 0.475 it would give 0.470 + 0.005 * 4/5 = 0.474. The first pass has
        // no predecessor and is skipped; if no crossing is found the result stays 0 and the test
        // fails.
        if (previousLength > 0 && previousReactance < 0 && x >= 0)
            crossing =
                previousLength + (length - previousLength) * (-previousReactance) / (x - previousReactance);
        previousLength = length;
        previousReactance = x;
    }
    EXPECT_NEAR(crossing, 0.474, 0.004);
}

TEST(Networks, TransmissionLineAdmittances) {
    struct Case {
        int type;
        double z0, lengthWavelengths;
        Complex y11, y12, y22;  // expected, before the shunt admittances
    };
    const double r2 = std::sqrt(2.0);
    // The end terms are -j cot(beta l) / z0 and the transfer term j / (z0 sin(beta l)), with the
    // sign of the transfer term reversed for type 3. At an eighth of a wavelength the angle is 45
    // degrees, so cot is 1 and 1/sin is sqrt(2); at 0.375 it is 135 degrees and cot is -1.
    const Case cases[] = {
        {2, 50.0, 0.25, Complex(0, 0), Complex(0, 1.0 / 50), Complex(0, 0)},
        {3, 50.0, 0.25, Complex(0, 0), Complex(0, -1.0 / 50), Complex(0, 0)},
        {2, 75.0, 0.125, Complex(0, -1.0 / 75), Complex(0, r2 / 75), Complex(0, -1.0 / 75)},
        {3, 75.0, 0.375, Complex(0, 1.0 / 75), Complex(0, -r2 / 75), Complex(0, 1.0 / 75)},
    };
    // All four parts differ, so swapped ends or swapped real and imaginary parts would show.
    const Complex shunt1(0.01, 0.02), shunt2(0.03, -0.04);
    for (const Case& c : cases) {
        NetworkEntry n = line(1, 2, c.z0, c.lengthWavelengths * wavelength, static_cast<NetworkKind>(c.type));
        // Parameters 2 and 3 are the shunt across port 1, 4 and 5 the one across port 2. They add
        // to y11 and y22 and leave y12 alone.
        n.networkParameters[2] = shunt1.real();
        n.networkParameters[3] = shunt1.imag();
        n.networkParameters[4] = shunt2.real();
        n.networkParameters[5] = shunt2.imag();
        const NetworkAdmittances y = networkAdmittances(n, wavelength, 1);
        EXPECT_NEAR(std::abs(y.y11 - (c.y11 + shunt1)), 0.0, 1e-12) << c.type << " " << c.lengthWavelengths;
        EXPECT_NEAR(std::abs(y.y12 - c.y12), 0.0, 1e-12) << c.type << " " << c.lengthWavelengths;
        EXPECT_NEAR(std::abs(y.y22 - (c.y22 + shunt2)), 0.0, 1e-12) << c.type << " " << c.lengthWavelengths;
    }
}

TEST(Networks, DegenerateLinesStop) {
    struct Case {
        double z0, lengthMetres;
        int type;
        std::string line;
    };
    // Both cases would divide by zero in the admittances: z0 in the first, sin(beta l) in the
    // second.
    const Case cases[] = {
        {0.0, 3.0, 3, " NETWORK ERROR - TRANSMISSION LINE WITH ZERO IMPEDANCE, NETWORK CARD  2"},
        {50.0, 0.0, 2, " NETWORK ERROR - TRANSMISSION LINE WITH SIN(BETA*L)=0, NETWORK CARD  2"},
    };
    for (const Case& c : cases) {
        const NetworkEntry n = line(1, 2, c.z0, c.lengthMetres, static_cast<NetworkKind>(c.type));
        // The last argument is the card number, which appears in the message.
        EXPECT_EQ(test::stopLines([&] { networkAdmittances(n, wavelength, 2); }),
                  std::vector<std::string>{c.line});
    }
}

// A dipole fed through a lossless line from a source on a short isolated stub five wavelengths away.
struct FedDipole {
    // zIn is what the source sees, zLoad the impedance at the dipole's port, and stubCurrent the
    // stub's own current in amperes.
    Complex zIn, zLoad, stubCurrent;
    double inputPower = 0, networkLoss = 0, dipolePower = 0;
    std::vector<ConnectionPoint> points;
};

FedDipole feedThroughLine(double z0, double lineWavelengths, int type) {
    test::ScratchDirectory scratch;
    Fixture f;
    test::StageBench& ctx = f.c();
    const int feed = addDipole(ctx.segments, 0.5);
    // The stub is a single segment, so the source and the line both sit on it. It follows the
    // dipole's 11 segments and becomes number 12.
    const int stub = test::addWire(ctx.segments, 7, {5.0, 0, -0.01}, {5.0, 0, 0.01}, 1, 0.001);
    ctx.control.sources.push_back(test::source(stub));
    ctx.control.networks.push_back(
        line(stub, feed, z0, lineWavelengths * wavelength, static_cast<NetworkKind>(type)));
    solve(ctx);

    FedDipole r;
    r.zIn = inputImpedance(ctx);
    // Read after solve, which builds the connection points that this looks up.
    r.zLoad = portImpedance(ctx.networks, feed);
    r.stubCurrent = wavelength * ctx.solver.solutionVector[stub];
    const Complex dipoleCurrent = wavelength * ctx.solver.solutionVector[feed];
    // Half of |I|^2 R, worked out from the solved current so that it is independent of the power
    // that the solver reports.
    r.dipolePower = 0.5 * std::norm(dipoleCurrent) * r.zLoad.real();
    r.inputPower = ctx.summary.inputPower;
    r.networkLoss = ctx.summary.networkLoss;
    r.points = ctx.networks.connectionPoints;
    return r;
}

TEST(Networks, LineTransformsTheDipoleImpedanceAndThePowerBalances) {
    Fixture alone;
    alone.c().control.sources.push_back(test::source(addDipole(alone.c().segments, 0.5)));
    solve(alone.c());
    const Complex zDipole = inputImpedance(alone.c());

    const double z0 = 50.0;
    for (double lineWavelengths : {0.1, 0.3}) {
        for (int type : {2, 3}) {
            const FedDipole r = feedThroughLine(z0, lineWavelengths, type);
            const std::string name = std::to_string(lineWavelengths) + " type " + std::to_string(type);
            const Complex j(0, 1);
            const double t = std::tan(twoPi * lineWavelengths);
            // The usual formula for a lossless line ended in zl. It serves both types: a crossed
            // line reverses voltage and current together at the far end, so their ratio is
            // unchanged.
            auto transformed = [&](Complex zl) { return z0 * (zl + j * z0 * t) / (z0 + j * zl * t); };
            // The source sees the line in parallel with the stub's own small admittance.
            const Complex zLine = 1.0 / (1.0 / r.zIn - r.stubCurrent);
            // Tight, since both impedances come from one solution. The next two checks use the
            // dipole solved alone, so they allow for the stub's field on it and are looser.
            EXPECT_LT(std::abs(zLine - transformed(r.zLoad)), 1e-8 * std::abs(zLine)) << name;
            EXPECT_LT(std::abs(r.zLoad - zDipole), 1e-3 * std::abs(zDipole)) << name;
            EXPECT_LT(std::abs(zLine - transformed(zDipole)), 1e-3 * std::abs(zLine)) << name;
            const double stubAdmittance = std::abs(r.stubCurrent);
            // The source drives the stub in parallel with the line, so the admittances may differ
            // by the stub's own, with 1 % to spare for the coupling.
            EXPECT_LT(std::abs(1.0 / r.zIn - 1.0 / transformed(zDipole)), 1.01 * stubAdmittance) << name;
            EXPECT_LT(stubAdmittance, 0.02 * std::abs(1.0 / r.zIn)) << name;

            // With V = 1 the real part of V conj(I) is just the real part of the current.
            const double stubPower = 0.5 * std::real(r.stubCurrent);  // 1 V source
            EXPECT_NEAR(r.inputPower, stubPower + r.dipolePower + r.networkLoss, 1e-9 * r.inputPower) << name;
            EXPECT_NEAR(r.networkLoss, 0.0, 1e-9 * r.inputPower) << name;  // lossless line: 100 %
            EXPECT_GT(r.inputPower, 0.0) << name;

            // Connection points: the dipole's port first, then the source's, with V, I, Z, Y, P.
            ASSERT_EQ(r.points.size(), 2u) << name;
            const ConnectionPoint& port = r.points[0];
            EXPECT_EQ(port.tag, 1);
            EXPECT_EQ(port.segment, 6);
            EXPECT_EQ(r.points[1].tag, 7);
            EXPECT_EQ(r.points[1].segment, 12);
            // Exact, as both are the same stored result and not two calculations.
            EXPECT_EQ(port.impedance, r.zLoad) << name;
            EXPECT_NEAR(port.power, r.dipolePower, 1e-9 * r.dipolePower) << name;
            EXPECT_LT(std::abs(port.voltage / port.current - r.zLoad), 1e-12 * std::abs(r.zLoad)) << name;
            EXPECT_LT(std::abs(port.admittance * r.zLoad - 1.0), 1e-12) << name;
            EXPECT_EQ(r.points[1].voltage, Complex(1.0, 0.0)) << name;
        }
    }
}

TEST(Networks, NetworkBetweenTwoSourcesChangesNoCurrentAndTakesItsPower) {
    const Complex v1(1.0, 0.0), v2(0.5, 0.3);
    const Complex y11(0.01, 0.002), y12(-0.003, 0.001), y22(0.02, -0.005);
    auto run = [&](bool withNetwork, Fixture& f) {
        const int a = addDipole(f.c().segments, 0.48);
        const int b = addDipole(f.c().segments, 0.48, 0.2);
        f.c().control.sources = {test::source(a, v1), test::source(b, v2)};
        // Both ports carry applied fields that fix their voltages, so the network cannot alter
        // what drives the wires. The segment currents must therefore agree exactly with the run
        // without it.
        if (withNetwork) f.c().control.networks.push_back(twoPort(a, b, y11, y12, y22));
        solve(f.c());
    };
    Fixture plain, networked;
    run(false, plain);
    run(true, networked);
    for (int i = 1; i <= 22; ++i)
        EXPECT_EQ(networked.c().solver.solutionVector[i], plain.c().solver.solutionVector[i])
            << "segment " << i;
    // The port currents follow from the fixed voltages alone, which gives the network's power
    // without the solver.
    const Complex i1 = y11 * v1 + y12 * v2, i2 = y12 * v1 + y22 * v2;
    const double networkPower = 0.5 * (v1 * std::conj(i1) + v2 * std::conj(i2)).real();
    EXPECT_NEAR(networked.c().summary.networkLoss, networkPower, 1e-12);
    // The sources supply the network on top of the wires, so taking its share away leaves the
    // input power of the plain run.
    EXPECT_NEAR(networked.c().summary.inputPower - networked.c().summary.networkLoss,
                plain.c().summary.inputPower, 1e-12);
    const Complex seg1 = wavelength * plain.c().solver.solutionVector[6];
    // The first source feeds its segment and the network port together, so its impedance is the
    // voltage over the sum of both currents.
    EXPECT_LT(std::abs(inputImpedance(networked.c(), 0) - v1 / (seg1 + i1)),
              1e-9 * std::abs(v1 / (seg1 + i1)));
}

TEST(Networks, SourcesOfBothKindsInAnyDeckOrder) {
    // An applied field on one dipole, a slope source on another that is also a network port: only the
    // applied field holds a port's voltage; the impedances follow the table's order and nothing else
    // changes with it.
    const Complex y11(0.004, 0.01), y12(0.002, -0.006), y22(0.001, 0.02);
    auto run = [&](bool slopeFirst, Fixture& f) {
        const int a = addDipole(f.c().segments, 0.5);
        const int b = addDipole(f.c().segments, 0.5, 0.3);
        const SourceEntry applied = test::source(a), slope = test::slopeSource(b, Complex(0.5, 0.2));
        f.c().control.sources = slopeFirst ? SourceTable{slope, applied} : SourceTable{applied, slope};
        // Port 1 is the dipole with the slope source in both runs; just the order of the source
        // table changes.
        f.c().control.networks.push_back(twoPort(b, a, y11, y12, y22));
        solve(f.c());
    };
    Fixture appliedFirst, slopeFirst;
    run(false, appliedFirst);
    run(true, slopeFirst);
    const NetworkSolution& one = appliedFirst.c().networks;
    const NetworkSolution& two = slopeFirst.c().networks;
    ASSERT_EQ(one.sourceImpedance.size(), 2u);
    ASSERT_EQ(two.sourceImpedance.size(), 2u);
    // Compared crosswise, since swapping the sources in the table swaps their impedances.
    EXPECT_EQ(two.sourceImpedance[0], one.sourceImpedance[1]);
    EXPECT_EQ(two.sourceImpedance[1], one.sourceImpedance[0]);
    // Guards the two checks above: were the impedances alike, a result in the wrong order would
    // pass as well.
    EXPECT_GT(std::abs(one.sourceImpedance[0] - one.sourceImpedance[1]), 1.0);
    EXPECT_EQ(two.inputPower, one.inputPower);
    ASSERT_EQ(one.connectionPoints.size(), 2u);
    EXPECT_EQ(one.connectionPoints[0].segment, 17);  // network-only, though a slope source is on it
    // The slope source does not fix this port's voltage, which comes out of the network solution
    // instead.
    EXPECT_NE(one.connectionPoints[0].voltage, Complex(0.5, 0.2));
    EXPECT_EQ(one.connectionPoints[1].segment, 6);
    EXPECT_EQ(one.connectionPoints[1].voltage, Complex(1.0, 0.0));
}

TEST(Networks, CardsSharingPortsAddUp) {
    const Complex y11(0.004, 0.01), y12(0.002, -0.006), y22(0.001, 0.02);
    // Splits one network into equal parts on the same two ports. Admittances in parallel add, so
    // the total is the same for one card or two.
    auto run = [&](int cards, Fixture& f) {
        const int a = addDipole(f.c().segments, 0.5);
        const int b = addDipole(f.c().segments, 0.5, 0.3);
        f.c().control.sources = {test::source(a)};
        for (int n = 0; n < cards; ++n)
            f.c().control.networks.push_back(
                twoPort(a, b, y11 / double(cards), y12 / double(cards), y22 / double(cards)));
        solve(f.c());
    };
    Fixture one, two;
    run(1, one);
    run(2, two);
    // Close but not exact, because the shares are summed and the port equations solved with
    // rounding.
    for (int i = 1; i <= 22; ++i)
        EXPECT_LT(std::abs(two.c().solver.solutionVector[i] - one.c().solver.solutionVector[i]),
                  1e-10 * std::abs(one.c().solver.solutionVector[6]))
            << "segment " << i;
    EXPECT_NEAR(two.c().summary.networkLoss, one.c().summary.networkLoss, 1e-12);
    EXPECT_NEAR(two.c().summary.inputPower, one.c().summary.inputPower, 1e-12);
}

TEST(Networks, TenPortsFitEleventhStops) {
    // Two new ports per card: five cards fill the ten places, and the sixth brings segments 11 and
    // 12.
    for (int cards : {5, 6}) {
        Fixture f;
        test::addWire(f.c().segments, 1, {0, 0, -0.5}, {0, 0, 0.5}, 13, 0.001);
        // Segment 13 is never a port, so the source takes no part in the count and all the port
        // voltages have to be solved for.
        f.c().control.sources = {test::source(13)};
        for (int n = 0; n < cards; ++n)
            f.c().control.networks.push_back(
                twoPort(2 * n + 1, 2 * n + 2, {0.001, 0.01}, {0, 0.002}, {0.002, 0.01}));
        if (cards == 5) {
            solve(f.c());
            EXPECT_GT(f.c().summary.inputPower, 0.0);
        } else {
            // The limit is met inside solve, so the stop is caught around the whole of it.
            EXPECT_EQ(test::stopLines([&] { solve(f.c()); }),
                      std::vector<std::string>{" ERROR - - NETWORK ARRAY DIMENSIONS TOO SMALL"});
        }
    }
}

TEST(Networks, ZeroPortCurrentOrVoltageStops) {
    struct Case {
        bool drivenElsewhere;
        std::string line;
    };
    // Without a source nothing flows, so the impedance at the port would divide by zero current.
    // With the source on segment 6 the wire carries current, but the zero volt source holds
    // segment 3 at zero and its admittance would divide by zero voltage.
    const Case cases[] = {
        {false, " NETWORK ERROR - ZERO CURRENT AT CONNECTION POINT, SEGMENT    3"},
        {true, " NETWORK ERROR - ZERO VOLTAGE AT CONNECTION POINT, SEGMENT    3"},
    };
    for (const Case& c : cases) {
        Fixture f;
        addDipole(f.c().segments, 0.5);
        if (c.drivenElsewhere) f.c().control.sources = {test::source(3, 0.0), test::source(6)};
        // The network's admittances are all zero, so it adds no current of its own that could hide
        // either condition.
        f.c().control.networks.push_back(twoPort(3, 9, 0.0, 0.0, 0.0));
        EXPECT_EQ(test::stopLines([&] { solve(f.c()); }), std::vector<std::string>{c.line})
            << c.drivenElsewhere;
    }
}

}  // namespace
}  // namespace wirax
