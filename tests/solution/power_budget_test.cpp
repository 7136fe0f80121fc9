// The power budget: structure and resistor losses, radiated power and efficiency.
#include "solution/power_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace wirax {
namespace {

// Three segments of 0.1 wavelength at a 2 m wavelength; segment 1 carries 0.5 A through 100 ohms per
// wavelength: 0.5 * 0.5^2 * 100 * 0.1 = 1.25 W. 10 W go in, 0.75 W into the networks.
struct Budget {
    SegmentTable segments;
    LoadResults loads;
    std::vector<Complex> currents = std::vector<Complex>(4);
    explicit Budget(int resistorSegment) {
        segments.segmentCount = 3;
        for (int i = 1; i <= 3; ++i) segments.length[i] = 0.1;
        currents[1] = 0.25;
        currents[2] = Complex(0, 0.5);
        currents[3] = 1.0;
        loads.segmentLoadImpedance[1] = Complex(100, 30);
        loads.segmentLoadImpedance[2] = Complex(0, 50);     // reactive: no loss
        loads.segmentLoadImpedance[3] = Complex(1e-21, 0);  // below the threshold
        loads.singleResistorSegment = resistorSegment;
    }
    PowerBudget compute(bool loaded, double inputPower = 10.0) const {
        return computePowerBudget(segments, loaded ? &loads : nullptr, currents.data(), 2.0, inputPower,
                                  0.75);
    }
};

TEST(PowerBudget, LossesRadiatedPowerAndEfficiency) {
    struct Case {
        int resistorSegment;
        bool loadCards;
        double structureLoss, resistorLoss, efficiency;
    };
    const Case cases[] = {
        {1, true, 1.25, 1.25, 80.0}, {-1, true, 1.25, 0.0, 80.0},
        {0, true, 1.25, 0.0, 80.0},  {3, true, 1.25, 0.0, 80.0},  // that segment contributes no term
        {1, false, 0.0, 0.0, 92.5},  // without load cards the impedances are not looked at
    };
    for (const auto& c : cases) {
        const PowerBudget r = Budget(c.resistorSegment).compute(c.loadCards);
        EXPECT_DOUBLE_EQ(r.structureLoss, c.structureLoss) << c.resistorSegment;
        EXPECT_DOUBLE_EQ(r.resistorLoss, c.resistorLoss) << c.resistorSegment;
        EXPECT_DOUBLE_EQ(r.radiatedPower, 10.0 - 0.75 - c.structureLoss);
        EXPECT_DOUBLE_EQ(r.efficiencyPercent, c.efficiency);
    }
}

// A load of more than 1E15 ohms opens its segment: the current the solve leaves there is rounding of
// zero, and its square times the load once took 7 % of the power (1E30 ohms) or more than all of it
// (1E50). Where the structure's current goes through such a load, its loss cannot be told from the
// input power: refused, with what to write instead.
TEST(PowerBudget, VeryLargeLoadsAreOpen) {
    for (const double ohms : {1.0e16, 1.0e30, 1.0e50, 1.0e300}) {
        Budget b(1);
        b.loads.segmentLoadImpedance[2] = Complex(ohms / 0.1, 0);  // per wavelength, on 0.1 wavelength
        b.currents[2] = 1.0e-18;                                   // rounding of zero
        const PowerBudget r = b.compute(true);
        EXPECT_DOUBLE_EQ(r.structureLoss, 1.25) << ohms;
        EXPECT_DOUBLE_EQ(r.efficiencyPercent, 80.0) << ohms;
        b.currents[2] = 0.5;  // the current of the structure
        EXPECT_EQ(
            test::stopLinesOrNone([&] { b.compute(true); }),
            (std::vector<std::string>{"",
                                      " LOAD OF MORE THAN 1E15 OHMS CARRIES THE CURRENT OF SEGMENT    2: ITS "
                                      "LOSS CANNOT BE TOLD FROM THE INPUT POWER",
                                      " WRITE AT MOST 1E15 OHMS THERE, WHICH OPENS THE SEGMENT TO WITHIN THE "
                                      "PRECISION OF THE SOLUTION"}))
            << ohms;
    }
    Budget b(1);
    b.loads.segmentLoadImpedance[2] = Complex(1.0e14 / 0.1, 0);  // not yet open: its loss counts
    b.currents[2] = 1.0e-8;
    EXPECT_DOUBLE_EQ(b.compute(true).structureLoss, 1.25 + 0.5 * 4e-16 * 1e14);
}

TEST(PowerBudget, ZeroInputPowerIsRefused) {
    const Budget b(0);
    EXPECT_EQ(test::stopLinesOrNone([&] { b.compute(true, 0.0); }),
              std::vector<std::string>{" ZERO INPUT POWER - NO SOURCE EXCITES THE STRUCTURE"});
}

}  // namespace
}  // namespace wirax
