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

TEST(PowerBudget, ZeroInputPowerIsRefused) {
    const Budget b(0);
    EXPECT_EQ(test::stopLinesOrNone([&] { b.compute(true, 0.0); }),
              std::vector<std::string>{" ZERO INPUT POWER - NO SOURCE EXCITES THE STRUCTURE"});
}

}  // namespace
}  // namespace wirax
