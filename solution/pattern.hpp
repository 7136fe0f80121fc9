#pragma once
// Far field, gains and noise temperature over a grid of directions.
#include <vector>

#include "geometry/segment_table.hpp"
#include "platform/complex.hpp"
#include "platform/thread_pool.hpp"
#include "solution/networks.hpp"
#include "solution/power_budget.hpp"

namespace wirax {

// The RP card: the direction grid and the temperatures of the G/T figure.
struct PatternRequest {
    int phiPointCount = 1, thetaRowCount = 1;
    double phiRangeDeg = 360.0, thetaStartDeg = 0;
    double skyTemperature = 0, groundTemperature = 0;  // kelvin
};

struct FarField {
    Complex theta, phi;  // E-theta and E-phi (unnormalised)
};

// Where a direction looks: sideways (|x| > 0.5), forward (z > 0) or back.
enum class Sector { front, side, back };

struct PatternDirection {
    double theta = 0, phi = 0;  // radians
    double powerRatio = 0;      // power over the forward power (0 without forward field)
    // The field weighted by the square root of the direction's solid-angle share, over the forward
    // field: Re and Im of E-theta, Re and Im of E-phi. Their squares sum to the sampled power.
    double weighted[4] = {0, 0, 0, 0};
    Sector sector = Sector::front;
};

struct PatternRow {
    double theta = 0;            // radians
    double cumulativePower = 0;  // per cent of the sampled power in this and the earlier rows
    double cutPowerRatio = 0;    // power toward phi = 0 over the forward power (when the cut is asked)
};

struct PatternResult {
    FarField forward;                          // toward +z
    double forwardPower = 0;                   // |E|^2 toward +z
    double backPower = 0;                      // |E|^2 toward -z
    std::vector<PatternDirection> directions;  // row by row, in sampling order
    std::vector<PatternRow> rows;
    double frontSum = 0, sideSum = 0, backSum = 0;  // sampled power by sector
    double forwardGainDb = 0, integratedGainDb = 0, systemTemperature = 0, gainToTemperatureDb = 0;
};

// One direction of the grid: its azimuth (radians) and the sines and cosines it is looked at with.
struct GridDirection {
    double phi = 0;
    double sinTheta = 0, cosTheta = 0, sinPhi = 0, cosPhi = 0;
};

// The directions of a request: rows of equal polar step, the azimuth count shrinking with
// sin(theta) so the directions cover the sphere about evenly.
struct DirectionGrid {
    struct Row {
        double theta = 0, sinTheta = 0, cosTheta = 0;  // theta in radians
        int first = 0, count = 0;                      // its directions in `directions`
    };
    std::vector<Row> rows;
    std::vector<GridDirection> directions;  // row by row
};

// The far fields a pattern is worked out from (unnormalised).
struct PatternFields {
    FarField forward, back;            // toward +z and -z
    std::vector<FarField> directions;  // per grid direction
    std::vector<FarField> cuts;        // per row toward phi = 0, when the cut is asked; else empty
};

// Far field of the segment currents toward (sin t cos p, sin t sin p, cos t); lengths in wavelengths.
FarField farFieldOfCurrents(const SegmentTable& segments, const SegmentCurrentTable& currents,
                            double sinTheta, double cosTheta, double sinPhi, double cosPhi);
// The forward field, the direction grid of the request, the sector sums, the gains and G/T. With
// `cut` the field toward phi = 0 of every row too. With `gainRequired` (an optimization) a structure
// without forward field is a fatal stop. The fields of the grid are shared out among `threads`; every
// figure is bit for bit the same for any count.
PatternResult computePattern(const SegmentTable& segments, const SegmentCurrentTable& currents,
                             const PatternRequest& request, double wavelength, const PowerBudget& power,
                             bool cut, bool gainRequired, StageThreads threads = {});
// The three stages of computePattern. The grid of the request; the fields of the grid, shared out
// among `threads`, each the same bit for bit for any count; the figures from them (wavelength in
// metres), every sum taken in the order of the directions. A missing forward field is not checked
// here: computePattern stops on it.
DirectionGrid directionGrid(const PatternRequest& request);
PatternFields patternFields(const SegmentTable& segments, const SegmentCurrentTable& currents,
                            const DirectionGrid& grid, bool cut, StageThreads threads = {});
PatternResult patternFigures(const DirectionGrid& grid, const PatternFields& fields,
                             const PatternRequest& request, double wavelength, const PowerBudget& power);
// The directions of the request's grid.
long long patternDirectionCount(const PatternRequest& request);
// The most directions an RP card's grid may hold: modes that keep the direction rows reach the
// row limit of the merit long before, and a result listing may sum a grid of steps under a degree.
constexpr long long maxPatternDirections = 100000;
// Threads worth giving the pattern of a structure of segmentCount segments when `threads` are
// offered: enough segment-direction pairs each to pay for waking a thread.
int patternThreadCount(const PatternRequest& request, int segmentCount, int threads);
// Below this ratio decibels gives its floor, -999.99.
constexpr double decibelFloor = 1.0e-20;
double decibels(double x);
double fieldPower(const FarField& e);
// A value normalised by the forward power; with no forward field it counts as 0.
double perForward(double value, double forwardPower);

}  // namespace wirax
