/*
 * Lays out the fixed-column tables of a run as text and writes them to the listing files grouped
 * in RunFiles. The segment, integration, loading, network, connection point and power functions
 * append to a ListingFile that the caller passes in, so it has to be open by then. The pattern
 * side works by analysis mode instead: listPatternResults opens the files a mode needs,
 * listResultLines adds to RESULT.WAM afterwards, and closeAnalysisListings picks the files to
 * close by the same mode test. A null RunFiles pointer, or its analysis flag switched off, keeps
 * that side away from the disk while the polarisation line still reaches the screen.
 */
#include "driver/listings.hpp"

#include <cmath>
#include <string>

#include "geometry/connect.hpp"
#include "platform/constants.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"

namespace wirax {

namespace {

// The count must not be negative: it converts to a huge unsigned length and the string constructor
// throws.
std::string blanks(int n) {
    return std::string(n, ' ');
}

// Networks are listed in two groups: two-ports, and transmission lines of either kind.
int networkGroup(NetworkKind kind) {
    // Both results are non-zero because listNetworks uses 0 to mean that no other group is left.
    return kind == NetworkKind::twoPort ? 1 : 2;
}

// Writes the column titles for one group. The blank counts line the titles up with the fields of
// writeNetworkLine, so a width changed there needs the same change here.
void writeNetworkHeading(ListingFile& file, int group) {
    file.line("");
    if (group == 2) {
        file.line(blanks(6) + "- FROM -    - TO -" + blanks(11) + "TRANSMISSION LINE" + blanks(15) +
                  "-  -  SHUNT ADMITTANCES (MHOS)  -  -" + blanks(14) + "LINE");
        file.line(blanks(6) + "TAG  SEG.   TAG  SEG." + blanks(6) + "IMPEDANCE" + blanks(6) + "LENGTH" +
                  blanks(12) + "- END ONE -" + blanks(17) + "- END TWO -" + blanks(12) + "TYPE");
        file.line(blanks(6) + "NO.   NO.   NO.   NO." + blanks(9) + "OHM'S" + blanks(8) + "METERS" +
                  blanks(9) + "REAL" + blanks(10) + "IMAG." + blanks(9) + "REAL" + blanks(10) + "IMAG.");
    } else {
        file.line(blanks(6) + "- FROM -" + blanks(4) + "- TO -" + blanks(26) +
                  "-  -  ADMITTANCE MATRIX ELEMENTS (MHOS)  -  -");
        file.line(blanks(6) + "TAG  SEG.   TAG  SEG." + blanks(13) + "(ONE,ONE)" + blanks(19) + "(ONE,TWO)" +
                  blanks(19) + "(TWO,TWO)");
        file.line(blanks(6) + "NO.   NO.   NO.   NO." + blanks(8) + "REAL" + blanks(10) + "IMAG." +
                  blanks(9) + "REAL" + blanks(10) + "IMAG." + blanks(9) + "REAL" + blanks(10) + "IMAG.");
    }
}

void writeNetworkLine(ListingFile& file, const SegmentTable& s, const NetworkEntry& n) {
    std::string line = blanks(4);
    // Prints tag then segment number for each port. The tag is looked up by segment number, so
    // both port segments must be valid indexes of the segment table.
    for (int value : {s.ITAG[n.port1Segment], n.port1Segment, s.ITAG[n.port2Segment], n.port2Segment})
        line += fmtI(value, 5) + " ";
    for (double p : n.networkParameters) line += "   " + fmtE(p, 11, 4);
    // Straight (S H) or crossed (C D) line; nothing for a two-port.
    const bool straight = n.networkType == NetworkKind::straightLine;
    const bool crossed = n.networkType == NetworkKind::crossedLine;
    const char* first = straight ? "S" : crossed ? "C" : "";
    const char* second = straight ? "H" : crossed ? "D" : "";
    file.line(line + "   " + fmtA(first, 6) + fmtA(second, 2));
}

double toDegrees(double radians) {
    return radians / degreesToRadians;
}

// Share of the forward power in one component, and its phase angle atan2(Re, Im) in degrees.
std::string polarisationPart(Complex e, double forwardPower) {
    // The real part is the first argument, so the angle is measured from the imaginary axis: e = 0
    // + 1i gives 0 degrees and e = 1 + 0i gives 90.
    const double phase = std::atan2(e.real(), e.imag()) * radiansToDegrees;
    return fmtF(100.0 * perForward(std::norm(e), forwardPower), 9, 4) + "%" + fmtF(phase, 9, 2) + "deg   ";
}

}  // namespace

void openGeometryListing(RunFiles& files) {
    ListingFile& file = files.geometry;
    file.open(files.path("GEOMETRY.WAM"));
    for (const char* l : {"", "", " Segment and surface patch data for latest run",
                          " Data is input from file INPUT.WAM", "", ""})
        file.line(l);
}

// Appends the table for segments 1 to last, one row each; with last = 0 only the headings appear.
// The field widths in the row follow the two title lines, so they have to change together.
void listSegments(ListingFile& file, const SegmentTable& t, int last, bool faulty) {
    file.line("");
    file.line("");
    file.line(" WIRE SEGMENTS,  COORDINATES IN METERS");
    file.line(freeLine({"I+ AND I- INDICATE THE SEGMENTS BEFORE AND AFTER I"}));
    file.line(" SEG  COORD. FOR CENTER        SEG         ANGLES      WIRE     CONNECT    TAG");
    file.line("  NO     X       Y       Z    LENGTH    ALPHA   BETA   RADIUS  I-   I  I+   NO");
    for (int i = 1; i <= last; ++i) {
        const double dx = t.endX[i] - t.startX[i];
        const double dy = t.endY[i] - t.startY[i];
        // Elevation above the horizontal plane, from the z component of the direction: 0.5 gives
        // 30 degrees. The component must lie within -1 to 1, or asin returns NaN and that is what
        // gets printed.
        const double alpha = std::asin(t.dirZ[i]) * radiansToDegrees;
        // The horizontal angle comes from the end points. A vertical wire has dx and dy both zero
        // and so no horizontal direction, a case this helper call has to cover.
        const double beta = arctanOrZero(dy, dx) * radiansToDegrees;
        file.line(fmtI(i, 4) + fmtF(t.centreX[i], 8, 3) + fmtF(t.centreY[i], 8, 3) +
                  fmtF(t.centreZ[i], 8, 3) + fmtF(t.length[i], 8, 4) + " " + fmtF(alpha, 8, 3) +
                  fmtF(beta, 8, 3) + fmtF(t.radius[i], 8, 6) + fmtI(t.minusConnection[i], 4) + fmtI(i, 4) +
                  fmtI(t.plusConnection[i], 4) + fmtI(t.ITAG[i], 5));
    }
    // Comes after the loop, so the rows up to and including segment last are already in the
    // listing when the error is reported.
    if (faulty) file.line(" SEGMENT DATA ERROR");
}

void listIntegrationSettings(ListingFile& file, double approximationDistance, bool extendedKernel) {
    file.line("");
    file.line("");
    file.line(" APPROXIMATE INTEGRATION FOR SEGMENTS MORE THAN" + fmtF(approximationDistance, 8, 3) +
              " WAVELENGTHS APART");
    if (extendedKernel) file.line(freeLine({"EXTENDED THIN WIRE KERNEL USED"}));
}

void listLoadHeading(ListingFile& file, bool loaded) {
    file.line("");
    file.line(blanks(10) + " - - - STRUCTURE IMPEDANCE LOADING - - -");
    // A loaded structure gets the heading alone from here; the notice below is for the unloaded
    // case.
    if (loaded) return;
    file.line("");
    file.line(blanks(25) + "THIS STRUCTURE IS NOT LOADED");
}

void listNetworks(ListingFile& file, const std::vector<NetworkEntry>& networks,
                  const SegmentTable& segments) {
    // An empty list writes nothing at all, not even the heading, and the return also keeps front()
    // below from being called on an empty vector.
    if (networks.empty()) return;
    file.line("");
    file.line("");
    file.line(blanks(24) + "- - - NETWORK DATA - - -");
    // The group of the first network is listed first, then the other if it occurs. For a two-port,
    // a line and a two-port, round 0 prints entries 1 and 3 and notes group 2, and round 1 prints
    // entry 2. That round notes group 1 again, so the limit of two rounds is what ends the loop.
    int group = networkGroup(networks.front().networkType);
    for (int round = 0; round < 2 && group != 0; ++round) {
        writeNetworkHeading(file, group);
        // Reset in each round: when every network belongs to the current group it stays 0, and the
        // loop ends without an empty second table.
        int otherGroup = 0;
        for (const auto& n : networks) {
            if (networkGroup(n.networkType) != group) {
                otherGroup = networkGroup(n.networkType);
                continue;
            }
            writeNetworkLine(file, segments, n);
        }
        group = otherGroup;
    }
}

// Unlike listNetworks, this writes its headings even when there are no points. A row is laid out
// as 12 characters for tag and segment, then nine fields of 12, which is 120 in all.
void listConnectionPoints(ListingFile& out, const std::vector<ConnectionPoint>& points) {
    out.line("");
    out.line("");
    out.line("");
    out.line(std::string(27, ' ') + "- - - STRUCTURE EXCITATION DATA AT NETWORK CONNECTION POINTS - - -");
    out.line("");
    out.line(
        "   TAG   SEG.    VOLTAGE (VOLTS)         CURRENT (AMPS)         IMPEDANCE (OHMS)        "
        "ADMITTANCE (MHOS)      POWER");
    out.line(
        "   NO.   NO.    REAL        IMAG.       REAL        IMAG.       REAL        IMAG.       REAL"
        "        IMAG.     (WATTS)");
    for (const ConnectionPoint& c : points) {
        std::string text = " " + fmtI(c.tag, 5) + " " + fmtI(c.segment, 5);
        for (double value :
             {c.voltage.real(), c.voltage.imag(), c.current.real(), c.current.imag(), c.impedance.real(),
              c.impedance.imag(), c.admittance.real(), c.admittance.imag(), c.power})
            text += fmtE(value, 12, 5);
        out.line(text);
    }
}

void listPowerBudget(ListingFile& file, const PowerBudget& r) {
    for (int n = 0; n < 3; ++n) file.line("");
    const std::string lead = blanks(13);
    file.line(lead + "INPUT POWER   =" + fmtE(r.inputPower, 11, 4) + " WATTS");
    file.line(lead + "RADIATED POWER=" + fmtE(r.radiatedPower, 11, 4) + " WATTS");
    file.line(lead + "STRUCTURE LOSS=" + fmtE(r.structureLoss, 11, 4) + " WATTS");
    file.line(lead + "NETWORK LOSS  =" + fmtE(r.networkLoss, 11, 4) + " WATTS");
    file.line(lead + "EFFICIENCY    =" + fmtF(r.efficiencyPercent, 7, 2) + " PERCENT");
    file.line(lead + "PART OF STRUCTURE LOSS IN RESISTOR" + fmtE0(r.resistorLoss, 11, 4) + " WATTS");
}

namespace {

// Picks the table by mode: one cut, all sampled directions, or, for whatever other mode the caller
// lets through, the cumulative power. The theta field is printed under the Phi title and the phi
// field under Theta, so the column titles do not follow the field names.
void listPattern(ListingFile& file, AnalysisMode mode, const PatternResult& pattern) {
    if (mode == AnalysisMode::patternCut) {
        file.line(std::string(15, ' ') + " Theta=0");
        file.line(std::string(6, ' ') + "Phi        POWER          Db");
        for (const PatternRow& row : pattern.rows)
            file.line(fmtF(toDegrees(row.theta), 10, 2) + fmtF(row.cutPowerRatio, 14, 6) +
                      fmtF(decibels(row.cutPowerRatio), 14, 3));
    } else if (mode == AnalysisMode::patternAll) {
        file.line(std::string(6, ' ') + "Phi     Theta        POWER          Db");
        for (const PatternDirection& d : pattern.directions)
            file.line(fmtF(toDegrees(d.theta), 10, 2) + fmtF(toDegrees(d.phi), 10, 2) +
                      fmtF(d.powerRatio, 14, 6) + fmtF(decibels(d.powerRatio), 14, 3));
    } else {
        file.line(std::string(6, ' ') + "Phi    POWER 0 to Phi");
        for (const PatternRow& row : pattern.rows)
            file.line(fmtF(toDegrees(row.theta), 10, 2) + fmtF(row.cumulativePower, 14, 6));
    }
}

// Returns the text instead of writing it, so that the screen and FARFIELD.WAM receive the
// identical line.
std::string polarisationLine(double frequencyMHz, const PatternResult& pattern) {
    return " " + fmtF(frequencyMHz, 11, 3) + polarisationPart(pattern.forward.theta, pattern.forwardPower) +
           polarisationPart(pattern.forward.phi, pattern.forwardPower);
}

}  // namespace

void listPatternResults(RunFiles* files, OutputSink& screen, AnalysisMode mode, double frequencyMHz,
                        const PatternResult& pattern) {
    // The null test comes first because worker evaluations pass no files, and the flag must not be
    // read through a null pointer.
    const bool listing = files != nullptr && files->analysis;
    if (listsPattern(mode) && listing) {
        files->pattern.open(files->path("PATTERN.WAM"));
        screen.line(freeLine({"Radiation pattern listed in PATTERN.WAM"}));
        listPattern(files->pattern, mode, pattern);
    } else if (mode == AnalysisMode::resultListing) {
        // RESULT.WAM is opened here but receives no line yet; its lines come later through
        // listResultLines, which does not open it itself.
        if (listing) {
            files->result.open(files->path("RESULT.WAM"));
            files->farfield.open(files->path("FARFIELD.WAM"));
            screen.line(freeLine({"Result listed (No optimisation)"}));
        }
        const std::string line = polarisationLine(frequencyMHz, pattern);
        screen.line(line);
        if (listing) files->farfield.line(line);
    }
}

void listResultLines(RunFiles* files, const std::vector<std::string>& lines) {
    // The same condition that let listPatternResults open RESULT.WAM, so nothing is sent to a file
    // that was skipped there.
    if (files == nullptr || !files->analysis) return;
    for (const std::string& line : lines) files->result.line(line);
}

void closeGeometryListing(RunFiles& files) {
    files.geometry.close();
}

// Mirrors the mode choice of listPatternResults, so a new mode that opens a listing needs a branch
// in both.
void closeAnalysisListings(RunFiles& files, AnalysisMode mode) {
    if (listsPattern(mode)) {
        files.pattern.close();
    } else if (mode == AnalysisMode::resultListing) {
        files.result.close();
        files.farfield.close();
    }
}

void closeRunListings(RunFiles& files) {
    // Goes over all four without asking which were opened, since a run's mode decides that, and so
    // relies on close() accepting a file that is not open. The list holds pointers so that the
    // run's own files are closed, not copies.
    for (ListingFile* file : {&files.geometry, &files.pattern, &files.result, &files.farfield}) file->close();
}

}  // namespace wirax
