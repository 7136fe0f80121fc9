/*
 * Builds the segment table from two card decks and prepares it for analysis. readGeometryDeck
 * drives the model deck card by card; a Pass carries the decks, the run values and the highest
 * parameter number through the helpers. The parameter deck's prelude comes first because it sets
 * the wavelength that applyLinks multiplies by. The generators then append or change end points
 * and radii, from which finishSegmentTable derives centres, lengths and directions.
 * copyInWavelengths scales those derived values, so it has to come after finishSegmentTable and
 * connectSegments. Bad cards end in fatalStop; a bad segment is reported by its number instead.
 */
#include "geometry/geometry_deck.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/card_reader.hpp"
#include "geometry/connect.hpp"
#include "geometry/frequency.hpp"
#include "geometry/generators.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"

namespace wirax {

namespace {

// Integer part towards zero, sign kept; saturates instead of overflowing on huge card values.
int integerPart(double v) {
    // Converting a NaN or an out-of-range double to int is undefined behaviour, so these cases are
    // settled before the cast. In range the cast truncates: 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// The card with its linked values as the deck listing holds it (widened where the layout would
// not give the values back).
std::string cardEcho(const CardRecord& c, int firstDecimals = 3) {
    std::vector<ListedField> fields{listedInteger(c.I(1), 3), listedInteger(c.I(2), 5),
                                    listedFixed(c.F(1), 10, firstDecimals)};
    for (int n = 2; n <= 6; ++n) fields.push_back(listedFixed(c.F(n), 10, 3));
    fields.push_back(listedFixed(c.F(7), 9, 3));
    return listedCardLine(c.mnemonic, fields);
}

// Six decimals for the first field, so that a small scale factor is still readable in the listing.
std::string scaleEcho(const CardRecord& c) {
    return cardEcho(c, 6);
}

std::string errorEcho(const CardRecord& c) {
    std::string s = " " + c.mnemonic + fmtI(c.I(1), 3) + fmtI(c.I(2), 5);
    for (int n = 1; n <= 7; ++n) s += fmtF(c.F(n), 10, 5);
    return s;
}

// A control-shape card has no error echo layout of its own: its image, trailing blanks dropped.
std::string imageEcho(const CardRecord& c) {
    // An all-blank image gives npos and so an empty string; without that test npos + 1 would wrap
    // to 0.
    const std::size_t end = c.cardImage.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : c.cardImage.substr(0, end + 1);
}

// The reading state of one geometry pass.
struct Pass {
    DeckCursor& model;
    DeckCursor& parameters;
    const GeometryPassInputs& in;
    DeckListing& listing;
    OutputSink& screen;
    GeometryRun& run;
    // Stays 0 when no link names a parameter.
    int highestParameter = 0;
};

void echo(Pass& ctx, const std::string& line) {
    if (ctx.in.deckEchoOn && ctx.listing.open) ctx.listing.lines.push_back(line);
}

[[noreturn]] void mismatch(const CardRecord& model, const CardRecord& link) {
    fatalStop({errorEcho(model), "ERROR IN PARNR.WAM", errorEcho(link)});
}

// Reads the parameter-deck counterpart of a GW, GA or GM card, checks it, applies its links to
// F1..F6 of the model card (value + lambda * x(k) * v / k) and raises the highest parameter named.
void applyLinks(Pass& ctx, CardRecord& model) {
    // Takes exactly one parameter-deck card per call, which keeps the two decks in step. Cards
    // handled without this call must therefore have no counterpart there.
    const CardRecord link = readGeometryCard(ctx.parameters);
    if (link.mnemonic != model.mnemonic || link.I(1) != model.I(1)) mismatch(model, link);
    // On a GM card F7 is a tag number held as a real, so both sides are rounded before comparing:
    // 2.9999 and 3.0 both give 3.
    if (model.mnemonic == "GM" && integerPart(model.F(7) + 0.5) != integerPart(link.F(7) + 0.5))
        mismatch(model, link);
    int highest = integerPart(link.F(7));
    for (int n = 1; n <= 6; ++n) {
        const double v = link.F(n);
        // The whole part of |v| picks the parameter, while v / k keeps the sign and the fraction
        // as a multiplier. A link of -2.5 picks x(2) and adds -1.25 * x(2) wavelengths; a link of
        // 0.5 gives k = 0 and adds nothing. A k above maxParameters is not applied, which keeps
        // the array index in range, but it still raises the highest number.
        const int k = integerPart(std::fabs(v));
        if (k > highest) highest = k;
        if (k >= 1 && k <= maxParameters)
            model.realFields[n - 1] += ctx.run.wavelength * ctx.in.parameterValues[k] * v / k;
    }
    if (highest > ctx.highestParameter) ctx.highestParameter = highest;
}

// The parameter deck must open with MO, GS and FR in that order. The speed of light chosen by MO
// has to be set before FR can be turned into a wavelength.
void readPrelude(Pass& ctx) {
    GeometryRun& run = ctx.run;
    const CardRecord mo = readGeometryCard(ctx.parameters);
    if (mo.mnemonic != "MO") fatalStop({"ERROR IN PARNR.WAM", errorEcho(mo)});
    run.modelOption = mo.I(1);
    run.lightSpeed = run.modelOption != 0 ? lightSpeedModified : lightSpeedOriginal;

    const CardRecord gs = readGeometryCard(ctx.parameters);
    if (gs.mnemonic != "GS") fatalStop({"ERROR IN PARNR.WAM", errorEcho(gs)});
    // Only stored here; the scaling happens when the model deck reaches its own GS card, which
    // must carry the same factor.
    run.scaleFactor = gs.F(1);

    const CardRecord fr = readControlCard(ctx.parameters);
    if (fr.mnemonic != "FR") fatalStop({"ERROR IN PARNR.WAM", imageEcho(fr)});
    const double frequency =
        passFrequency(frequencyStepping(fr.I(1)), fr.F(1), fr.F(2), ctx.in.frequencyPass);
    // A frequency of zero or below would make the wavelength, and every link, meaningless.
    if (!(frequency > 0.0 && std::isfinite(frequency)))
        fatalStop({freeLine({"FREQUENCY NOT POSITIVE IN PARNR.WAM:", freeReal(frequency)})});
    // With the speed in metres per microsecond, a frequency in MHz gives metres: a speed of 300 at
    // 150 MHz would give 2 m.
    run.wavelength = run.lightSpeed / frequency;
}

// Touches only end points and radii, since centres and lengths are worked out from the end points
// later.
void scaleStructure(SegmentTable& t, double factor) {
    for (int i = 1; i <= t.segmentCount; ++i) {
        t.startX[i] *= factor;
        t.startY[i] *= factor;
        t.startZ[i] *= factor;
        t.endX[i] *= factor;
        t.endY[i] *= factor;
        t.endZ[i] *= factor;
        t.radius[i] *= factor;
        t.cardRadius[i] *= factor;
    }
}

// Must run before HELIX appends, because the printed segment range starts from the current count:
// with 10 segments present and 20 on the card it shows 11 and 30. The sum is widened to long long
// so that a huge card value cannot overflow it.
void helixLines(Pass& ctx, const SegmentTable& t, const CardRecord& c) {
    const int count = t.segmentCount;
    ctx.screen.line(" **HELIX**  AXIAL SPACING BETWEEN TURNS =" + fmtF(c.F(1), 8, 3) +
                    " TOTAL LENGTH =" + fmtF(c.F(2), 8, 3));
    std::string radii = " " + fmtI(ctx.run.wireCount, 3) + "  RADII:";
    for (int n = 3; n <= 6; ++n) radii += fmtF(c.F(n), 10, 3);
    ctx.screen.line(radii + "       " + fmtF(c.F(7), 6, 2) + fmtI(c.I(2), 4) + fmtI(count + 1, 4) +
                    fmtI(static_cast<long long>(count) + c.I(2), 4) + fmtI(c.I(1), 3));
}

}  // namespace

int readGeometryDeck(DeckCursor& model, DeckCursor& parameters, const GeometryPassInputs& in,
                     DeckListing& listing, OutputSink& screen, SegmentTable& t, GeometryRun& run) {
    Pass ctx{model, parameters, in, listing, screen, run};
    // Resetting the counts is enough to reuse a table for another pass; old array contents stay,
    // and segmentLimit is kept.
    t.segmentCount = 0;
    t.sectionSegmentCount = 0;
    t.symmetryCode = 0;
    run.wireCount = 0;
    if (in.deckEchoOn) {
        listing.lines.clear();
        listing.open = true;
    }
    readCommentCards(model, listing);
    readPrelude(ctx);

    for (;;) {
        CardRecord c = readGeometryCard(model);
        const std::string& m = c.mnemonic;
        if (m == "GW" || m == "GA") {
            ++run.wireCount;
            // Can be tested before the links are applied, as they change F1 to F6 only.
            if (m == "GW" && c.F(7) == 0.0) fatalStop({"Radius=0 - GC option not allowed - no tapering"});
            // Links go in before the echo and the generator, so both see the final values.
            applyLinks(ctx, c);
            echo(ctx, cardEcho(c));
            if (m == "GW")
                WIRE(t, run, c.F(1), c.F(2), c.F(3), c.F(4), c.F(5), c.F(6), c.F(7), c.I(2), c.I(1));
            else
                generateArc(t, run, c.I(1), c.I(2), c.F(1), c.F(2), c.F(3), c.F(4));
        } else if (m == "GM") {
            applyLinks(ctx, c);
            echo(ctx, cardEcho(c));
            moveStructure(t, c.F(1) * degreesToRadians, c.F(2) * degreesToRadians, c.F(3) * degreesToRadians,
                          c.F(4), c.F(5), c.F(6), integerPart(c.F(7) + 0.5), c.I(2), c.I(1));
        } else if (m == "GH") {
            ++run.wireCount;
            echo(ctx, cardEcho(c));  // kept in the listing so that a listed deck still holds its helices
            helixLines(ctx, t, c);
            HELIX(t, screen, c.F(1), c.F(2), c.F(3), c.F(4), c.F(5), c.F(6), c.F(7), c.I(2), c.I(1));
        } else if (m == "GX") {
            echo(ctx, cardEcho(c));
            // The decimal digits of the code are flags for x, y and z: 101 sets x and z, 110 sets
            // x and y.
            const int code = c.I(2);
            const int xFlag = code / 100 != 0 ? 1 : 0;
            const int yFlag = (code / 10) % 10 != 0 ? 1 : 0;
            const int zFlag = code % 10 != 0 ? 1 : 0;
            symmetrizeStructure(t, xFlag, yFlag, zFlag, c.I(1), code);
        } else if (m == "GR") {
            echo(ctx, cardEcho(c));  // as for GH: the listed deck keeps its rotations
            screen.line("      STRUCTURE ROTATED ABOUT Z-AXIS" + fmtI(c.I(2), 3) + " TIMES.  LABELS" +
                        " INCREMENTED BY" + fmtI(c.I(1), 5));
            symmetrizeStructure(t, -1, 0, 0, c.I(1), c.I(2));
        } else if (m == "GS") {
            echo(ctx, scaleEcho(c));
            // An exact comparison without tolerance. The scaling below reaches only segments
            // already in the table, so those generated after this card keep their deck units.
            if (c.F(1) != run.scaleFactor) fatalStop({"GS NOT SAME IN INPUT.WAM AND PARNR.WAM"});
            scaleStructure(t, c.F(1));
        } else if (m == "GE") {
            echo(ctx, cardEcho(c));
            if (c.I(1) != 0) fatalStop({"*GE* No ground plane allowed"});
            return ctx.highestParameter;
        } else {
            fatalStop({" GEOMETRY DATA CARD ERROR (or option not supported)", errorEcho(c)});
        }
    }
}

void connectSegments(SegmentTable& segments) {
    CONNECT(segments);
    // A count equal to the limit is still accepted.
    if (segments.segmentCount > segments.segmentLimit) fatalStop({" TOO MANY SEGMENTS"});
}

void copyInWavelengths(const SegmentTable& metres, double perMetre, SegmentTable& t) {
    // For one and the same table only the scaling below runs, so a second call in place would
    // scale it twice.
    if (&t != &metres) {
        t.segmentCount = metres.segmentCount;
        t.sectionSegmentCount = metres.sectionSegmentCount;
        t.symmetryCode = metres.symmetryCode;
        t.segmentLimit = metres.segmentLimit;
        // Only the segments of the model: the arrays keep their size, so nothing is allocated per pass.
        const auto n = static_cast<std::ptrdiff_t>(metres.segmentCount) + 1;
        for (auto field :
             {&SegmentTable::ITAG, &SegmentTable::minusConnection, &SegmentTable::plusConnection})
            std::copy_n((metres.*field).begin(), n, (t.*field).begin());
        for (auto field :
             {&SegmentTable::radius, &SegmentTable::cardRadius, &SegmentTable::startX, &SegmentTable::startY,
              &SegmentTable::startZ, &SegmentTable::endX, &SegmentTable::endY, &SegmentTable::endZ,
              &SegmentTable::centreX, &SegmentTable::centreY, &SegmentTable::centreZ, &SegmentTable::length,
              &SegmentTable::dirX, &SegmentTable::dirY, &SegmentTable::dirZ})
            std::copy_n((metres.*field).begin(), n, (t.*field).begin());
    }
    // End points are copied but stay in metres, and directions have no unit. At a wavelength of 2
    // m, perMetre is 0.5 and a length of 0.1 m becomes 0.05.
    for (int i = 1; i <= t.segmentCount; ++i) {
        t.centreX[i] *= perMetre;
        t.centreY[i] *= perMetre;
        t.centreZ[i] *= perMetre;
        t.length[i] *= perMetre;
        t.cardRadius[i] *= perMetre;
        t.radius[i] *= perMetre;
    }
}

// Stops at the first bad segment, leaving later ones unconverted, so the table is usable only
// after a return of 0. A segment from (0, 0, 0) to (3, 0, 4) gets length 5, centre (1.5, 0, 2) and
// direction (0.6, 0, 0.8).
int finishSegmentTable(SegmentTable& t) {
    for (int i = 1; i <= t.segmentCount; ++i) {
        const double dx = t.endX[i] - t.startX[i];
        const double dy = t.endY[i] - t.startY[i];
        const double dz = t.endZ[i] - t.startZ[i];
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        t.length[i] = length;
        t.centreX[i] = 0.5 * (t.startX[i] + t.endX[i]);
        t.centreY[i] = 0.5 * (t.startY[i] + t.endY[i]);
        t.centreZ[i] = 0.5 * (t.startZ[i] + t.endZ[i]);
        if (std::isgreater(length, 0.0)) {
            t.dirX[i] = dx / length;
            t.dirY[i] = dy / length;
            const double dirZ = dz / length;
            // Holds the cosine within -1 to 1 against rounding, so that an arccosine or sqrt(1 -
            // dirZ * dirZ) stays defined.
            t.dirZ[i] = dirZ > 1.0 ? 1.0 : dirZ < -1.0 ? -1.0 : dirZ;
        } else {
            // No direction (what 0/0 would give, without dividing); the segment is refused below.
            t.dirX[i] = t.dirY[i] = t.dirZ[i] = std::numeric_limits<double>::quiet_NaN();
        }
        // Written as "not above the limit" so that a NaN length or radius fails the test too (quietly).
        if (!std::isgreater(length, 1.0e-20) || !std::isgreater(t.radius[i], 0.0)) return i;
    }
    // Cannot be mistaken for a segment number, since numbering starts at 1.
    return 0;
}

}  // namespace wirax
