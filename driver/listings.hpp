#pragma once
// The listing files of the run, written by the driver from the values the stages return. Only the
// evaluation that lists holds the files; worker evaluations have none.
#include <string>
#include <vector>

#include "driver/analysis_mode.hpp"
#include "geometry/segment_table.hpp"
#include "platform/files.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"
#include "solution/power_budget.hpp"

namespace wirax {

struct RunFiles {
    ListingFile geometry;  // GEOMETRY.WAM
    ListingFile pattern;   // PATTERN.WAM
    ListingFile result;    // RESULT.WAM
    ListingFile farfield;  // FARFIELD.WAM
    // Where they go: empty for the current directory, else a directory path.
    std::string directory;
    bool analysis = true;  // off: no PATTERN.WAM, RESULT.WAM or FARFIELD.WAM
    // The name of a listing in the directory, as its messages name it.
    std::string path(const std::string& name) const {
        return directory.empty() ? name : directory + "/" + name;
    }
};

// GEOMETRY.WAM
void openGeometryListing(RunFiles& files);
// The segment lines 1 .. last (metres), then the error line when `faulty` names segment `last`.
void listSegments(ListingFile& file, const SegmentTable& segments, int last, bool faulty);
void listIntegrationSettings(ListingFile& file, double approximationDistance, bool extendedKernel);
void listLoadHeading(ListingFile& file, bool loaded);
void listNetworks(ListingFile& file, const std::vector<NetworkEntry>& networks, const SegmentTable& segments);
void listConnectionPoints(ListingFile& file, const std::vector<ConnectionPoint>& points);
void listPowerBudget(ListingFile& file, const PowerBudget& budget);

class OutputSink;

// What the analysis mode lists of the pattern: PATTERN.WAM (opened on the first request) with its
// heading and lines, or RESULT.WAM and FARFIELD.WAM with the forward field's polarisation line,
// which also goes to the screen. Without analysis listings only that line, on the screen.
void listPatternResults(RunFiles* files, OutputSink& screen, AnalysisMode mode, double frequencyMHz,
                        const PatternResult& pattern);
// The result lines of an analysis-only pass into RESULT.WAM (nothing without analysis listings).
void listResultLines(RunFiles* files, const std::vector<std::string>& lines);

// The end of the first evaluation's GEOMETRY.WAM, and of the analysis-only run's files.
void closeGeometryListing(RunFiles& files);
void closeAnalysisListings(RunFiles& files, AnalysisMode mode);
// At a normal end of the run: every listing still open, each close checked, so that a listing the
// disk could not take never passes for a result.
void closeRunListings(RunFiles& files);

}  // namespace wirax
