#include "geometry/geometry_deck.hpp"

#include <climits>
#include <cmath>
#include <string>

#include "driver/evaluation_context.hpp"
#include "geometry/card_reader.hpp"
#include "geometry/connect.hpp"
#include "geometry/generators.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

// Integer part towards zero, sign kept; saturates instead of overflowing on huge card values.
int integerPart(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

std::string cardEcho(const CardRecord& c) {
    std::string s = c.mnemonic + fmtI(c.I(1), 3) + fmtI(c.I(2), 5);
    for (int n = 1; n <= 6; ++n) s += fmtF(c.F(n), 10, 3);
    return s + fmtF(c.F(7), 9, 3);
}

std::string scaleEcho(const CardRecord& c) {
    std::string s = c.mnemonic + fmtI(c.I(1), 3) + fmtI(c.I(2), 5) + fmtF(c.F(1), 10, 6);
    for (int n = 2; n <= 6; ++n) s += fmtF(c.F(n), 10, 3);
    return s + fmtF(c.F(7), 9, 3);
}

std::string errorEcho(const CardRecord& c) {
    std::string s = " " + c.mnemonic + fmtI(c.I(1), 3) + fmtI(c.I(2), 5);
    for (int n = 1; n <= 7; ++n) s += fmtF(c.F(n), 10, 5);
    return s;
}

// A control-shape card has no error echo layout of its own: its image, trailing blanks dropped.
std::string imageEcho(const CardRecord& c) {
    const std::size_t end = c.cardImage.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : c.cardImage.substr(0, end + 1);
}

void echo(EvaluationContext& ctx, const std::string& line) {
    if (ctx.inputs.deckEchoOn && ctx.deckListingOpen) ctx.deckListing.push_back(line);
}

[[noreturn]] void mismatch(const CardRecord& model, const CardRecord& link) {
    fatalStop({errorEcho(model), "ERROR IN PARNR.WAM", errorEcho(link)});
}

// Reads the parameter-deck counterpart of a GW, GA or GM card, checks it, applies its links to
// F1..F6 of the model card (value + lambda * x(k) * v / k) and, on a base evaluation, raises NNPAR.
void applyLinks(EvaluationContext& ctx, CardRecord& model) {
    const CardRecord link = readGeometryCard(ctx.parameterDeck);
    if (link.mnemonic != model.mnemonic || link.I(1) != model.I(1)) mismatch(model, link);
    if (model.mnemonic == "GM" && integerPart(model.F(7) + 0.5) != integerPart(link.F(7) + 0.5))
        mismatch(model, link);
    int highest = integerPart(link.F(7));
    for (int n = 1; n <= 6; ++n) {
        const double v = link.F(n);
        const int k = integerPart(std::fabs(v));
        if (k > highest) highest = k;
        if (k >= 1 && k <= maxParameters)
            model.realFields[n - 1] += ctx.geometry.wavelength * ctx.inputs.parameterValues[k] * v / k;
    }
    if (ctx.inputs.evaluationIndex == 0 && highest > ctx.NNPAR) ctx.NNPAR = highest;
}

void readPrelude(EvaluationContext& ctx) {
    GeometryRun& run = ctx.geometry;
    const CardRecord mo = readGeometryCard(ctx.parameterDeck);
    if (mo.mnemonic != "MO") fatalStop({"ERROR IN PARNR.WAM", errorEcho(mo)});
    run.modelOption = mo.I(1);
    run.lightSpeed = run.modelOption != 0 ? lightSpeedModified : lightSpeedOriginal;

    const CardRecord gs = readGeometryCard(ctx.parameterDeck);
    if (gs.mnemonic != "GS") fatalStop({"ERROR IN PARNR.WAM", errorEcho(gs)});
    run.scaleFactor = gs.F(1);

    const CardRecord fr = readControlCard(ctx.parameterDeck);
    if (fr.mnemonic != "FR") fatalStop({"ERROR IN PARNR.WAM", imageEcho(fr)});
    const double p = ctx.frequencyPass;
    const double frequency = fr.I(1) == 1 ? fr.F(1) * std::pow(fr.F(2), p) : fr.F(1) + p * fr.F(2);
    // A frequency of zero or below would make the wavelength, and every link, meaningless.
    if (!(frequency > 0.0 && std::isfinite(frequency)))
        fatalStop({freeLine({"FREQUENCY NOT POSITIVE IN PARNR.WAM:", freeReal(frequency)})});
    run.wavelength = run.lightSpeed / frequency;
}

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

void helixLines(EvaluationContext& ctx, const CardRecord& c) {
    const int count = ctx.segments.segmentCount;
    ctx.screenLine(" **HELIX**  AXIAL SPACING BETWEEN TURNS =" + fmtF(c.F(1), 8, 3) +
                   " TOTAL LENGTH =" + fmtF(c.F(2), 8, 3));
    std::string radii = " " + fmtI(ctx.geometry.wireCount, 3) + "  RADII:";
    for (int n = 3; n <= 6; ++n) radii += fmtF(c.F(n), 10, 3);
    ctx.screenLine(radii + "       " + fmtF(c.F(7), 6, 2) + fmtI(c.I(2), 4) + fmtI(count + 1, 4) +
                   fmtI(static_cast<long long>(count) + c.I(2), 4) + fmtI(c.I(1), 3));
}

void endCard(EvaluationContext& ctx, const CardRecord& c) {
    echo(ctx, cardEcho(c));
    if (c.I(1) != 0) fatalStop({"*GE* No ground plane allowed"});
    if (ctx.inputs.fullListingOn) {
        ListingFile& file = ctx.files->geometry;
        file.open("GEOMETRY.WAM");
        for (const char* l : {"", "", " Segment and surface patch data for latest run",
                              " Data is input from file INPUT.WAM", "", ""})
            file.line(l);
    }
    CONNECT(ctx.segments);
    if (ctx.segments.segmentCount > maxSegments) fatalStop({" TOO MANY SEGMENTS"});
    if (ctx.segments.segmentCount == 0) return;
    finishSegmentTable(ctx);
}

}  // namespace

void readGeometryDeck(EvaluationContext& ctx) {
    SegmentTable& t = ctx.segments;
    GeometryRun& run = ctx.geometry;
    t.segmentCount = 0;
    t.sectionSegmentCount = 0;
    t.symmetryCode = 0;
    run.wireCount = 0;
    if (ctx.inputs.deckEchoOn) {
        ctx.deckListing.clear();
        ctx.deckListingOpen = true;
    }
    readCommentCards(ctx);
    readPrelude(ctx);

    for (;;) {
        CardRecord c = readGeometryCard(ctx.modelDeck);
        const std::string& m = c.mnemonic;
        if (m == "GW" || m == "GA") {
            ++run.wireCount;
            if (m == "GW" && c.F(7) == 0.0) fatalStop({"Radius=0 - GC option not allowed - no tapering"});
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
            helixLines(ctx, c);
            HELIX(t, *ctx.screen, c.F(1), c.F(2), c.F(3), c.F(4), c.F(5), c.F(6), c.F(7), c.I(2), c.I(1));
        } else if (m == "GX") {
            echo(ctx, cardEcho(c));
            const int code = c.I(2);
            const int xFlag = code / 100 != 0 ? 1 : 0;
            const int yFlag = (code / 10) % 10 != 0 ? 1 : 0;
            const int zFlag = code % 10 != 0 ? 1 : 0;
            symmetrizeStructure(t, xFlag, yFlag, zFlag, c.I(1), code);
        } else if (m == "GR") {
            echo(ctx, cardEcho(c));  // as for GH: the listed deck keeps its rotations
            ctx.screenLine("      STRUCTURE ROTATED ABOUT Z-AXIS" + fmtI(c.I(2), 3) + " TIMES.  LABELS" +
                           " INCREMENTED BY" + fmtI(c.I(1), 5));
            symmetrizeStructure(t, -1, 0, 0, c.I(1), c.I(2));
        } else if (m == "GS") {
            echo(ctx, scaleEcho(c));
            if (c.F(1) != run.scaleFactor) fatalStop({"GS NOT SAME IN INPUT.WAM AND PARNR.WAM"});
            scaleStructure(t, c.F(1));
        } else if (m == "GE") {
            endCard(ctx, c);
            return;
        } else {
            fatalStop({" GEOMETRY DATA CARD ERROR (or option not supported)", errorEcho(c)});
        }
    }
}

void finishSegmentTable(EvaluationContext& ctx) {
    SegmentTable& t = ctx.segments;
    const bool listing = ctx.inputs.fullListingOn;
    ListingFile& file = ctx.files->geometry;
    if (listing) {
        file.line("");
        file.line("");
        file.line(" WIRE SEGMENTS,  COORDINATES IN METERS");
        file.line(freeLine({"I+ AND I- INDICATE THE SEGMENTS BEFORE AND AFTER I"}));
        file.line(" SEG  COORD. FOR CENTER        SEG         ANGLES      WIRE     CONNECT    TAG");
        file.line("  NO     X       Y       Z    LENGTH    ALPHA   BETA   RADIUS  I-   I  I+   NO");
    }
    for (int i = 1; i <= t.segmentCount; ++i) {
        const double dx = t.endX[i] - t.startX[i];
        const double dy = t.endY[i] - t.startY[i];
        const double dz = t.endZ[i] - t.startZ[i];
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        t.length[i] = length;
        t.centreX[i] = 0.5 * (t.startX[i] + t.endX[i]);
        t.centreY[i] = 0.5 * (t.startY[i] + t.endY[i]);
        t.centreZ[i] = 0.5 * (t.startZ[i] + t.endZ[i]);
        t.dirX[i] = dx / length;
        t.dirY[i] = dy / length;
        const double dirZ = dz / length;
        t.dirZ[i] = dirZ > 1.0 ? 1.0 : dirZ < -1.0 ? -1.0 : dirZ;
        if (listing) {
            const double alpha = std::asin(t.dirZ[i]) * radiansToDegrees;
            const double beta = arctanOrZero(dy, dx) * radiansToDegrees;
            file.line(fmtI(i, 4) + fmtF(t.centreX[i], 8, 3) + fmtF(t.centreY[i], 8, 3) +
                      fmtF(t.centreZ[i], 8, 3) + fmtF(length, 8, 4) + " " + fmtF(alpha, 8, 3) +
                      fmtF(beta, 8, 3) + fmtF(t.radius[i], 8, 6) + fmtI(t.minusConnection[i], 4) +
                      fmtI(i, 4) + fmtI(t.plusConnection[i], 4) + fmtI(t.ITAG[i], 5));
        }
        // Written as "not above the limit" so that a NaN length or radius fails the test too.
        if (!(length > 1.0e-20) || !(t.radius[i] > 0.0)) {
            if (listing) file.line(" SEGMENT DATA ERROR");
            fatalStop({" SEGMENT DATA ERROR", "See file GEOMETRY.WAM"});
        }
    }
}

}  // namespace wirax
